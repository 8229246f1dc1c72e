// HarvestPass on arbitrary pages. Small pages must give exactly what the
// plainest form of the pass gives (search from the start, cut each link out, a
// fixed number of tries); larger ones, built by repeating the input, must
// finish and keep the pass's promises.
#include "deleting_pass.h"
#include "harvest/harvest_pass.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace {

using harvesttest::DeletingPass;
using List = std::vector<Text>;

void Check(bool ok) {
    if (!ok) std::abort();
}

// Promises that hold for any page: each candidate is longer than 6 bytes,
// starts with http, holds no closer, and the page shrank by exactly the
// recorded candidates' lengths.
void CheckPass(const Text& before, const Text& after, const List& list, size_t known,
               char quote) {
    size_t removed = 0;
    for (size_t i = known; i < list.size(); ++i) {
        const Text& c = list[i];
        Check(c.size() > 6 && c.compare(0, 4, "http") == 0);
        Check(c.find(quote) == Text::npos);
        removed += c.size();
    }
    Check(before.size() == after.size() + removed);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const Text input(reinterpret_cast<const char*>(data), size);

    Text page = input;
    List list;
    HarvestPass(page, "\"http", "\"", list);
    CheckPass(input, page, list, 0, '"');
    const Text between = page;
    const size_t first = list.size();
    HarvestPass(page, "'http", "'", list);
    CheckPass(between, page, list, first, '\'');

    if (size <= 1024) {
        Text model = input;
        List modelList;
        DeletingPass(model, "\"http", "\"", modelList);
        DeletingPass(model, "'http", "'", modelList);
        Check(list == modelList);
        Check(page == model);
    }

    // A page of 64 KB made of the input over and over: the pass
    // must stay linear (a hang shows as a libFuzzer timeout).
    if (size >= 16) {
        Text big;
        big.reserve(64 * 1024 + size);
        while (big.size() < 64 * 1024) big += input;
        const Text original = big;
        List bigList;
        HarvestPass(big, "\"http", "\"", bigList);
        CheckPass(original, big, bigList, 0, '"');
    }
    return 0;
}
