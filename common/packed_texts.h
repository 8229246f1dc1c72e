// Many texts kept end to end in one buffer and read back as views. A page
// of a million links gives a million candidates: a string each costs some
// 50 bytes more than its text, here each costs 8.
#pragma once

#include <string_view>
#include <vector>

#include "common/text.h"

class PackedTexts {
public:
    PackedTexts() = default;
    // The texts of `texts`, in order.
    explicit PackedTexts(const std::vector<Text>& texts);

    // Room for `count` more texts of `bytes` in all, so that appending them
    // moves nothing.
    void Reserve(size_t bytes, size_t count);
    void Append(std::string_view text);
    // Valid until the next Append.
    std::string_view operator[](size_t i) const;
    // Empties the list and gives back its memory.
    void Release();
    size_t size() const { return ends_.size(); }
    // The bytes of all the texts.
    size_t bytes() const { return bytes_.size(); }
    bool empty() const { return ends_.empty(); }

private:
    Text bytes_;
    std::vector<size_t> ends_;  // where each text ends in `bytes_`
};
