#include "harvest/css_urls.h"

#include <cctype>

namespace {

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

bool StartsUrlAt(const Text& css, size_t i) {
    if (i + 4 > css.size()) return false;
    if (i > 0 && (std::isalnum(static_cast<unsigned char>(css[i - 1])) || css[i - 1] == '-')) return false;
    return (css[i] | 0x20) == 'u' && (css[i + 1] | 0x20) == 'r' && (css[i + 2] | 0x20) == 'l' && css[i + 3] == '(';
}

// The argument that starts at `i` (just after the parenthesis); `i` ends
// after it.
Text ReadArgument(const Text& css, size_t& i) {
    while (i < css.size() && IsSpace(css[i])) ++i;
    char quote = 0;
    if (i < css.size() && (css[i] == '"' || css[i] == '\'')) quote = css[i++];
    Text value;
    for (; i < css.size(); ++i) {
        const char c = css[i];
        if (c == '\\' && i + 1 < css.size()) {
            value += css[++i];
            continue;
        }
        if (quote ? c == quote : (c == ')' || IsSpace(c))) break;
        if (!quote && (c == '"' || c == '\'')) return Text();
        value += c;
    }
    return value;
}

}  // namespace

std::vector<Text> CssUrls(const Text& css) {
    std::vector<Text> urls;
    for (size_t i = 0; i < css.size(); ++i) {
        if (!StartsUrlAt(css, i)) continue;
        i += 4;
        Text value = ReadArgument(css, i);
        if (!value.empty()) urls.push_back(std::move(value));
    }
    return urls;
}
