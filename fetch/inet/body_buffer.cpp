/*
 * Append fills the last block and adds a new one whenever writeOffset_ reaches kBlock. Read drains
 * the front block and drops it once it is used up.
 */
#include "fetch/inet/body_buffer.h"

#include <algorithm>
#include <cstring>

namespace inetlayer {

void BodyBuffer::Append(const unsigned char* data, size_t size) {
    while (size > 0) {
        // After Clear, writeOffset_ is kBlock, so the first byte allocates. Appending 100 KiB then
        // fills one whole block and 36 KiB of a second.
        if (writeOffset_ == kBlock) {
            blocks_.push_back(std::make_unique_for_overwrite<unsigned char[]>(kBlock));
            writeOffset_ = 0;
        }
        const size_t count = std::min(size, kBlock - writeOffset_);
        std::memcpy(blocks_.back().get() + writeOffset_, data, count);
        writeOffset_ += count;
        unread_ += count;
        data += count;
        size -= count;
    }
}

size_t BodyBuffer::Read(unsigned char* out, size_t size) {
    size_t copied = 0;
    while (copied < size && unread_ > 0) {
        const size_t end = blocks_.size() == 1 ? writeOffset_ : kBlock;
        const size_t count = std::min(size - copied, end - readOffset_);
        std::memcpy(out + copied, blocks_.front().get() + readOffset_, count);
        copied += count;
        readOffset_ += count;
        unread_ -= count;
        // A partly filled sole block stays, so appends continue into it. Dropping the last block
        // resets writeOffset_, so the next Append allocates.
        if (readOffset_ == end && (blocks_.size() > 1 || end == kBlock)) {
            blocks_.pop_front();
            readOffset_ = 0;
            if (blocks_.empty()) writeOffset_ = kBlock;
        }
    }
    return copied;
}

void BodyBuffer::Clear() {
    blocks_.clear();
    readOffset_ = 0;
    writeOffset_ = kBlock;
    unread_ = 0;
}

}  // namespace inetlayer
