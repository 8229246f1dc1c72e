// The files a run has kept, for the same-content test. Files of different
// sizes cannot have equal content, so a digest is computed only when a new
// file meets a kept one of its size: the answers are those of hashing every
// file, at a fraction of the work.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <vector>

#include "common/text.h"

class KeptFiles {
public:
    // True when a kept file has the content of `file`, which is `size` bytes.
    bool HasSameContent(const std::filesystem::path& file, std::uint64_t size);
    // Adds the file HasSameContent was last asked about, now kept as `file`;
    // its digest, when that was computed, is kept with it.
    void Add(const std::filesystem::path& file, std::uint64_t size);
    bool empty() const { return bySize_.empty(); }

private:
    struct Kept {
        std::filesystem::path path;
        std::optional<Text> digest;  // computed when first needed
    };
    std::map<std::uint64_t, std::vector<Kept>> bySize_;
    // The digest HasSameContent computed last, if it computed one.
    std::optional<Text> lastDigest_;
};
