// The addresses a style sheet or a style attribute names in url(…).
#pragma once

#include <vector>

#include "common/text.h"

// Every url(…) argument of `css`, in order, quoted or not, with the
// style sheet's backslash escapes undone, less those whose rule shows its
// picture as furniture (ShownAsFurniture of the rule's width and height,
// or of its background-size: an icon drawn at 75px, a 1px rule).
std::vector<Text> CssUrls(const Text& css);
