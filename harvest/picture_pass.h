// The picture pass: after the quoted links, the pictures a page shows in
// every other way it names them (relative and protocol-relative addresses,
// srcset, lazy loaders, styles, script data), each once, at the largest
// size the page offers, that the quoted links did not already download.
#pragma once

#include <functional>
#include <unordered_set>
#include <vector>

#include "common/text.h"

struct PicturePassInput {
    // The page's source, and the page as its browser showed it (empty when
    // there was none).
    Text source;
    Text rendered;
    // The address the page came from after redirects: its relative links
    // are resolved against it (and its <base href>).
    Text pageAddress;
    // What the quoted links downloaded, and of that what they kept, as
    // CanonicalAddress gives them.
    std::unordered_set<Text> downloaded;
    std::unordered_set<Text> kept = {};
    // Leaves out an address the run would skip by its link filter.
    std::function<bool(const Text&)> filtered;
    // How long each page may take to parse; the pass skips a page that
    // takes longer.
    double parseSeconds = 10;
};

// The addresses to hand to the run, in page order (source first, then what
// only the rendered page names), each resolved with libcurl's URL parser:
// of each picture the largest size, none already downloaded, none twice,
// and none of a picture the quoted links kept at any size: the same
// picture is known by any of its sizes, or by an address whose path ends
// in the same last PictureTail segments (a resizer's copy of an original).
// An address that is a part of one before it would be taken for a repeat
// by the run's duplicate check, so it moves just before the first such.
std::vector<Text> PicturePassLinks(const PicturePassInput& input);

// The last three segments of the path of `address` ("D20B/production/
// a.jpg"), empty when it has fewer: the copies a picture service or a
// resizing proxy makes of a picture keep the original's path at their end.
Text PictureTail(const Text& address);

// `links` reordered so that none is a part of one before it, otherwise in
// their order: each that is goes just before the first that holds it.
std::vector<Text> OrderedForDuplicateCheck(const std::vector<Text>& links);
