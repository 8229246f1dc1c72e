// A response body held until it is read: blocks of a fixed size, filled in
// whatever pieces the data arrives and let go as they are read, so holding
// a body costs its size and one block however it was chunked.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>

namespace inetlayer {

class BodyBuffer {
public:
    void Append(const unsigned char* data, size_t size);
    // Copies up to `size` bytes out and lets go of what was read.
    size_t Read(unsigned char* out, size_t size);
    uint64_t Unread() const { return unread_; }
    void Clear();

private:
    static constexpr size_t kBlock = 64 * 1024;
    std::deque<std::unique_ptr<unsigned char[]>> blocks_;
    size_t readOffset_ = 0;   // into the first block
    size_t writeOffset_ = kBlock;  // into the last block; kBlock: full
    uint64_t unread_ = 0;
};

}  // namespace inetlayer
