/*
 * Finds every url( in style text, reads its argument with quotes and backslash escapes undone, and
 * drops it when the surrounding rule sizes its picture as furniture. CssUrls scans and takes as
 * the rule the text between the nearest '{' before and '}' after, which is the whole text for a
 * brace-less style attribute; ShowsFurniture reads the sizes there through Pixels.
 */
#include "harvest/css_urls.h"

#include <cctype>
#include <cstdlib>

#include "harvest/renditions.h"

namespace {

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

bool StartsUrlAt(const Text& css, size_t i) {
    if (i + 4 > css.size()) return false;
    // A letter, digit or hyphen before it makes it part of a longer name, so "myurl(" is no match.
    if (i > 0 && (std::isalnum(static_cast<unsigned char>(css[i - 1])) || css[i - 1] == '-')) return false;
    // OR with 0x20 lowers ASCII letters, so "URL(" matches too; the parenthesis must follow
    // directly.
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
        // A quote inside an unquoted argument gives an empty value, which CssUrls drops.
        if (!quote && (c == '"' || c == '\'')) return Text();
        value += c;
    }
    return value;
}

// The pixels a length names ("75px", "75"), 0 for any other unit.
double Pixels(const Text& value, size_t& i) {
    while (i < value.size() && IsSpace(value[i])) ++i;
    const char* start = value.c_str() + i;
    char* end = nullptr;
    const double number = std::strtod(start, &end);
    if (end == start) return 0;
    i += static_cast<size_t>(end - start);
    // Only a px suffix or a bare number counts: "75px" and "75" give 75, "2em" gives 0; the rest
    // of the token is skipped so a second call reads the next one.
    const bool pixels = value.compare(i, 2, "px") == 0 || i == value.size() || IsSpace(value[i]);
    while (i < value.size() && !IsSpace(value[i])) ++i;
    return pixels && number > 0 ? number : 0;
}

// The size the declarations of one rule show their pictures at.
bool ShowsFurniture(const Text& block) {
    double width = 0, height = 0;
    size_t start = 0;
    while (start < block.size()) {
        const size_t end = std::min(block.find(';', start), block.size());
        const Text declaration = block.substr(start, end - start);
        start = end + 1;
        const size_t colon = declaration.find(':');
        if (colon == Text::npos) continue;
        Text name = ToLowerAscii(declaration.substr(0, colon));
        name.erase(0, name.find_first_not_of(" \t\r\n\f"));
        name.erase(name.find_last_not_of(" \t\r\n\f") + 1);
        const Text value = declaration.substr(colon + 1);
        size_t i = 0;
        if (name == "background-size") {
            width = Pixels(value, i);
            height = Pixels(value, i);
        } else if (name == "width" && width <= 0) {
            width = Pixels(value, i);
        } else if (name == "height" && height <= 0) {
            height = Pixels(value, i);
        }
    }
    return ShownAsFurniture(width, height);
}

}  // namespace

std::vector<Text> CssUrls(const Text& css) {
    std::vector<Text> urls;
    for (size_t i = 0; i < css.size(); ++i) {
        if (!StartsUrlAt(css, i)) continue;
        const size_t open = css.rfind('{', i);
        const size_t from = open == Text::npos ? 0 : open + 1;
        const size_t to = std::min(css.find('}', i), css.size());
        // Past "url(", so the argument is read from just after the parenthesis.
        i += 4;
        Text value = ReadArgument(css, i);
        if (!value.empty() && !ShowsFurniture(css.substr(from, to - from))) urls.push_back(std::move(value));
    }
    return urls;
}
