#include "harvest/unescape_links.h"

#include <array>

namespace {

struct Escape {
    const char* written;
    char meant;
};

// All begin with a backslash, so at most one can match at any place.
constexpr std::array<Escape, 4> kPageEscapes = {{
    {"\\/", '/'},
    {"\\u002F", '/'},
    {"\\u002f", '/'},
    {"\\u0026", '&'},
}};

}  // namespace

Text UnescapePageText(const Text& page) {
    Text out;
    out.reserve(page.size());
    const Pos size = static_cast<Pos>(page.size());
    Pos i = 0;
    while (i < size) {
        const Escape* found = nullptr;
        for (const Escape& e : kPageEscapes)
            if (page.compare(static_cast<size_t>(i), Text::traits_type::length(e.written), e.written) == 0)
                found = &e;
        if (found) {
            out += found->meant;
            i += static_cast<Pos>(Text::traits_type::length(found->written));
            continue;
        }
        const Pos step = CharLen(page, i);
        if (step == 0) break;  // a character cut off by the end: copied below as it is
        out.append(page, static_cast<size_t>(i), static_cast<size_t>(step));
        i += step;
    }
    out.append(page, static_cast<size_t>(i), Text::npos);
    return out;
}

Text UnescapeCandidate(const Text& candidate) { return ReplaceAll(candidate, "&amp;", "&"); }
