// The duplicate check of the seen links against the plain search it
// replaces: after every link, SeenUrlIndex::Contains must say what Find
// says over the joined text. Links are built so that odd bytes, cut-off
// characters, pieces of the separator and "http" come up often, and the
// index is made to form blocks and merge them after a few bytes.
#include "harvest/seen_urls.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

const Text kSeparator = " @#@ #@ #$ %$% $";

void Check(bool ok, const char* what, const Text& c) {
    if (ok) return;
    std::fprintf(stderr, "%s for a link of %zu bytes\n", what, c.size());
    std::abort();
}

}  // namespace

// Input: one byte for the index's tail size, then records of a flags byte,
// a byte with two separator piece lengths, a length byte and that many
// bytes of the link's own part.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    SeenUrlIndex index(1 + data[0] % 48);
    Text joined;
    size_t at = 1;
    while (at + 3 <= size) {
        const uint8_t flags = data[at];
        const uint8_t pieces = data[at + 1];
        const size_t length = std::min<size_t>(data[at + 2], size - at - 3);
        const Text body(reinterpret_cast<const char*>(data + at + 3), length);
        at += 3 + length;

        // Links start with http, which the index serves; anything else
        // is searched for plainly.
        Text c = (flags & 2) ? "http" : kSeparator.substr(16 - (pieces >> 4));
        for (int i = 0; i <= (flags >> 4); ++i) c += (flags & 4) && i > 0 ? "http" + body : body;
        c += kSeparator.substr(0, pieces & 15);

        const bool found = Find(joined, c) != -1;
        Check(index.Contains(c) == found, "Contains disagrees with Find", c);
        // A link the filter skips joins the text even when it is a duplicate.
        if (!found || (flags & 1)) {
            index.Add(c);
            joined += kSeparator + c;
        }
        Check(index.text() == joined, "the joined text differs", c);
    }
    return 0;
}
