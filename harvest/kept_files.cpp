/*
 * Groups kept files by size and hashes one only when a new file of equal size arrives, caching
 * each digest; lastDigest_ carries the new file's digest from HasSameContent to the following Add.
 */
#include "harvest/kept_files.h"

#include "harvest/md5.h"

namespace fs = std::filesystem;

bool KeptFiles::HasSameContent(const fs::path& file, std::uint64_t size) {
    lastDigest_.reset();
    const auto sameSize = bySize_.find(size);
    if (sameSize == bySize_.end()) return false;
    lastDigest_ = Md5HexOfFile(file);
    if (!lastDigest_) return false;
    for (Kept& kept : sameSize->second) {
        // A kept file that can no longer be read compares equal to nothing.
        if (!kept.digest) kept.digest = Md5HexOfFile(kept.path);
        if (kept.digest == lastDigest_) return true;
    }
    return false;
}

void KeptFiles::Add(const fs::path& file, std::uint64_t size) {
    bySize_[size].push_back(Kept{file, lastDigest_});
    lastDigest_.reset();
}
