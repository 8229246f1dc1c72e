/*
 * Splits a srcset into candidates: each address runs to the next space, then descriptors run to
 * the next comma outside parentheses, and ApplyDescriptor turns each one into a width or density.
 */
#include "harvest/srcset.h"

#include <cstdlib>

namespace {

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// One descriptor: a number followed by w or x; anything else is ignored.
void ApplyDescriptor(const Text& d, Rendition& r) {
    if (d.size() < 2) return;
    const char unit = d.back();
    char* end = nullptr;
    const Text number = d.substr(0, d.size() - 1);
    const double value = std::strtod(number.c_str(), &end);
    // The whole text before the unit must be a positive number: "800w" sets width 800, while "0w",
    // "-2x" and "1.5pxw" change nothing.
    if (end != number.c_str() + number.size() || !(value > 0)) return;
    if (unit == 'w') r.width = value;
    if (unit == 'x') r.density = value;
}

}  // namespace

RenditionSet ParseSrcset(const Text& s, Promise promise) {
    RenditionSet set;
    size_t i = 0;
    while (i < s.size()) {
        while (i < s.size() && (IsSpace(s[i]) || s[i] == ',')) ++i;
        const size_t start = i;
        while (i < s.size() && !IsSpace(s[i])) ++i;
        Rendition r{.address = s.substr(start, i - start), .promise = promise};
        // Only spaces and commas were left, so no candidate follows.
        if (r.address.empty()) break;
        // A trailing comma ends the candidate without descriptors, so "a.jpg, b.jpg 2x" gives
        // a.jpg with none.
        if (r.address.back() == ',') {
            while (!r.address.empty() && r.address.back() == ',') r.address.pop_back();
        } else {
            // Descriptors up to the next comma outside parentheses.
            Text descriptor;
            int depth = 0;
            for (; i < s.size(); ++i) {
                const char c = s[i];
                if (c == '(') ++depth;
                if (c == ')' && depth > 0) --depth;
                // A comma inside parentheses does not end the descriptors.
                if (c == ',' && depth == 0) break;
                if (IsSpace(c) && depth == 0) {
                    ApplyDescriptor(descriptor, r);
                    descriptor.clear();
                } else {
                    descriptor += c;
                }
            }
            ApplyDescriptor(descriptor, r);
        }
        // An address made only of commas is dropped.
        if (!r.address.empty()) set.push_back(std::move(r));
    }
    return set;
}
