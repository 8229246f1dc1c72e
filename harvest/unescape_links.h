// Links as pages write them escaped: script data writes / as \/ or \u002F
// and & as \u0026, and HTML writes & in an attribute as &amp;.
#pragma once

#include "common/text.h"

// The page text with every \/, \u002F and \u002f turned into / and every
// \u0026 into &, in one scan from the start: what a replacement gives is not
// looked at again, so \\u002F becomes \/, not /. The scan walks characters,
// like every search in a text; nothing else changes.
Text UnescapePageText(const Text& page);

// A harvested link with every &amp; turned into &, in one scan.
Text UnescapeCandidate(const Text& candidate);
