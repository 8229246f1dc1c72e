#include "harvest/picture_refs.h"

#include <gumbo.h>
#include <malloc.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>
#include <csetjmp>
#include <cstddef>
#include <cstdlib>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include "harvest/css_urls.h"
#include "harvest/script_data.h"
#include "harvest/srcset.h"

namespace {

constexpr int kDeepestNoscript = 2;

// The parser keeps a copy of the open elements with every parse error, and
// a page that never closes its elements makes one error per element: the
// pass needs no errors, and keeping them would grow with the square of the
// nesting (gigabytes for a page of 40,000 unclosed <div>s).
GumboOptions BaseOptions() {
    GumboOptions options = kGumboDefaultOptions;
    options.max_errors = 0;
    options.stop_on_first_error = false;
    return options;
}

// Every block the parser takes, linked through a header before it, so that
// a parse given up halfway leaves nothing behind. The parser's time grows
// with the square of the nesting of some elements (each <div> looks down the
// open elements for a <p>), and its tree takes 10 to 50 bytes for each byte
// of a page: past its deadline, or past kMostParserBytes, a parse is given
// up from the allocator, the one call it makes at every element.
struct Block {
    Block* previous;
    Block* next;
};
constexpr size_t kHeader = alignof(std::max_align_t);
static_assert(sizeof(Block) <= kHeader);
constexpr unsigned kCallsBetweenClockReadings = 1024;
constexpr int kPastDeadline = 1;
constexpr int kPastMemory = 2;

struct Arena {
    Block blocks{&blocks, &blocks};
    std::chrono::steady_clock::time_point deadline;
    size_t inUse = 0;
    unsigned calls = 0;
    std::jmp_buf givenUp;

    Arena() = default;
    Arena(const Arena&) = delete;
    Arena& operator=(const Arena&) = delete;
    ~Arena() { Clear(); }

    void Clear() {
        while (blocks.next != &blocks) Free(reinterpret_cast<char*>(blocks.next) + kHeader);
    }

    void* Allocate(size_t size) {
        if (++calls % kCallsBetweenClockReadings == 0 && std::chrono::steady_clock::now() > deadline)
            std::longjmp(givenUp, kPastDeadline);
        Block* block = static_cast<Block*>(std::malloc(kHeader + size));
        if (!block) std::longjmp(givenUp, kPastMemory);
        inUse += malloc_usable_size(block);
        block->previous = &blocks;
        block->next = blocks.next;
        blocks.next->previous = block;
        blocks.next = block;
        if (inUse > kMostParserBytes) std::longjmp(givenUp, kPastMemory);
        return reinterpret_cast<char*>(block) + kHeader;
    }

    void Free(void* pointer) {
        if (!pointer) return;
        Block* block = reinterpret_cast<Block*>(static_cast<char*>(pointer) - kHeader);
        block->previous->next = block->next;
        block->next->previous = block->previous;
        inUse -= malloc_usable_size(block);
        std::free(block);
    }
};

void* ArenaAllocate(void* arena, size_t size) { return static_cast<Arena*>(arena)->Allocate(size); }
void ArenaFree(void* arena, void* pointer) { static_cast<Arena*>(arena)->Free(pointer); }

// A parsed page and the arena that holds it. A page whose tree would take
// too much memory is read again, a half as long each time.
class ParsedPage {
public:
    ParsedPage(const Text& html, double seconds) {
        arena_.deadline = std::chrono::steady_clock::now() +
                          std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                              std::chrono::duration<double>(seconds));
        options_ = BaseOptions();
        options_.allocator = &ArenaAllocate;
        options_.deallocator = &ArenaFree;
        options_.userdata = &arena_;
        size_t length = std::min(html.size(), kMostBytesParsed);
        for (;;) {
            int why = 0;
            output_ = ParseWithin(options_, arena_, html.data(), length, why);
            if (output_ || why != kPastMemory || length < kShortestRetry) break;
            arena_.Clear();
            length /= 2;
        }
    }
    ~ParsedPage() {
        if (output_) gumbo_destroy_output(&options_, output_);
    }
    ParsedPage(const ParsedPage&) = delete;
    ParsedPage& operator=(const ParsedPage&) = delete;

    // None when the parse was given up.
    const GumboNode* document() const { return output_ ? output_->document : nullptr; }

private:
    static constexpr size_t kShortestRetry = 64 * 1024;

    // Nothing here has a destructor the jump back would skip; the arena
    // frees what the given-up parse held.
    static GumboOutput* ParseWithin(const GumboOptions& options, Arena& arena, const char* html, size_t size,
                                    int& why) {
        // setjmp stands alone as a switch's controlling expression, as C allows.
        switch (setjmp(arena.givenUp)) {
            case 0: return gumbo_parse_with_options(&options, html, size);
            case kPastDeadline: why = kPastDeadline; return nullptr;
            default: why = kPastMemory; return nullptr;
        }
    }

    Arena arena_;
    GumboOptions options_;
    GumboOutput* output_ = nullptr;
};

const char* Attribute(const GumboElement& e, const char* name) {
    const GumboAttribute* a = gumbo_get_attribute(&e.attributes, name);
    return a ? a->value : nullptr;
}

bool Is(const GumboElement& e, GumboTag tag) { return e.tag == tag; }

// The parser knows no <picture>: it keeps the tag as written.
bool IsPicture(const GumboElement& e) {
    if (e.tag != GUMBO_TAG_UNKNOWN || !e.original_tag.data) return false;
    GumboStringPiece name = e.original_tag;
    gumbo_tag_from_original_text(&name);
    return name.length == 7 && ToLowerAscii(Text(name.data, name.length)) == "picture";
}

Text LowerAttribute(const GumboElement& e, const char* name) {
    const char* v = Attribute(e, name);
    return v ? ToLowerAscii(v) : Text();
}

bool NamesFontOrCode(const Text& address) {
    static constexpr std::array<std::string_view, 8> kTails = {".woff", ".woff2", ".ttf", ".otf",
                                                              ".eot",  ".css",   ".js",  ".svg"};
    const Text path = ToLowerAscii(address.substr(0, address.find_first_of("?#")));
    for (std::string_view t : kTails)
        if (EndsWith(path, Text(t))) return true;
    return false;
}

// Attributes lazy loaders keep the real address in, beside src.
bool IsLazyAttribute(const Text& name) {
    static constexpr std::array<std::string_view, 12> kNames = {
        "data-src",   "data-original", "data-lazy-src", "data-lazy",  "data-url",  "data-echo",
        "data-img",   "data-image",    "data-actualsrc", "data-hi-res", "data-zoom-image", "data-full"};
    if (name.rfind("data-", 0) != 0) return false;
    for (std::string_view n : kNames)
        if (name == n) return true;
    // data-large-src, data-full-src, data-src-retina, data-zoom-src …
    return name.find("src") != Text::npos || PromiseOfName(name, Promise::Plain) == Promise::Largest;
}

class Walker {
public:
    Walker(PageReferences& refs, int noscriptDepth, double seconds, const Text& page, int aside = 0,
           int outside = -1)
        : refs_(refs), noscriptDepth_(noscriptDepth), seconds_(seconds), page_(page), aside_(aside),
          inheritedOutside_(outside) {}

    // Moves what the body shows outside <main> into `aside`, when the page
    // has a <main>.
    void SetAsideOutsideMain() {
        std::vector<RenditionSet> kept;
        for (size_t i = 0; i < refs_.pictures.size(); ++i) {
            if (!sawMain_ || !outside_[i]) {
                kept.push_back(std::move(refs_.pictures[i]));
                continue;
            }
            for (const Rendition& r : refs_.pictures[i]) refs_.aside.push_back(r.address);
        }
        refs_.pictures = std::move(kept);
        std::vector<Text>& to = sawMain_ ? refs_.aside : refs_.shown;
        to.insert(to.end(), shownOutside_.begin(), shownOutside_.end());
    }

    // Depth first, in document order, on a stack of its own: a page may
    // nest its elements deeper than the thread's stack would take.
    void Walk(const GumboNode* root) {
        std::vector<std::pair<const GumboNode*, bool>> stack{{root, false}};
        while (!stack.empty()) {
            const auto [node, leaving] = stack.back();
            stack.pop_back();
            if (leaving) {
                Leave(node);
                continue;
            }
            const GumboVector* children = nullptr;
            if (node->type == GUMBO_NODE_DOCUMENT) {
                children = &node->v.document.children;
            } else if (node->type == GUMBO_NODE_ELEMENT || node->type == GUMBO_NODE_TEMPLATE) {
                if (!Element(node)) continue;
                stack.emplace_back(node, true);
                children = &node->v.element.children;
            }
            if (!children) continue;
            for (unsigned i = children->length; i > 0; --i)
                stack.emplace_back(static_cast<const GumboNode*>(children->data[i - 1]), false);
        }
    }

private:
    Text ChildText(const GumboElement& e) const {
        Text text;
        for (unsigned i = 0; i < e.children.length; ++i) {
            const GumboNode* child = static_cast<const GumboNode*>(e.children.data[i]);
            if (child->type == GUMBO_NODE_TEXT || child->type == GUMBO_NODE_CDATA ||
                child->type == GUMBO_NODE_WHITESPACE)
                text += child->v.text.text;
        }
        return text;
    }

    // Reads one element; false when what it holds is not to be read.
    bool Element(const GumboNode* node) {
        const GumboElement& e = node->v.element;
        if (IsAside(e)) ++aside_;
        if (e.tag == GUMBO_TAG_MAIN) ++main_, sawMain_ = true;
        if (e.tag == GUMBO_TAG_BODY) ++body_;
        StyleAttribute(e);
        switch (e.tag) {
            case GUMBO_TAG_BASE: Base(e); break;
            case GUMBO_TAG_IMG: Img(e); break;
            case GUMBO_TAG_SOURCE: Source(e); break;
            case GUMBO_TAG_VIDEO: Single(Attribute(e, "poster")); break;
            case GUMBO_TAG_META: Meta(e); break;
            case GUMBO_TAG_LINK: Link(e); break;
            case GUMBO_TAG_STYLE: Style(ChildText(e)); return false;
            case GUMBO_TAG_SCRIPT: Script(ChildText(e)); return false;
            case GUMBO_TAG_NOSCRIPT: Noscript(ChildText(e)); break;
            default: break;
        }
        if ((IsPicture(e) || PictureLink(e)) && !groupOwner_) {
            // A picture, or a link to a picture around what it shows: the
            // whole of it is one picture.
            groupOwner_ = node;
            groupOutside_ = Outside();
            group_.clear();
            open_ = &group_;
        }
        if (open_ && PictureLink(e) && aside_ == 0) {
            (Outside() ? shownOutside_ : refs_.shown).push_back(Attribute(e, "href"));
            open_->push_back(Rendition{.address = Attribute(e, "href"), .promise = Promise::Largest});
        }
        return true;
    }

    void Leave(const GumboNode* node) {
        if (node->type == GUMBO_NODE_ELEMENT && IsAside(node->v.element)) --aside_;
        if (node->type == GUMBO_NODE_ELEMENT && node->v.element.tag == GUMBO_TAG_MAIN) --main_;
        if (node->type == GUMBO_NODE_ELEMENT && node->v.element.tag == GUMBO_TAG_BODY) --body_;
        if (node != groupOwner_) return;
        groupOwner_ = nullptr;
        open_ = nullptr;
        if (furnitureGroup_)
            for (const Rendition& r : group_) refs_.aside.push_back(r.address);
        else if (!group_.empty())
            Push(std::move(group_), groupOutside_);
        group_.clear();
        furnitureGroup_ = false;
    }

    // What HTML marks as aside from the page's own content: sidebars and
    // rails of other stories (aside), menus (nav), the site's footer, the
    // same landmarks given as roles, and what pages name their sidebar.
    static bool IsAside(const GumboElement& e) {
        if (e.tag == GUMBO_TAG_ASIDE || e.tag == GUMBO_TAG_NAV || e.tag == GUMBO_TAG_FOOTER) return true;
        const Text role = LowerAttribute(e, "role");
        if (role == "complementary" || role == "navigation" || role == "contentinfo" || role == "banner")
            return true;
        return NamesSidebar(LowerAttribute(e, "id")) || NamesSidebar(LowerAttribute(e, "class"));
    }

    // "sidebar", "site-sidebar", "sidebar_left": a word of one of its
    // names, not a part of a word ("ContainerWithSidebar").
    static bool NamesSidebar(const Text& names) {
        for (const Text& word : Words(names))
            if (word == "sidebar") return true;
        return false;
    }

    bool PictureLink(const GumboElement& e) const {
        if (!Is(e, GUMBO_TAG_A)) return false;
        const char* href = Attribute(e, "href");
        return href && HasPictureExtension(href);
    }

    void Base(const GumboElement& e) {
        const char* href = Attribute(e, "href");
        if (href && !baseSeen_) refs_.baseHref = href;
        baseSeen_ = baseSeen_ || href;
    }

    void Img(const GumboElement& e) {
        if (IsFurniture(e)) {
            SetAsideFurniture(e);
            return;
        }
        RenditionSet set;
        if (const char* src = Attribute(e, "src")) set.push_back(Rendition{.address = src});
        for (unsigned i = 0; i < e.attributes.length; ++i) {
            const GumboAttribute& a = *static_cast<const GumboAttribute*>(e.attributes.data[i]);
            const Text name = ToLowerAscii(a.name);
            if (EndsWith(name, "srcset")) {
                Append(set, ParseSrcset(a.value));
            } else if (IsLazyAttribute(name)) {
                set.push_back(Rendition{.address = a.value, .promise = PromiseOfName(name.substr(5), Promise::Lazy)});
                if (set.back().promise == Promise::Smallest) set.back().promise = Promise::Plain;
            }
        }
        Add(std::move(set), true);
    }

    // A picture the page itself shows as a line, a pixel or an icon (its
    // width and height), or calls a logo or an icon (its alt text). A
    // thumbnail that names its large picture (data-zoom-image, data-full …)
    // is shown small for a lightbox, not furniture.
    static bool IsFurniture(const GumboElement& e) {
        if (ShownAsFurniture(NumberAttribute(e, "width"), NumberAttribute(e, "height")) && !NamesLargePicture(e))
            return true;
        const Text alt = LowerAttribute(e, "alt");
        for (const Text& word : Words(alt))
            if (word == "logo" || word == "icon" || word == "logos" || word == "icons") return true;
        return false;
    }

    static bool NamesLargePicture(const GumboElement& e) {
        for (unsigned i = 0; i < e.attributes.length; ++i) {
            const Text name = ToLowerAscii(static_cast<const GumboAttribute*>(e.attributes.data[i])->name);
            if (IsLazyAttribute(name) && PromiseOfName(name.substr(5), Promise::Lazy) == Promise::Largest) return true;
        }
        return false;
    }

    static double NumberAttribute(const GumboElement& e, const char* name) {
        const char* v = Attribute(e, name);
        if (!v) return 0;
        char* end = nullptr;
        const double number = std::strtod(v, &end);
        // "100%" or "auto" states no size in pixels.
        return end != v && (*end == 0 || Text(end) == "px") && number > 0 ? number : 0;
    }

    static std::vector<Text> Words(const Text& text) {
        std::vector<Text> words(1);
        for (char c : text) {
            if (std::isalnum(static_cast<unsigned char>(c))) words.back() += c;
            else if (!words.back().empty()) words.emplace_back();
        }
        return words;
    }

    // Furniture inside a link to a picture leaves the link its picture;
    // furniture inside a <picture> takes the whole picture with it. Either
    // way script data naming the same address names furniture too.
    void SetAsideFurniture(const GumboElement& e) {
        for (const char* name : {"src", "data-src"})
            if (const char* v = Attribute(e, name)) refs_.aside.push_back(v);
        if (const char* srcset = Attribute(e, "srcset"))
            for (const Rendition& r : ParseSrcset(srcset)) refs_.aside.push_back(r.address);
        if (groupOwner_ && IsPicture(groupOwner_->v.element)) furnitureGroup_ = true;
    }

    void Source(const GumboElement& e) {
        RenditionSet set;
        for (const char* name : {"srcset", "data-srcset"})
            if (const char* v = Attribute(e, name)) Append(set, ParseSrcset(v));
        // A <source> of a video or audio names no picture.
        if (const char* src = Attribute(e, "src"); src && HasPictureExtension(src))
            set.push_back(Rendition{.address = src});
        Add(std::move(set), false);
    }

    void Meta(const GumboElement& e) {
        Text name = LowerAttribute(e, "property");
        if (name.empty()) name = LowerAttribute(e, "name");
        if (name == "og:image" || name == "og:image:url" || name == "og:image:secure_url" ||
            name == "twitter:image" || name == "twitter:image:src")
            Single(Attribute(e, "content"));
    }

    void Link(const GumboElement& e) {
        const Text rel = LowerAttribute(e, "rel");
        if (rel == "image_src") Single(Attribute(e, "href"));
        if (rel == "preload" && LowerAttribute(e, "as") == "image") {
            RenditionSet set;
            if (const char* href = Attribute(e, "href")) set.push_back(Rendition{.address = href});
            if (const char* srcset = Attribute(e, "imagesrcset")) Append(set, ParseSrcset(srcset));
            Add(std::move(set), false);
        }
    }

    void StyleAttribute(const GumboElement& e) {
        if (const char* style = Attribute(e, "style")) Style(style);
    }

    void Style(const Text& css) {
        for (const Text& url : CssUrls(css))
            if (!NamesFontOrCode(url) && url.rfind("data:", 0) != 0) Single(url.c_str());
    }

    void Script(const Text& script) {
        ScriptData data = ScriptPictures(script, page_);
        for (RenditionSet& set : data.pictures) Push(std::move(set), false);
        refs_.ofPeople.insert(refs_.ofPeople.end(), data.ofPeople.begin(), data.ofPeople.end());
    }

    // Scripting on, a parser reads a <noscript> as text; the markup in it
    // names the pictures a lazy loader shows.
    void Noscript(const Text& markup) {
        if (markup.find('<') == Text::npos || noscriptDepth_ >= kDeepestNoscript) return;
        const ParsedPage page(markup, seconds_);
        if (!page.document()) return;
        PageReferences inner;
        const bool outside = Outside();
        Walker(inner, noscriptDepth_ + 1, seconds_, page_, aside_, outside).Walk(page.document());
        for (RenditionSet& set : inner.pictures) Push(std::move(set), outside);
        refs_.aside.insert(refs_.aside.end(), inner.aside.begin(), inner.aside.end());
        refs_.ofPeople.insert(refs_.ofPeople.end(), inner.ofPeople.begin(), inner.ofPeople.end());
        std::vector<Text>& shown = outside ? shownOutside_ : refs_.shown;
        shown.insert(shown.end(), inner.shown.begin(), inner.shown.end());
    }

    void Single(const char* address) {
        if (address && *address) Add(RenditionSet{Rendition{.address = address}}, false);
    }

    // In the body, outside <main> (which counts only where the page has one).
    bool Outside() const { return inheritedOutside_ >= 0 ? inheritedOutside_ > 0 : body_ > 0 && main_ == 0; }

    void Push(RenditionSet set, bool outside) {
        refs_.pictures.push_back(std::move(set));
        outside_.push_back(outside);
    }

    static void Append(RenditionSet& to, RenditionSet from) {
        to.insert(to.end(), std::make_move_iterator(from.begin()), std::make_move_iterator(from.end()));
    }

    // Into the picture or link being read, if any: an img first.
    void Add(RenditionSet set, bool first) {
        for (const Rendition& r : set)
            (aside_ > 0 ? refs_.aside : Outside() ? shownOutside_ : refs_.shown).push_back(r.address);
        if (set.empty() || aside_ > 0) return;
        if (!open_) {
            Push(std::move(set), Outside());
        } else if (first) {
            open_->insert(open_->begin() + (open_->empty() || open_->front().promise != Promise::Largest ? 0 : 1),
                          std::make_move_iterator(set.begin()), std::make_move_iterator(set.end()));
        } else {
            Append(*open_, std::move(set));
        }
    }

    PageReferences& refs_;
    int noscriptDepth_;
    double seconds_;
    const Text& page_;
    RenditionSet* open_ = nullptr;  // the picture being read, if any
    const GumboNode* groupOwner_ = nullptr;
    RenditionSet group_;
    bool baseSeen_ = false;
    int aside_;  // how many aside, nav or footer elements hold the one being read
    int inheritedOutside_;  // for the markup of a <noscript>: where that is; -1 at the top
    int main_ = 0;
    int body_ = 0;
    bool sawMain_ = false;
    bool groupOutside_ = false;
    bool furnitureGroup_ = false;  // the picture being read shows furniture
    std::vector<bool> outside_;  // of each of refs_.pictures
    std::vector<Text> shownOutside_;
};

}  // namespace

PageReferences PictureReferences(const Text& html, double parseSeconds, const Text& pageAddress) {
    PageReferences refs;
    const ParsedPage page(html, parseSeconds);
    if (!page.document()) return refs;
    Walker walker(refs, 0, parseSeconds, pageAddress);
    walker.Walk(page.document());
    walker.SetAsideOutsideMain();
    return refs;
}
