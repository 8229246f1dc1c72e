// Links written escaped, as script data and HTML attributes write them.
#include <gtest/gtest.h>

#include <random>

#include "harvest/unescape_links.h"

namespace {

// SCOPED_TRACE shows the label when a check fails; written is the text as a page holds it, read is
// what it must become.
struct Case {
    const char* what;
    Text written;
    Text read;
};

TEST(UnescapePageText, TurnsEscapedSlashesAndAmpersandsBack) {
    const Case cases[] = {
        {"escaped slashes", "http:\\/\\/h\\/a.jpg", "http://h/a.jpg"},
        {"unicode slashes, both cases", "http:\\u002F\\u002fh\\u002Fa.jpg", "http://h/a.jpg"},
        {"unicode ampersand", "a.jpg?x=1\\u0026y=2", "a.jpg?x=1&y=2"},
        {"all kinds side by side", "\\u002F\\/\\u0026\\u002f", "//&/"},
        {"what a replacement gives is not read again", "\\\\u002F \\\\/", "\\/ \\/"},
        {"capital U is no escape", "\\U002F", "\\U002F"},
        {"other code points stay", "\\u002G \\u0027 \\u00265", "\\u002G \\u0027 &5"},
        {"an escape cut off by the end", "a\\u002", "a\\u002"},
        {"a lone backslash at the end", "a\\", "a\\"},
        {"the html form is left to the candidates", "a&amp;b", "a&amp;b"},
        {"after a Chinese character", "图\\/\\u0026", "图/&"},
        {"after a byte that opens a character but has no tail", "\xE4\\u002F", "\xE4/"},
        {"a character cut off by the end is kept", "a\\/\xE4\xB8", "a/\xE4\xB8"},
        {"nothing to do", "<html>no escapes</html>", "<html>no escapes</html>"},
        {"empty", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(UnescapePageText(c.written), c.read);
    }
}

// Where none of the \u escapes it reads (\u002F, \u0026) occurs, reading
// the page only turns each \/ into /.
TEST(UnescapePageText, WithoutUnicodeEscapesItOnlyTurnsEscapedSlashes) {
    // The alphabet holds every piece of the read escapes, a quote and UTF-8 lead and tail bytes,
    // so random strings often come near an escape without forming one.
    const char alphabet[] = {'\\', '/', 'u', '0', '2', 'F', 'f', '6', '"', 'h', '\xE4', '\xB8', '\x80', '\xF0'};
    // A fixed seed makes every run check the same 20000 strings.
    std::mt19937 random(14);
    std::uniform_int_distribution<size_t> pick(0, sizeof alphabet - 1);
    std::uniform_int_distribution<size_t> length(0, 24);
    int compared = 0;
    for (int i = 0; i < 20000; ++i) {
        Text text;
        for (size_t n = length(random); n > 0; --n) text += alphabet[pick(random)];
        const bool hasUnicodeEscape = text.find("\\u002F") != Text::npos || text.find("\\u002f") != Text::npos ||
                            text.find("\\u0026") != Text::npos;
        if (hasUnicodeEscape) continue;
        ++compared;
        ASSERT_EQ(UnescapePageText(text), ReplaceAll(text, "\\/", "/")) << text;
    }
    // More than half the strings must really be compared, so the skip above cannot quietly empty
    // the check.
    EXPECT_GT(compared, 10000);
}

TEST(UnescapeCandidate, TurnsHtmlAmpersandsBack) {
    // Only the exact lower-case "&amp;" with its semicolon is read, and only once: "&amp;amp;"
    // becomes "&amp;", not "&".
    const Case cases[] = {
        {"one", "http://h/a.jpg?x=1&amp;y=2", "http://h/a.jpg?x=1&y=2"},
        {"several", "http://h/a?a=1&amp;b=2&amp;c=3", "http://h/a?a=1&b=2&c=3"},
        {"read once", "http://h/a?a=1&amp;amp;b=2", "http://h/a?a=1&amp;b=2"},
        {"only the exact lower-case form", "http://h/a?a&AMP;b&amp c&ampx", "http://h/a?a&AMP;b&amp c&ampx"},
        {"a plain ampersand stays", "http://h/a?a=1&b=2", "http://h/a?a=1&b=2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(UnescapeCandidate(c.written), c.read);
    }
}

}  // namespace
