// The picture pass on arbitrary pages: whatever the markup, scripts and
// styles, every address it gives is an http(s) address written as the
// comparison with the downloaded ones writes it, none twice, and none a
// part of one before it (the run's duplicate check would skip it).
#include "harvest/picture_pass.h"
#include "harvest/resolve_address.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <unordered_set>

namespace {

void Check(bool ok, const char* what, const Text& address) {
    if (ok) return;
    std::fprintf(stderr, "%s: %s\n", what, address.c_str());
    std::abort();
}

}  // namespace

// Input: the page's source, then after the first zero byte, its rendered copy.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const Text all(reinterpret_cast<const char*>(data), size);
    const size_t zero = all.find('\0');
    PicturePassInput input{.source = all.substr(0, zero),
                           .rendered = zero == Text::npos ? Text() : all.substr(zero + 1),
                           .pageAddress = "https://h.example/dir/page.html?q=1",
                           .downloaded = {"https://h.example/dir/a.jpg"},
                           .filtered = nullptr};
    const std::vector<Text> links = PicturePassLinks(input);
    std::unordered_set<Text> seen;
    for (size_t i = 0; i < links.size(); ++i) {
        const Text& link = links[i];
        Check(link.rfind("http://", 0) == 0 || link.rfind("https://", 0) == 0, "not http(s)", link);
        Check(CanonicalAddress(link) == link, "not in its canonical form", link);
        Check(seen.insert(link).second, "given twice", link);
        Check(!input.downloaded.count(link), "already downloaded", link);
        for (size_t j = 0; j < i; ++j) Check(links[j].find(link) == Text::npos, "a part of one before it", link);
    }
    return 0;
}
