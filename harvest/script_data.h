// Picture addresses in a page's script data: JSON in <script> elements,
// application/ld+json, and the strings of plain scripts.
#pragma once

#include <vector>

#include "harvest/renditions.h"

// The pictures `script` names, each as the set of sizes it lists. A string
// counts when it is an http(s), protocol-relative or root-relative address
// whose path ends in a picture's extension, or any such address under a
// key that names a picture ("image", "photo", "thumbnailUrl" …). Strings
// are unescaped as the script would (\/, \u002F …), and again when they
// still hold escapes, as JSON kept inside a string does; a string that
// holds JSON is read as script data in turn. Objects that give a width
// beside an address, and sit side by side in one list or object, are the
// sizes of one picture when their addresses differ only in the size (or
// the list is named "sizes", "renditions" …), and so are size objects of
// different widths side by side in one object, however unlike their
// addresses, and an object of addresses under a key ending in "Urls". An
// address known for a picture only by its extension, with
// no width beside it, is left out when its object, or the object around
// that, names the address of another page than `pageAddress`: it is the
// picture of a card for other content; so is any picture without a width
// in an object that links to another page under a key naming a link
// ("url", "eventUrl", "href" …), or in an object inside one. A template
// ("/$recipe/", "{width}") is no address.
//
// Pictures named inside what the data says of a person (under "author",
// "user", "owner", "person-profile-models" …: avatars, a profile's cover)
// are no pictures of the page; their addresses go to `ofPeople` instead.
struct ScriptData {
    std::vector<RenditionSet> pictures;
    std::vector<Text> ofPeople;
};
ScriptData ScriptPictures(const Text& script, const Text& pageAddress = Text());

// True when the path of `address` (query and fragment left off) ends in
// the extension of a picture format.
bool HasPictureExtension(const Text& address);
