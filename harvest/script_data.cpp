#include "harvest/script_data.h"

#include "harvest/resolve_address.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string_view>

namespace {

constexpr int kDeepestNesting = 3;  // JSON in a string in a string in a script

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }
bool IsWordByte(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '$'; }

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

void AppendUtf8(Text& out, unsigned code) {
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

// A string's body with one level of backslash escapes undone.
Text Unescaped(std::string_view body) {
    Text out;
    out.reserve(body.size());
    for (size_t i = 0; i < body.size(); ++i) {
        if (body[i] != '\\' || i + 1 == body.size()) {
            out += body[i];
            continue;
        }
        const char e = body[++i];
        int digits = e == 'u' ? 4 : e == 'x' ? 2 : 0;
        if (digits > 0 && i + digits < body.size()) {
            unsigned code = 0;
            bool ok = true;
            for (int k = 1; k <= digits && ok; ++k) {
                const int v = HexValue(body[i + k]);
                ok = v >= 0;
                code = code * 16 + static_cast<unsigned>(v);
            }
            if (ok) {
                AppendUtf8(out, code);
                i += digits;
                continue;
            }
        }
        switch (e) {
            case 'n': out += '\n'; break;
            case 't': out += '\t'; break;
            case 'r': out += '\r'; break;
            default: out += e;
        }
    }
    return out;
}

// Script data kept as a string inside a string keeps its escapes after the
// first unescaping: undo them while they remain.
Text FullyUnescaped(std::string_view body) {
    Text text = Unescaped(body);
    for (int round = 0; round < 2; ++round) {
        if (text.find("\\/") == Text::npos && text.find("\\u") == Text::npos && text.find("\\\\") == Text::npos)
            break;
        text = Unescaped(text);
    }
    return text;
}

bool LooksLikeAddress(const Text& s) {
    if (s.size() < 4 || s.size() > 4096) return false;
    for (char c : s)
        if (IsSpace(c) || c == '<' || c == '>' || c == '"') return false;
    // A template the script fills in ("/images/$recipe/a.jpg",
    // "/{width}/a.jpg") is no address yet.
    if (s.find('{') != Text::npos || s.find('}') != Text::npos || s.find("/$") != Text::npos) return false;
    if (s.rfind("http://", 0) == 0 || s.rfind("https://", 0) == 0) return true;
    if (s.rfind("//", 0) == 0) return s.size() > 2 && IsWordByte(s[2]);
    return s[0] == '/' && s[1] != '/';
}

bool NamesPicture(const Text& key) {
    static constexpr std::array<std::string_view, 8> kWords = {"image", "img",   "photo", "picture",
                                                              "poster", "thumb", "cover", "srcset"};
    const Text lower = ToLowerAscii(key);
    for (std::string_view w : kWords)
        if (lower.find(w) != Text::npos) return true;
    return false;
}

// "src", "imageSrc", "thumb_src": the source of something shown.
bool NamesSource(const Text& key) { return EndsWith(ToLowerAscii(key), "src"); }

// "url", "eventUrl", "href", "permalink": the address an object links to.
bool NamesLink(const Text& key) {
    const Text lower = ToLowerAscii(key);
    return EndsWith(lower, "url") || EndsWith(lower, "uri") || EndsWith(lower, "href") || EndsWith(lower, "link");
}

bool NamesWidth(const Text& key) {
    const Text lower = ToLowerAscii(key);
    return lower == "w" || (EndsWith(lower, "width") && lower.find("max") == Text::npos &&
                            lower.find("min") == Text::npos);
}

// The words of a key: "person-profile-models", "ownerInfo", "user_id".
std::vector<Text> KeyWords(const Text& key) {
    std::vector<Text> words(1);
    for (size_t i = 0; i < key.size(); ++i) {
        const auto c = static_cast<unsigned char>(key[i]);
        const bool upperAfterLower =
            std::isupper(c) && i > 0 && std::islower(static_cast<unsigned char>(key[i - 1]));
        if (!std::isalnum(c) || upperAfterLower) {
            if (!words.back().empty()) words.emplace_back();
            if (!std::isalnum(c)) continue;
        }
        words.back() += static_cast<char>(std::tolower(c));
    }
    return words;
}

bool NamesPerson(const Text& key) {
    static constexpr std::array<std::string_view, 16> kWords = {
        "author", "authors", "user",    "users",   "owner",       "owners",       "person",  "people",
        "profile", "profiles", "creator", "creators", "contributor", "contributors", "member", "members"};
    for (const Text& word : KeyWords(key))
        if (std::find(kWords.begin(), kWords.end(), word) != kWords.end()) return true;
    return false;
}

bool NamesSizes(const Text& key) {
    static constexpr std::array<std::string_view, 7> kWords = {"sizes",    "renditions", "variants", "resolutions",
                                                              "versions", "srcset",     "formats"};
    const Text lower = ToLowerAscii(key);
    for (std::string_view w : kWords)
        if (lower.find(w) != Text::npos) return true;
    return false;
}

// The width a query names (w=, width=), or 0.
double QueryWidth(const Text& address) {
    const size_t query = address.find('?');
    if (query == Text::npos) return 0;
    for (const char* name : {"w=", "width="}) {
        for (size_t at = address.find(name, query); at != Text::npos; at = address.find(name, at + 1)) {
            const char before = address[at - 1];
            if (before == '?' || before == '&') return std::atof(address.c_str() + at + std::strlen(name));
        }
    }
    return 0;
}

// What the sizes of one picture share: the path without its query and
// without the numbers that name the size.
Text Stem(const Rendition& r) {
    Text path = r.address.substr(0, r.address.find_first_of("?#"));
    Text stem;
    for (size_t i = 0; i < path.size();) {
        if (std::isdigit(static_cast<unsigned char>(path[i]))) {
            size_t j = i;
            while (j < path.size() && std::isdigit(static_cast<unsigned char>(path[j]))) ++j;
            const bool sizeNumber = j - i >= 2 && ((j < path.size() && path[j] == 'x') ||
                                                   (i > 0 && path[i - 1] == 'x') ||
                                                   (r.width > 0 && std::atof(path.c_str() + i) == r.width));
            stem += sizeNumber ? Text("#") : path.substr(i, j - i);
            i = j;
        } else {
            stem += path[i++];
        }
    }
    return stem;
}

struct Frame {
    char kind = '{';
    Text ownKey = Text();  // the key this object or list stands under
    Text key = Text();     // the key of the value being read
    double width = 0;
    RenditionSet direct = RenditionSet();  // addresses that are values of this object or list
    // Addresses known for pictures by their extension alone, with no key
    // around them naming a picture, and those its objects handed up.
    RenditionSet bare = RenditionSet();
    RenditionSet bareOfChildren = RenditionSet();
    bool aboutPictures = false;  // a key around it names pictures
    bool aboutPerson = false;    // a key around it names a person
    bool linksAway = false;      // it names the address of another page
    // Those of them it names as its link ("url", "eventUrl", "href"),
    // not as a licence or a profile it refers to.
    std::vector<Text> awayLinks = std::vector<Text>();
    bool namesFile = false;  // it or an object in it names a picture's file
    RenditionSet sized = RenditionSet();   // the addresses of its objects that give a width
    std::vector<double> sizedWidths = std::vector<double>();  // the width of each of those objects
};

class Reader {
public:
    Reader(ScriptData& data, const Text& page, int depth)
        : data_(data), sets_(data.pictures), page_(page), pagePath_(PagePath(page)), depth_(depth) {}

    void Read(std::string_view s) {
        stack_.push_back(Frame{.kind = ' '});
        size_t i = 0;
        while (i < s.size()) i = Step(s, i);
        while (!stack_.empty()) Close();
    }

private:
    size_t Step(std::string_view s, size_t i) {
        const char c = s[i];
        if (c == '"' || c == '\'' || c == '`') return ReadString(s, i);
        if (c == '/' && i + 1 < s.size() && (s[i + 1] == '/' || s[i + 1] == '*')) return SkipComment(s, i);
        if (c == '{' || c == '[') {
            const Frame& parent = stack_.back();
            stack_.push_back(Frame{.kind = c, .ownKey = parent.key,
                                   .aboutPictures = parent.aboutPictures || NamesPicture(parent.key),
                                   .aboutPerson = parent.aboutPerson || NamesPerson(parent.key)});
            stack_.back().key.clear();
            return i + 1;
        }
        if ((c == '}' || c == ']') && stack_.size() > 1) {
            Close();
            stack_.back().key.clear();
            return i + 1;
        }
        if (c == ',' || c == ';') {
            stack_.back().key.clear();
            pending_.clear();
            return i + 1;
        }
        if (c == ':' || c == '=') {
            if (!pending_.empty()) stack_.back().key = pending_;
            pending_.clear();
            return i + 1;
        }
        if (std::isdigit(static_cast<unsigned char>(c))) return ReadNumber(s, i);
        if (IsWordByte(c)) {
            size_t j = i;
            while (j < s.size() && IsWordByte(s[j])) ++j;
            pending_ = Text(s.substr(i, j - i));
            return j;
        }
        return i + 1;
    }

    size_t SkipComment(std::string_view s, size_t i) {
        if (s[i + 1] == '/') {
            const size_t end = s.find('\n', i);
            return end == std::string_view::npos ? s.size() : end + 1;
        }
        const size_t end = s.find("*/", i + 2);
        return end == std::string_view::npos ? s.size() : end + 2;
    }

    size_t ReadNumber(std::string_view s, size_t i) {
        size_t j = i;
        while (j < s.size() && (std::isdigit(static_cast<unsigned char>(s[j])) || s[j] == '.')) ++j;
        if (NamesWidth(stack_.back().key)) stack_.back().width = std::atof(Text(s.substr(i, j - i)).c_str());
        pending_.clear();
        return j;
    }

    size_t ReadString(std::string_view s, size_t i) {
        const char quote = s[i];
        size_t j = i + 1;
        while (j < s.size() && s[j] != quote && (s[j] != '\n' || quote == '`')) j += s[j] == '\\' ? 2 : 1;
        const std::string_view body = s.substr(i + 1, std::min(j, s.size()) - i - 1);
        Value(FullyUnescaped(body));
        return j + 1;
    }

    void Value(const Text& value) {
        Frame& frame = stack_.back();
        // A string followed by a colon is a key.
        pending_ = value;
        if (NamesWidth(frame.key) && !value.empty() && std::isdigit(static_cast<unsigned char>(value[0])))
            frame.width = std::atof(value.c_str());
        const size_t first = value.find_first_not_of(" \t\r\n");
        if (first != Text::npos && (value[first] == '{' || value[first] == '[') && depth_ < kDeepestNesting) {
            Reader(data_, page_, depth_ + 1).Read(value);
            return;
        }
        if (!LooksLikeAddress(value)) return;
        const bool named = NamesPicture(frame.key) || NamesPicture(frame.ownKey) || frame.aboutPictures;
        // Under a key that names no picture, an address without a picture's
        // extension links to a page, even inside an object about pictures
        // ({"thumb": {"url": that work's page, "media": {…}}}). Statements
        // of a plain script are no object: only an object ties its members
        // together.
        if (!HasPictureExtension(value) && !NamesPicture(frame.key) && frame.kind == '{' && !IsPage(value)) {
            frame.linksAway = true;
            if (NamesLink(frame.key)) frame.awayLinks.push_back(value);
        }
        frame.namesFile = frame.namesFile || HasPictureExtension(value);
        if (!named && !HasPictureExtension(value)) return;
        if (frame.aboutPerson || NamesPerson(frame.key)) {
            data_.ofPeople.push_back(value);
            return;
        }
        (named || NamesSource(frame.key) || PromiseOfName(frame.key, Promise::Plain) != Promise::Plain
             ? frame.direct
             : frame.bare)
            .push_back(Rendition{.address = value, .width = QueryWidth(value),
                                 .promise = PromiseOfName(frame.key, Promise::Plain)});
    }

    void Close() {
        Frame frame = std::move(stack_.back());
        stack_.pop_back();
        LeaveOutCard(frame);
        TakeBare(frame);
        const bool object = frame.kind == '{' && !stack_.empty();
        if (object && frame.width > 0 && !frame.direct.empty() && frame.sized.empty()) {
            for (Rendition& r : frame.direct) r.width = frame.width;
            HandUp(frame.direct, frame.width);
            return;
        }
        // An object that only wraps one size object ({"data": {...}, "kind": "x"})
        // stands for that size object.
        if (object && frame.direct.empty() && frame.sizedWidths.size() == 1) {
            HandUp(frame.sized, frame.sizedWidths.front());
            return;
        }
        // An object whose members are size objects of different widths
        // ({"small": {url, width}, "large": {url, width}}) lists the sizes of
        // one picture, however unlike their addresses are. A list of objects
        // may be a list of photos, so a list is still grouped by address.
        if (frame.kind == '{' && frame.direct.empty() && frame.sizedWidths.size() > 1 &&
            AllDifferent(frame.sizedWidths)) {
            Emit(frame.sized, true);
            return;
        }
        RenditionSet pool = std::move(frame.direct);
        pool.insert(pool.end(), frame.sized.begin(), frame.sized.end());
        // An object of addresses named "…Urls" ({"coverPhotoUrls": {"h": …,
        // "l": …, "s": …}}) gives one picture's addresses; a list of them
        // may name many pictures.
        const bool addressesOfOne = frame.kind == '{' && EndsWith(ToLowerAscii(frame.ownKey), "urls");
        Emit(pool, NamesSizes(frame.ownKey) || addressesOfOne);
    }

    // A state store names the pictures of other works and stories the page
    // links to beside their addresses ({"url": other page, "media":
    // {"baseUri": "…/x.jpg"}}). A bare address, with no width beside it
    // or in it, is taken unless its object, or the object around that,
    // links to another page.
    void TakeBare(Frame& frame) {
        RenditionSet up;
        for (RenditionSet* list : {&frame.bare, &frame.bareOfChildren}) {
            for (Rendition& r : *list) {
                if (frame.width > 0 || r.width > 0)
                    frame.direct.push_back(std::move(r));
                else if (!frame.linksAway && list == &frame.bare && frame.kind == '{' && !stack_.empty())
                    up.push_back(std::move(r));
                else if (!frame.linksAway)
                    frame.direct.push_back(std::move(r));
            }
        }
        if (!stack_.empty()) Append(stack_.back().bareOfChildren, up);
    }

    // The picture of a card for other content ({"eventUrl": other page,
    // "promoImage": "…"}, or {"url": other page, "media": {…}}) is left
    // out, under whatever key, unless a width gives it as one size of a
    // picture: the object, or the one around it as far as read, links to
    // another page. The link itself stays when it is all the object names
    // ({"thumbnail": {"url": "…?id=5"}}), and goes when the object, or an
    // object in it, also names a picture's file: then it is a page's.
    void LeaveOutCard(Frame& frame) {
        if (!stack_.empty()) stack_.back().namesFile = stack_.back().namesFile || frame.namesFile;
        const bool aroundLinksAway = !stack_.empty() && stack_.back().kind == '{' && !stack_.back().awayLinks.empty();
        if (frame.kind != '{' || frame.width > 0 || !(!frame.awayLinks.empty() || aroundLinksAway)) return;
        std::erase_if(frame.direct, [&frame](const Rendition& r) {
            const bool link =
                std::find(frame.awayLinks.begin(), frame.awayLinks.end(), r.address) != frame.awayLinks.end();
            return r.width <= 0 && (!link || frame.namesFile);
        });
    }

    static void Append(RenditionSet& to, RenditionSet& from) {
        to.insert(to.end(), std::make_move_iterator(from.begin()), std::make_move_iterator(from.end()));
    }

    // True for this page's own address: a link to it ties what is beside
    // it to the page. The host is not compared: script data names the page
    // at its canonical address, which may be another host's.
    bool IsPage(const Text& address) const {
        if (page_.empty()) return false;
        return PagePath(ResolveAddress(page_, address)) == pagePath_;
    }

    static Text PagePath(const Text& address) {
        Text path = AddressPath(address);
        while (path.size() > 1 && path.back() == '/') path.pop_back();
        return path;
    }

    void HandUp(RenditionSet& renditions, double width) {
        Frame& parent = stack_.back();
        for (Rendition& r : renditions) {
            r.promise = Promise::Plain;
            parent.sized.push_back(std::move(r));
        }
        parent.sizedWidths.push_back(width);
    }

    static bool AllDifferent(std::vector<double> widths) {
        std::sort(widths.begin(), widths.end());
        return std::adjacent_find(widths.begin(), widths.end()) == widths.end();
    }

    // Each group of sizes of one picture becomes a set, in order of first
    // appearance.
    void Emit(RenditionSet& pool, bool oneGroup) {
        std::map<Text, size_t> groupOf;
        for (Rendition& r : pool) {
            const Text stem = oneGroup ? Text() : Stem(r);
            const auto [it, added] = groupOf.emplace(stem, sets_.size());
            if (added) sets_.emplace_back();
            sets_[it->second].push_back(std::move(r));
        }
    }

    ScriptData& data_;
    std::vector<RenditionSet>& sets_;
    const Text& page_;
    Text pagePath_;
    int depth_;
    std::vector<Frame> stack_;
    Text pending_;  // the last word or string, a key if a colon follows
};

}  // namespace

bool HasPictureExtension(const Text& address) {
    static constexpr std::array<std::string_view, 9> kExtensions = {".jpg", ".jpeg", ".png", ".gif", ".webp",
                                                                   ".avif", ".bmp", ".jfif", ".heic"};
    const Text path = ToLowerAscii(address.substr(0, address.find_first_of("?#")));
    for (std::string_view e : kExtensions)
        if (EndsWith(path, Text(e))) return true;
    return false;
}

ScriptData ScriptPictures(const Text& script, const Text& pageAddress) {
    ScriptData data;
    const Text page = ResolveAddress(pageAddress, pageAddress);
    Reader(data, page, 0).Read(script);
    return data;
}
