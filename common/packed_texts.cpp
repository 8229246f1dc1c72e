/*
 * Appends each text to one byte buffer and records its end offset; a text spans from the previous
 * end to its own.
 */
#include "common/packed_texts.h"

PackedTexts::PackedTexts(const std::vector<Text>& texts) {
    size_t bytes = 0;
    for (const Text& t : texts) bytes += t.size();
    Reserve(bytes, texts.size());
    for (const Text& t : texts) Append(t);
}

void PackedTexts::Reserve(size_t bytes, size_t count) {
    bytes_.reserve(bytes_.size() + bytes);
    ends_.reserve(ends_.size() + count);
}

void PackedTexts::Append(std::string_view text) {
    bytes_.append(text);
    ends_.push_back(bytes_.size());
}

void PackedTexts::Release() {
    Text().swap(bytes_);
    std::vector<size_t>().swap(ends_);
}

std::string_view PackedTexts::operator[](size_t i) const {
    // For ends {3, 5} over "abcde", index 1 begins at 3 with length 2: "de".
    const size_t begin = i == 0 ? 0 : ends_[i - 1];
    return std::string_view(bytes_).substr(begin, ends_[i] - begin);
}
