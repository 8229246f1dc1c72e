// The links a rendered page adds to those of its source.
#include <gtest/gtest.h>

#include <vector>

#include "harvest/rendered_links.h"

namespace {

using List = std::vector<Text>;

struct Case {
    const char* what;
    Text dom;
    List source;  // the source's candidates, as the run holds them
    List added;
};

TEST(RenderedCandidates, AddOnlyWhatTheSourceDidNotGive) {
    const Case cases[] = {
        {"a static page: the DOM writes the source's links with &amp; and double quotes",
         "<html><head></head><body><img src=\"http://h/p/a.jpg?w=1&amp;h=2\">"
         "<a href=\"http://h/p/b.jpg\">b</a><script>var u = 'http://h/p/c.jpg';</script></body></html>",
         {"http://h/p/a.jpg?w=1&h=2", "http://h/p/b.jpg", "http://h/p/c.jpg"},
         {}},
        {"pictures inserted by script, with src and srcset",
         "<body><img src=\"http://h/p/1.jpg?w=1&amp;h=2\" "
         "srcset=\"http://h/p/1.jpg?w=1&amp;h=2 1x, http://h/p/1-big.jpg?w=2&amp;h=4 2x\"></body>",
         {},
         {"http://h/p/1.jpg?w=1&h=2", "http://h/p/1.jpg?w=1&h=2", "http://h/p/1-big.jpg?w=2&h=4"}},
        {"a srcset with widths across lines and tabs",
         "<img srcset=\"http://h/s/300.jpg 300w,\n\thttp://h/s/600.jpg 600w\">",
         {},
         {"http://h/s/300.jpg", "http://h/s/600.jpg"}},
        {"srcset entries without widths end in commas",
         "<img srcset=\"http://h/s/a.jpg, http://h/s/b.jpg,, http://h/s/c.jpg\">",
         {},
         {"http://h/s/a.jpg", "http://h/s/b.jpg", "http://h/s/c.jpg"}},
        {"parts that are not absolute links are left out",
         "<img srcset=\"http://h/s/a.jpg 1x, /relative/b.jpg 2x, data:x 3x, x-http://h/c.jpg 4x\">",
         {},
         {"http://h/s/a.jpg"}},
        {"script JSON with unicode escapes, new",
         "<script>var d = {\"u\":\"http:\\u002F\\u002Fh\\u002Fj\\u002Fx.jpg?a=1\\u0026b=2\"};</script>",
         {},
         {"http://h/j/x.jpg?a=1&b=2"}},
        {"script JSON with unicode escapes, already in the source",
         "<script>var d = {\"u\":\"http:\\u002F\\u002Fh\\u002Fj\\u002Fx.jpg?a=1\\u0026b=2\"};</script>",
         {"http://h/j/x.jpg?a=1&b=2"},
         {}},
        {"double quotes before single quotes, each in DOM order",
         "<a onclick=\"show('http://h/q/single.jpg')\"></a><img src=\"http://h/q/2.jpg\">"
         "<img src=\"http://h/q/3.jpg\">",
         {},
         {"http://h/q/2.jpg", "http://h/q/3.jpg", "http://h/q/single.jpg"}},
        {"only the exact address is left out",
         "<img src=\"http://h/v/a.jpg\"><img src=\"http://h/v/b.jpg?v=1\">",
         {"http://h/v/a.jpg?v=1", "http://h/v/b.jpg"},
         {"http://h/v/a.jpg", "http://h/v/b.jpg?v=1"}},
        {"a link that repeats in the source and the DOM",
         "<img src=\"http://h/r/a.jpg\"><img src=\"http://h/r/a.jpg\">",
         {"http://h/r/a.jpg", "http://h/r/a.jpg"},
         {}},
        {"words too short to be links", "<p x=\"http\" y='https:'>\"http:/\"</p>", {}, {}},
        {"an empty DOM", "", {"http://h/a.jpg"}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(RenderedCandidates(c.dom, c.source), c.added);
    }
}

}  // namespace
