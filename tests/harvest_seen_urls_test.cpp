#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "harvest/seen_urls.h"

namespace {

struct SeenCase {
    const char* what;
    std::vector<Text> added;
    Text c;
    bool duplicate;
};

// Each case holds with a tail of one byte (everything in blocks)
// and with a large one (everything searched directly), and the plain
// search over the joined text agrees, which is the rule the index keeps.
TEST(SeenUrls, FindsWhatThePlainSearchFinds) {
    const Text sep = " @#@ #@ #$ %$% $";
    const std::vector<SeenCase> cases = {
        {"nothing seen yet", {}, "http://h/a.jpg", false},
        {"the empty link before anything is seen", {}, "", false},
        {"the empty link once something is seen", {"http://h/a.jpg"}, "", true},
        {"the same link", {"http://h/a.jpg"}, "http://h/a.jpg", true},
        {"a start of an earlier link", {"http://h/a.jpg?v=1"}, "http://h/a.jpg", true},
        {"a middle part", {"http://h/a.jpg"}, "h/a", true},
        {"longer than the earlier link", {"http://h/a.jpg"}, "http://h/a.jpgx", false},
        {"letter case counts", {"http://h/a.jpg"}, "HTTP://h/a.jpg", false},
        {"two seen links run together", {"http://h/1.jpg", "http://h/2.jpg"}, "http://h/1.jpghttp://h/2.jpg", false},
        {"the end of one seen link and the start of the next", {"http://h/1.jpg", "http://h/2.jpg"}, "1.jpghttp", false},
        {"inside a character", {"http://h/\xC3\xA9"}, "\xA9", false},
        {"a stray continuation byte is a character", {"http://h/\xA9x"}, "\xA9x", true},
        {"the byte after a full character", {"http://h/\xE4\xB8\xAD\xAD"}, "\xAD", true},
        {"inside a character, two back", {"http://h/\xE4\xB8\xAD\xAD"}, "\xB8\xAD", false},
        {"a four-byte lead takes three", {"http://\xF8\x80\x80\x80\x80"}, "\x80\x80", false},
        {"a cut-off character at the very end", {"http://h/\xE4\xB8"}, "\xE4\xB8", false},
        {"a match that only runs into it", {"http://h/\xE4\xB8"}, "/\xE4\xB8", true},
        {"it is whole once a link follows", {"http://h/\xE4\xB8", "http://h/2"}, "\xE4\xB8", true},
        {"a cut-off character seen earlier", {"http://h/\xE4\xB8", "http://h/\xE4\xB8"}, "\xE4\xB8", true},
    };
    for (const size_t tail : {size_t{1}, size_t{4096}}) {
        for (const SeenCase& k : cases) {
            SCOPED_TRACE(Text(k.what) + ", tail " + std::to_string(tail));
            SeenUrlIndex index(tail);
            Text joined;
            for (const Text& link : k.added) {
                index.Add(link);
                joined += sep + link;
            }
            EXPECT_EQ(Find(joined, k.c) != -1, k.duplicate);
            EXPECT_EQ(index.Contains(k.c), k.duplicate);
        }
    }
}

// Many links from a few odd bytes, half of them starting with http (which
// the index serves), so that matches cross block edges and blocks merge
// again and again up to the largest, checked against the plain search.
TEST(SeenUrls, AgreesWithThePlainSearchWhileBlocksMerge) {
    const Text bytes = "ahtp@$% #\x80\xA9\xC3\xE4\xF8";
    for (const size_t tail : {size_t{1}, size_t{7}, size_t{64}}) {
        SCOPED_TRACE("tail " + std::to_string(tail));
        std::mt19937 random(static_cast<unsigned>(tail));
        SeenUrlIndex index(tail);
        Text joined;
        int duplicates = 0;
        for (int i = 0; i < 1500; ++i) {
            Text c = random() % 2 ? "http" : "";
            const size_t length = random() % 9;
            for (size_t k = 0; k < length; ++k) c += bytes[random() % bytes.size()];
            const bool found = Find(joined, c) != -1;
            ASSERT_EQ(index.Contains(c), found) << "link " << i;
            duplicates += found;
            if (!found || random() % 8 == 0) {
                index.Add(c);
                joined += " @#@ #@ #$ %$% $" + c;
            }
        }
        // Both answers came up often.
        EXPECT_GT(duplicates, 150);
        EXPECT_LT(duplicates, 1350);
        // Cleared, it has seen nothing, not even the empty link.
        index.clear();
        EXPECT_FALSE(index.Contains(""));
        EXPECT_FALSE(index.Contains("http"));
    }
}

}  // namespace
