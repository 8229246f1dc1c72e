#include "harvest/picture_pass.h"

#include <algorithm>
#include <cstdlib>
#include <unordered_map>

#include "harvest/picture_refs.h"
#include "harvest/resolve_address.h"
#include "harvest/seen_urls.h"

namespace {

// Beyond this many links that must move, moving each by a search of those
// before it would grow with the square of the page; shortest first also
// keeps every link from being a part of one before it.
constexpr size_t kMostMoves = 256;

class Collector {
public:
    explicit Collector(const PicturePassInput& input) : input_(input) {
        for (const Text& address : input.kept) {
            Text tail = PictureTail(address);
            if (!tail.empty()) keptTails_.emplace(std::move(tail), address);
        }
    }

    void Read(const Text& html) {
        if (html.empty()) return;
        PageReferences refs = PictureReferences(html, input_.parseSeconds, input_.pageAddress);
        Text base = input_.pageAddress;
        if (!refs.baseHref.empty()) {
            const Text resolved = ResolveAddress(base, refs.baseHref);
            if (!resolved.empty()) base = resolved;
        }
        asidePaths_.clear();
        for (const Text& a : refs.aside) asidePaths_.insert(PathOf(ResolveAddress(base, a)));
        if (!asidePaths_.empty())
            for (const Text& a : refs.shown) asidePaths_.erase(PathOf(ResolveAddress(base, a)));
        for (const Text& a : refs.ofPeople) asidePaths_.insert(PathOf(ResolveAddress(base, a)));
        std::vector<RenditionSet> sets;
        sets.reserve(refs.pictures.size());
        for (RenditionSet& set : refs.pictures) sets.push_back(Resolved(base, set));
        // A picture named alone at a size that another list of its sizes
        // offers larger (a gallery's background at one size, script data
        // listing every size) is that list's picture.
        std::vector<int> largest(sets.size());
        std::unordered_set<Text> offeredLarger;
        for (size_t i = 0; i < sets.size(); ++i) {
            largest[i] = LargestRendition(sets[i]);
            for (size_t k = 0; k < sets[i].size(); ++k)
                if (static_cast<int>(k) != largest[i] && sets[i][k].address != sets[i][largest[i]].address)
                    offeredLarger.insert(sets[i][k].address);
        }
        // Of the copies of one picture that differ only in the size their
        // query asks for (a.jpg?w=2500, a.jpg?w=3840&q=75, a.jpg), the
        // largest: the one that asks for none, else the widest.
        std::unordered_map<Text, size_t> best;
        for (size_t i = 0; i < sets.size(); ++i) {
            if (largest[i] < 0 || offeredLarger.count(sets[i][largest[i]].address)) continue;
            const SizeQuery query = SplitSizeQuery(sets[i][largest[i]].address);
            const auto [it, added] = best.emplace(query.rest, i);
            const SizeQuery held = SplitSizeQuery(sets[it->second][largest[it->second]].address);
            if (!added && held.sized && (!query.sized || query.width > held.width)) it->second = i;
        }
        for (size_t i = 0; i < sets.size(); ++i) {
            if (largest[i] < 0) continue;
            const auto it = best.find(SplitSizeQuery(sets[i][largest[i]].address).rest);
            if (it != best.end() && it->second == i) Take(sets[i], largest[i]);
        }
    }

    std::vector<Text> links;

private:
    // Only the sizes that resolve count: a data: placeholder is no size.
    static RenditionSet Resolved(const Text& base, RenditionSet& set) {
        RenditionSet usable;
        for (Rendition& r : set) {
            r.address = ResolveAddress(base, r.address);
            if (!r.address.empty()) usable.push_back(std::move(r));
        }
        return usable;
    }

    void Take(RenditionSet& set, int largest) {
        // Script data names the pictures of the rails of other stories too:
        // a picture the markup shows only aside from the page's content
        // stays out, at whatever size the script data names it; so does a
        // picture the quoted links kept at any of its sizes.
        for (const Rendition& r : set)
            if (asidePaths_.count(PathOf(r.address)) || KeptAlready(r.address, set[largest].address)) return;
        Text& address = set[largest].address;
        if (input_.downloaded.count(address) || (input_.filtered && input_.filtered(address))) return;
        if (taken_.insert(address).second) links.push_back(std::move(address));
    }

    struct SizeQuery {
        Text rest;          // the address without its size parameters
        double width = 0;   // the width they ask for, when they name one
        bool sized = false; // it has any
    };

    // Parameters of image services and resizing proxies that ask for a
    // size or an encoding of the same picture.
    static SizeQuery SplitSizeQuery(const Text& address) {
        static const std::unordered_set<Text> kSizeNames = {"w",   "width", "h",   "height", "q",  "quality",
                                                            "resize", "fit", "crop", "dpr", "fm", "format", "auto"};
        static const std::unordered_set<Text> kWidthNames = {"w", "width", "resize", "fit"};
        const size_t mark = address.find('?');
        SizeQuery result{.rest = address.substr(0, mark)};
        if (mark == Text::npos) return result;
        Text kept;
        size_t start = mark + 1;
        while (start <= address.size()) {
            const size_t end = std::min(address.find('&', start), address.size());
            const Text part = address.substr(start, end - start);
            const Text name = ToLowerAscii(part.substr(0, part.find('=')));
            if (kSizeNames.count(name)) {
                result.sized = true;
                if (kWidthNames.count(name) && part.find('=') != Text::npos)
                    result.width = std::max(result.width, std::atof(part.c_str() + part.find('=') + 1));
            } else if (!part.empty()) {
                kept += (kept.empty() ? "?" : "&") + part;
            }
            start = end + 1;
        }
        result.rest += kept;
        return result;
    }

    static Text PathOf(const Text& address) { return address.substr(0, address.find_first_of("?#")); }

    // The quoted links kept this picture at some size, as `address` or as
    // an address ending in the same path: once is enough. The original
    // that a resized copy they kept stands for (a.jpg after
    // a.jpg?resize=400x300) is still taken: the copy is known to be less.
    bool KeptAlready(const Text& address, const Text& chosen) const {
        if (input_.kept.count(address) && !IsOriginalOf(chosen, address)) return true;
        const Text tail = PictureTail(address);
        if (tail.empty()) return false;
        const auto [first, last] = keptTails_.equal_range(tail);
        for (auto it = first; it != last; ++it)
            if (!IsOriginalOf(chosen, it->second)) return true;
        return false;
    }

    static bool IsOriginalOf(const Text& original, const Text& copy) {
        const SizeQuery resized = SplitSizeQuery(copy);
        return resized.sized && resized.rest == original;
    }

    const PicturePassInput& input_;
    std::unordered_set<Text> taken_;
    std::unordered_set<Text> asidePaths_;  // of pictures shown only aside from the page's content
    std::unordered_multimap<Text, Text> keptTails_;  // the addresses the quoted links kept, by PictureTail
};

}  // namespace

Text PictureTail(const Text& address) {
    const Text whole = AddressPath(address);
    size_t start = whole.size();
    for (int segments = 0; segments < 3; ++segments) {
        if (start == 0) return Text();
        start = whole.rfind('/', start - 1);
        if (start == Text::npos || start + 1 == whole.size()) return Text();
    }
    return whole.substr(start + 1);
}

std::vector<Text> OrderedForDuplicateCheck(const std::vector<Text>& links) {
    std::vector<Text> ordered;
    ordered.reserve(links.size());
    SeenUrlIndex seen;
    size_t moves = 0;
    for (const Text& link : links) {
        if (seen.Contains(link)) {
            if (++moves > kMostMoves) {
                ordered = links;
                std::stable_sort(ordered.begin(), ordered.end(),
                                 [](const Text& a, const Text& b) { return a.size() < b.size(); });
                return ordered;
            }
            const auto holder = std::find_if(ordered.begin(), ordered.end(),
                                             [&](const Text& earlier) { return earlier.find(link) != Text::npos; });
            ordered.insert(holder, link);
        } else {
            ordered.push_back(link);
        }
        seen.Add(link);
    }
    return ordered;
}

std::vector<Text> PicturePassLinks(const PicturePassInput& input) {
    Collector collector(input);
    collector.Read(input.source);
    collector.Read(input.rendered);
    return OrderedForDuplicateCheck(collector.links);
}
