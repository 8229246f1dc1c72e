// The sizes a page offers of one picture, and the choice of the largest.
#pragma once

#include <vector>

#include "common/text.h"

// How strongly the way an address is named promises the picture's full
// size, weakest first. A placeholder `src` loses to the address a lazy
// loader swaps in, which loses to a srcset's candidates, which lose to an
// address named as the large or original one (a link around a thumbnail,
// data-zoom-image, a "full" key in script data).
enum class Promise { Plain = 1, Lazy = 2, Listed = 3, Largest = 4, Smallest = 0 };

struct Rendition {
    Text address = Text();  // as written, resolved later
    double width = 0;    // pixels, when named (a srcset's "800w", a width key)
    double density = 0;  // a srcset's "2x"; 0 when not named
    Promise promise = Promise::Plain;
};

using RenditionSet = std::vector<Rendition>;

// The index of the largest rendition: the strongest promise first; among
// those, the widest when any names a width, else the densest (none named
// counts as 1x); the first on a tie. -1 for an empty set.
int LargestRendition(const RenditionSet& set);

// The promise a name of a size makes ("thumb", "small" … "large", "full",
// "original", "zoom" …), `usual` when it names none. Letter case ignored.
Promise PromiseOfName(const Text& name, Promise usual);

// True when a page shows a picture at a size no photo is shown at: both
// sides at most kLargestIconSide pixels (an icon, an avatar), or one side
// over kWidestShape times the other (a line, a rule, a strip of a banner).
// 0 stands for a side the page does not state; one stated side counts
// alone.
inline constexpr double kLargestIconSide = 96;
inline constexpr double kWidestShape = 8;
bool ShownAsFurniture(double width, double height);
