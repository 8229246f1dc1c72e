// The pictures an HTML page names, read from the document tree an HTML5
// parser builds of it, as a browser would read them.
#pragma once

#include <vector>

#include "harvest/renditions.h"

inline constexpr double kParseSeconds = 10;
// The parser's tree takes 10 to 50 bytes for each byte of a page: a longer
// page is read up to here (8 times a large photo page), and a page whose
// tree would take more than kMostParserBytes is read again, a half as long
// each time, until it fits.
inline constexpr size_t kMostBytesParsed = 8 * 1024 * 1024;
inline constexpr size_t kMostParserBytes = 192 * 1024 * 1024;

struct PageReferences {
    Text baseHref;  // the first <base href>, as written; empty when none
    // Each picture the page names with the sizes it offers, in document
    // order; addresses as written (entities decoded), not yet resolved.
    std::vector<RenditionSet> pictures;
    // The addresses of the pictures the markup shows inside aside, nav or
    // footer elements, or as furniture (left out of `pictures`), and of
    // those it shows anywhere else, as written.
    std::vector<Text> aside;
    std::vector<Text> shown;
    // The addresses script data names as a person's pictures (avatars,
    // covers of profiles): aside wherever the markup shows them.
    std::vector<Text> ofPeople;
    // Where the page marks its main content (<main>), what its body shows
    // outside it (rails, teasers, banners) counts as aside as well.
};

// Reads `html`:
// - img: src, srcset, sizes and the lazy loaders' attributes (data-src,
//   data-srcset, data-original, data-lazy-src …) are one picture;
// - picture: every source's srcset and its img are one picture;
// - a link whose target is a picture's path is one picture with the img
//   (or picture) inside it, the target promising the largest size;
// - video poster; meta og:image and twitter:image; link rel=image_src, and
//   a preload of an image with its imagesrcset;
// - url(…) in style attributes and <style> elements, unless it names a
//   font, style sheet or script;
// - script data (harvest/script_data.h), and the markup a <noscript> holds.
// Left out, into `aside`: what aside, nav and footer elements hold, and
// elements of their landmark roles or named "sidebar"; an img the page
// shows as furniture (ShownAsFurniture of its width and height, or an alt
// text calling it a logo or an icon), with the <picture> it is in.
// Only the first kMostBytesParsed bytes of `html` are read, fewer when its
// tree would take too much memory. A page the
// parser has not read within `parseSeconds` (pages nested tens of
// thousands of elements deep take minutes) names nothing.
PageReferences PictureReferences(const Text& html, double parseSeconds = kParseSeconds,
                                 const Text& pageAddress = Text());
