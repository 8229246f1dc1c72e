// The link pass in its plainest, slowest form, for checking the real one
// against: every try searches the whole text from its start and cuts the
// recorded candidate out (all but its last byte), a fixed number of tries;
// a short candidate or an unclosed opener is stepped over, so that it is not
// found again on every later try.
#pragma once

#include <vector>

#include "common/text.h"

namespace harvesttest {

inline void DeletingPass(Text& text, const Text& opener, const Text& closer, std::vector<Text>& list) {
    const Pos tries = SplitCount(text, opener);
    Pos from = 1;
    for (Pos tried = 0; tried < tries; ++tried) {
        const Pos p = Find(text, opener, from);
        const Pos q = Find(text, closer, p == -1 ? 1 : p + 1);
        const Text candidate =
            (p == -1 || q == -1 || q - p - 1 <= 0) ? Text() : Mid(text, p + 1, q - p - 1);
        if (candidate.size() <= 6) {
            if (p != -1) from = p + 1;
            continue;
        }
        list.push_back(candidate);
        text = DeleteAt(text, p, static_cast<Pos>(candidate.size()));
    }
}

}  // namespace harvesttest
