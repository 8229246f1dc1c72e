/*
 * Judges the sizes a page offers of one picture. PromiseOfName looks for size words anywhere in a
 * name, small ones before large, so "thumb-large" promises the smallest. LargestRendition picks
 * from a set by promise, then by width or density, and ShownAsFurniture flags shapes no photo
 * takes.
 */
#include "harvest/renditions.h"

#include <algorithm>
#include <array>
#include <string_view>

namespace {

bool Contains(const Text& text, std::string_view word) { return text.find(word) != Text::npos; }

template <size_t N>
bool ContainsAny(const Text& text, const std::array<std::string_view, N>& words) {
    for (std::string_view w : words)
        if (Contains(text, w)) return true;
    return false;
}

// Whole words that name a size, as keys and lazy attributes write them.
constexpr std::array<std::string_view, 11> kLargeWords = {
    "large", "full", "original", "orig", "zoom", "hires", "hi-res", "highres", "huge", "big", "raw"};
constexpr std::array<std::string_view, 9> kSmallWords = {
    "thumb", "small", "tiny", "icon", "avatar", "preview", "mini", "medium", "placeholder"};

// A rendition naming no density counts as 1x, so a "2x" candidate beats it.
double DensityOf(const Rendition& r) { return r.density > 0 ? r.density : 1; }

// True when a is larger than b (both of the same promise).
bool Larger(const Rendition& a, const Rendition& b, bool byWidth) {
    if (byWidth) return a.width > b.width;
    return DensityOf(a) > DensityOf(b);
}

}  // namespace

Promise PromiseOfName(const Text& name, Promise usual) {
    const Text lower = ToLowerAscii(name);
    if (ContainsAny(lower, kSmallWords)) return Promise::Smallest;
    if (ContainsAny(lower, kLargeWords)) return Promise::Largest;
    return usual;
}

int LargestRendition(const RenditionSet& set) {
    int best = -1;
    // The first rendition of the strongest promise wins this pass; Smallest is 0, so it loses to
    // every other promise.
    for (size_t i = 0; i < set.size(); ++i)
        if (best < 0 || set[i].promise > set[best].promise) best = static_cast<int>(i);
    if (best < 0) return -1;
    const Promise top = set[best].promise;
    bool byWidth = false;
    // Width decides only when some top-promise rendition names one. For {800w, 1600w, no width},
    // the entry with no width is skipped and 1600w wins.
    for (const Rendition& r : set) byWidth = byWidth || (r.promise == top && r.width > 0);
    for (size_t i = 0; i < set.size(); ++i) {
        const Rendition& r = set[i];
        if (r.promise != top || (byWidth && r.width <= 0)) continue;
        if ((byWidth && set[best].width <= 0) || Larger(r, set[best], byWidth)) best = static_cast<int>(i);
    }
    return best;
}

bool ShownAsFurniture(double width, double height) {
    if (width <= 0 && height <= 0) return false;
    if (width <= 0 || height <= 0) return std::max(width, height) <= kLargestIconSide;
    const double longer = std::max(width, height);
    const double shorter = std::min(width, height);
    // For 900×100, 900 > 8×100, so it is furniture; 800×600 is not.
    return longer <= kLargestIconSide || longer > kWidestShape * shorter;
}
