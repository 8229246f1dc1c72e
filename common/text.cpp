/*
 * Implements the byte-based text helpers on UTF-8 strings with 1-based positions. Searches and
 * case changes step character by character through CharLen, which returns 0 for a character cut
 * off at the end and so ends every such scan. ReplaceAll and SplitCount are built on Find, turning
 * its 1-based results into 0-based offsets.
 */
#include "common/text.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

namespace {

// How many continuation bytes a lead byte announces.
int ExpectedTail(unsigned char lead) {
    // Bytes below 0xC0, ASCII and stray continuation bytes alike, stand alone; 0xE2 announces two
    // continuation bytes, and every byte from 0xF0 up announces three.
    if (lead < 0xC0) return 0;
    if (lead < 0xE0) return 1;
    if (lead < 0xF0) return 2;
    return 3;
}

char FoldAscii(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool MatchesAt(const Text& text, Pos i, const Text& what, bool fold) {
    // Bounds are checked first so the folded loop never reads past the text.
    if (static_cast<size_t>(i) + what.size() > text.size()) return false;
    if (!fold) return text.compare(static_cast<size_t>(i), what.size(), what) == 0;
    for (size_t k = 0; k < what.size(); ++k)
        if (FoldAscii(text[static_cast<size_t>(i) + k]) != FoldAscii(what[k])) return false;
    return true;
}

Pos FindImpl(const Text& text, const Text& what, Pos start, bool fold) {
    const Pos size = static_cast<Pos>(text.size());
    // Turns the 1-based start into a 0-based index; a start past the end finds nothing, not even
    // the empty needle.
    Pos i = std::max<Pos>(start, 1) - 1;
    if (i >= size) return -1;
    if (what.empty()) return i + 1;
    // Every byte outside 0x80-0xBF starts a character, so when the needle
    // starts with such a byte a plain byte search lands only on character
    // starts; only the cut-off character at the very end must be refused.
    if (!fold && !IsContinuation(what[0])) {
        const size_t at = text.find(what, static_cast<size_t>(i));
        if (at == Text::npos || CharLen(text, static_cast<Pos>(at)) == 0) return -1;
        return static_cast<Pos>(at) + 1;
    }
    while (i < size) {
        // The slow path tries each character start, stepping a whole character at a time.
        if (MatchesAt(text, i, what, fold)) return i + 1;
        const Pos step = CharLen(text, i);
        if (step == 0) return -1;
        i += step;
    }
    return -1;
}

}  // namespace

Pos CharLen(std::string_view text, Pos i) {
    const Pos size = static_cast<Pos>(text.size());
    const int expected = ExpectedTail(static_cast<unsigned char>(text[static_cast<size_t>(i)]));
    Pos len = 1;
    // A lead byte followed early by a non-continuation byte gives a shorter character: 0xC3 then
    // 'a' gives 1, while 0xC3 as the last byte gives 0.
    while (len <= expected) {
        if (i + len >= size) return 0;  // cut off by the end of the text
        if (!IsContinuation(text[static_cast<size_t>(i + len)])) break;
        ++len;
    }
    return len;
}

Pos Find(const Text& text, const Text& what, Pos start) {
    return FindImpl(text, what, start, false);
}

Pos FindNoCase(const Text& text, const Text& what, Pos start) {
    return FindImpl(text, what, start, true);
}

Text ReplaceAll(const Text& text, const Text& from, const Text& to) {
    if (from.empty()) return text;
    Text out;
    out.reserve(text.size());
    Pos done = 0;  // bytes of `text` already copied
    Pos at = Find(text, from, 1);
    while (at != -1) {
        // Copies the bytes between the last match and this one, then the replacement; for "a\r\nb"
        // with "\r\n" to "\n", "a" is copied, done becomes 3 and "b" follows at the end.
        out.append(text, static_cast<size_t>(done), static_cast<size_t>(at - 1 - done));
        out += to;
        done = at - 1 + static_cast<Pos>(from.size());
        at = Find(text, from, done + 1);
    }
    out.append(text, static_cast<size_t>(done), Text::npos);
    return out;
}

Pos SplitCount(const Text& text, const Text& sep) {
    if (sep.empty()) return 1;
    Pos pieces = 0;
    Pos pieceStart = 0;
    Pos at = Find(text, sep, 1);
    while (at != -1) {
        ++pieces;
        pieceStart = at - 1 + static_cast<Pos>(sep.size());
        at = Find(text, sep, pieceStart + 1);
    }
    // The trailing piece counts only when it is not empty, or when no separator was found: "a,b,"
    // gives 2, "a,b" gives 2, "" gives 1.
    if (pieceStart < static_cast<Pos>(text.size()) || pieces == 0) ++pieces;
    return pieces;
}

Text Mid(const Text& text, Pos start, Pos length) {
    const Pos size = static_cast<Pos>(text.size());
    if (start <= 0 || start > size || length <= 0) return Text();
    // The length is clamped to what remains: Mid("hello", 4, 10) gives "lo".
    return text.substr(static_cast<size_t>(start - 1),
                       static_cast<size_t>(std::min(length, size - start + 1)));
}

Text Left(const Text& text, Pos length) { return Mid(text, 1, length); }

Text DeleteAt(const Text& text, Pos start, Pos length) {
    const Pos size = static_cast<Pos>(text.size());
    const Pos from = std::max<Pos>(start, 1) - 1;
    if (length <= 0 || from >= size) return text;
    Text out = text;
    out.erase(static_cast<size_t>(from), static_cast<size_t>(std::min(length, size - from)));
    return out;
}

namespace {
Text ChangeCase(const Text& text, char lo, char hi, int delta) {
    Text out = text;
    const Pos size = static_cast<Pos>(out.size());
    for (Pos i = 0; i < size;) {
        const Pos step = CharLen(out, i);
        if (step == 0) break;
        char& c = out[static_cast<size_t>(i)];
        // Only single-byte characters change; a cut-off character ends the loop and leaves the
        // rest as it was.
        if (step == 1 && c >= lo && c <= hi) c = static_cast<char>(c + delta);
        i += step;
    }
    return out;
}
}  // namespace

Text ToLowerAscii(const Text& text) { return ChangeCase(text, 'A', 'Z', 'a' - 'A'); }
Text ToUpperAscii(const Text& text) { return ChangeCase(text, 'a', 'z', 'A' - 'a'); }

bool IsBlank(const Text& text) {
    static const Text kIdeographicSpace = "\xE3\x80\x80";
    const Pos size = static_cast<Pos>(text.size());
    for (Pos i = 0; i < size;) {
        if (text[static_cast<size_t>(i)] == ' ') { ++i; continue; }
        // compare clamps the count to the bytes left, so a short tail simply fails to match.
        if (text.compare(static_cast<size_t>(i), 3, kIdeographicSpace) == 0) { i += 3; continue; }
        return false;
    }
    return true;
}

bool EndsWith(const Text& text, const Text& tail) {
    return text.size() >= tail.size() &&
           text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

Text NumberText(long long n) { return std::to_string(n); }

int LeadingNumber(const Text& text) {
    size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    double value = 0;
    bool any = false;
    // Digits stop at the first other byte, so "3.7" gives 3 and "-12px" gives -12; a lone sign
    // gives 0. The value builds in a double, so a long digit run is clamped to the int range
    // instead of wrapping.
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        value = value * 10 + (text[i] - '0');
        any = true;
    }
    if (!any) return 0;
    value = std::trunc(negative ? -value : value);
    if (value > INT_MAX) return INT_MAX;
    if (value < INT_MIN) return INT_MIN;
    return static_cast<int>(value);
}

Text BodyAsText(const Bytes& body) {
    // An empty vector may have no storage at all, and memchr must not see null.
    if (body.empty()) return Text();
    const void* zero = std::memchr(body.data(), 0, body.size());
    // Bytes from the first zero byte on are dropped.
    const size_t n = zero ? static_cast<size_t>(static_cast<const unsigned char*>(zero) - body.data())
                          : body.size();
    return Text(reinterpret_cast<const char*>(body.data()), n);
}

Bytes ToBytes(const Text& text) { return Bytes(text.begin(), text.end()); }
