// The links a page shows only once its scripts have run: harvested from the
// DOM a browser made of it, less those its source already gave.
#pragma once

#include <vector>

#include "common/text.h"

// Harvests `dom` as the source is harvested (the same unescaping, then the
// double-quote pass and the single-quote pass), splits every candidate at
// blanks into the parts that begin with http (a srcset lists several
// addresses, each with its width), drops the commas that end such a part,
// turns &amp; into &, and leaves out every address in `CandidateList`.
// Repeats among the new addresses stay, in DOM order, as repeats in the
// source do: the run's duplicate check skips them.
std::vector<Text> RenderedCandidates(const Text& dom, const std::vector<Text>& CandidateList);
