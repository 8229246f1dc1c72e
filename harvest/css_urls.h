// The addresses a style sheet or a style attribute names in url(…).
#pragma once

#include <vector>

#include "common/text.h"

// Every url(…) argument of `css`, in order, quoted or not, with the
// style sheet's backslash escapes undone.
std::vector<Text> CssUrls(const Text& css);
