// A srcset attribute's candidates, read as the HTML standard reads them.
#pragma once

#include "harvest/renditions.h"

// Every candidate of `srcset` with its width ("800w") or density ("2x")
// descriptor, each with the given promise. Commas inside an address stay
// (a CDN's "w_400,h_300" path); an address without descriptors may end in
// the comma that separates it from the next.
RenditionSet ParseSrcset(const Text& srcset, Promise promise = Promise::Listed);
