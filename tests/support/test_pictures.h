// Picture-like bodies for the run tests.
#pragma once

#include <cstddef>

#include "common/text.h"

namespace runcheck {

// A JPEG-like picture: the usual JFIF header, whose zero byte comes early,
// then an address (as pictures carry in their metadata) and bytes that
// depend on `seed`, so that pictures of different seeds differ.
inline Bytes Picture(size_t size, unsigned char seed = 1) {
    Bytes b = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 'J', 'F', 'I', 'F', 0x00};
    for (char c : Text("http://ns.adobe.com/xap/1.0/")) b.push_back(static_cast<unsigned char>(c));
    for (size_t i = 0; b.size() < size; ++i) b.push_back(static_cast<unsigned char>(i * 31 + seed));
    b.resize(size);
    return b;
}

// The same picture as a text, for servers that serve texts.
inline Text PictureText(size_t size, unsigned char seed = 1) {
    const Bytes b = Picture(size, seed);
    return Text(b.begin(), b.end());
}

// A PNG-like file: the signature, whose zero bytes come early.
inline Bytes Png(size_t size) {
    Bytes b = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R'};
    for (size_t i = 0; b.size() < size; ++i) b.push_back(static_cast<unsigned char>(i * 7 + 3));
    return b;
}

}  // namespace runcheck
