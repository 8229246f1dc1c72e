#include "harvest/picture_refs.h"

#include <gumbo.h>

#include <array>
#include <memory>
#include <string_view>

#include "harvest/css_urls.h"
#include "harvest/script_data.h"
#include "harvest/srcset.h"

namespace {

constexpr int kDeepestNoscript = 2;

struct OutputFree {
    void operator()(GumboOutput* output) const { gumbo_destroy_output(&kGumboDefaultOptions, output); }
};
using ParsedPage = std::unique_ptr<GumboOutput, OutputFree>;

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
    Walker(PageReferences& refs, int noscriptDepth) : refs_(refs), noscriptDepth_(noscriptDepth) {}

    void Walk(const GumboNode* node) {
        if (node->type == GUMBO_NODE_ELEMENT || node->type == GUMBO_NODE_TEMPLATE) {
            Element(node);
        } else if (node->type == GUMBO_NODE_DOCUMENT) {
            Children(node->v.document.children);
        }
    }

private:
    void Children(const GumboVector& children) {
        for (unsigned i = 0; i < children.length; ++i) Walk(static_cast<const GumboNode*>(children.data[i]));
    }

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

    void Element(const GumboNode* node) {
        const GumboElement& e = node->v.element;
        StyleAttribute(e);
        switch (e.tag) {
            case GUMBO_TAG_BASE: Base(e); break;
            case GUMBO_TAG_IMG: Img(e); break;
            case GUMBO_TAG_SOURCE: Source(e); break;
            case GUMBO_TAG_VIDEO: Single(Attribute(e, "poster")); break;
            case GUMBO_TAG_META: Meta(e); break;
            case GUMBO_TAG_LINK: Link(e); break;
            case GUMBO_TAG_STYLE: Style(ChildText(e)); return;
            case GUMBO_TAG_SCRIPT: Script(ChildText(e)); return;
            case GUMBO_TAG_NOSCRIPT: Noscript(ChildText(e)); break;
            default: break;
        }
        if (IsPicture(e) || PictureLink(e)) {
            Group(e);
            return;
        }
        Children(e.children);
    }

    // A picture, or a link to a picture around what it shows: the whole
    // of it is one picture.
    void Group(const GumboElement& e) {
        const bool outer = open_ == nullptr;
        RenditionSet set;
        if (outer) open_ = &set;
        if (Is(e, GUMBO_TAG_A))
            open_->push_back(Rendition{.address = Attribute(e, "href"), .promise = Promise::Largest});
        Children(e.children);
        if (!outer) return;
        open_ = nullptr;
        // The img goes before the sources: on a tie it is the one every
        // browser shows.
        refs_.pictures.push_back(std::move(set));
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
        for (RenditionSet& set : ScriptPictures(script)) refs_.pictures.push_back(std::move(set));
    }

    // Scripting on, a parser reads a <noscript> as text; the markup in it
    // names the pictures a lazy loader shows.
    void Noscript(const Text& markup) {
        if (markup.find('<') == Text::npos || noscriptDepth_ >= kDeepestNoscript) return;
        const ParsedPage page(gumbo_parse_with_options(&kGumboDefaultOptions, markup.data(), markup.size()));
        if (!page) return;
        PageReferences inner;
        Walker(inner, noscriptDepth_ + 1).Walk(page->document);
        for (RenditionSet& set : inner.pictures) refs_.pictures.push_back(std::move(set));
    }

    void Single(const char* address) {
        if (address && *address) Add(RenditionSet{Rendition{.address = address}}, false);
    }

    static void Append(RenditionSet& to, RenditionSet from) {
        to.insert(to.end(), std::make_move_iterator(from.begin()), std::make_move_iterator(from.end()));
    }

    // Into the picture or link being read, if any: an img first.
    void Add(RenditionSet set, bool first) {
        if (set.empty()) return;
        if (!open_) {
            refs_.pictures.push_back(std::move(set));
        } else if (first) {
            open_->insert(open_->begin() + (open_->empty() || open_->front().promise != Promise::Largest ? 0 : 1),
                          std::make_move_iterator(set.begin()), std::make_move_iterator(set.end()));
        } else {
            Append(*open_, std::move(set));
        }
    }

    PageReferences& refs_;
    int noscriptDepth_;
    RenditionSet* open_ = nullptr;
    bool baseSeen_ = false;
};

}  // namespace

PageReferences PictureReferences(const Text& html) {
    PageReferences refs;
    const ParsedPage page(gumbo_parse_with_options(&kGumboDefaultOptions, html.data(), html.size()));
    if (!page) return refs;
    Walker(refs, 0).Walk(page->document);
    return refs;
}
