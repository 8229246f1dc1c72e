#include "harvest/seen_urls.h"

#include <divsufsort.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

namespace {

const Text kUrlSeparator = " @#@ #@ #$ %$% $";
// Every link starts with it: only the places where the text spells it are
// indexed, a few bytes per link instead of four per character.
const Text kAnchor = "http";
// Blocks fall into size classes tailBytes × kGrowth^k; kGrowth blocks of
// one class are merged into one, so each byte is sorted again only once per
// class it climbs and at most kGrowth - 1 blocks of a class stand side by
// side. No block grows past kLargestBlock tails (4 MiB with the default
// tail): sorting a block takes four bytes per byte of it for a while, so a
// page's last merges would otherwise take four times its links' text.
constexpr size_t kGrowth = 8;
constexpr size_t kLargestBlock = 256;

int SizeClass(size_t bytes, size_t tailBytes) {
    int k = 0;
    for (size_t step = tailBytes * kGrowth; step <= bytes; step *= kGrowth) ++k;
    return k;
}

// Whether the character scan of Find reaches `at`. Every byte outside
// 0x80-0xBF starts a character; a continuation byte does unless one of the
// three bytes before it is a lead whose character takes it in (the nearest
// byte outside 0x80-0xBF is the only one that can).
bool IsCharStart(std::string_view text, size_t at) {
    if (!IsContinuation(text[at])) return true;
    for (size_t back = 1; back <= 3 && back <= at; ++back) {
        const size_t lead = at - back;
        if (IsContinuation(text[lead])) continue;
        const auto length = static_cast<size_t>(CharLen(text, static_cast<Pos>(lead)));
        return length != 0 && lead + length <= at;
    }
    return true;
}

// Where the last character starts when the end of the text cuts it off
// (always the last byte outside 0x80-0xBF, at most three bytes from the
// end), or npos.
size_t CutOffStart(std::string_view text) {
    for (size_t back = 1; back <= 4 && back <= text.size(); ++back) {
        const size_t at = text.size() - back;
        if (IsContinuation(text[at])) continue;
        return CharLen(text, static_cast<Pos>(at)) == 0 ? at : Text::npos;
    }
    return Text::npos;
}

}  // namespace

bool SeenUrlIndex::Contains(const Text& c) const {
    // Find finds nothing in the empty text, and the empty text anywhere else.
    if (text_.empty()) return false;
    if (c.empty()) return true;
    // Not a link: only the plain search knows.
    if (!c.starts_with(kAnchor)) return InStretch(0, text_.size(), c);
    for (const Block& block : blocks_)
        if (InBlock(block, c)) return true;
    // Left: matches that cross the end of a block, or reach into the
    // unindexed tail. Their stretches are searched directly, joined where
    // they overlap.
    const size_t reach = c.size() - 1;
    size_t from = 0;
    size_t to = 0;
    for (size_t i = 0; i <= blocks_.size(); ++i) {
        const bool tail = i == blocks_.size();
        const size_t edge = tail ? indexed_ : blocks_[i].end;
        if (edge >= text_.size()) break;
        const size_t start = edge - std::min(edge, reach);
        const size_t stop = tail ? text_.size() : std::min(text_.size(), edge + reach);
        if (start > to) {
            if (InStretch(from, to, c)) return true;
            from = start;
        }
        to = std::max(to, stop);
    }
    return InStretch(from, to, c);
}

void SeenUrlIndex::JoinedText::Free::operator()(char* p) const { std::free(p); }

void SeenUrlIndex::JoinedText::Swap(JoinedText& other) noexcept {
    std::swap(data_, other.data_);
    std::swap(size_, other.size_);
    std::swap(capacity_, other.capacity_);
}

void SeenUrlIndex::JoinedText::Append(std::string_view bytes) {
    if (bytes.size() > capacity_ - size_) {
        const size_t capacity = std::max({size_ + bytes.size(), 2 * capacity_, size_t{4096}});
        char* grown = static_cast<char*>(std::realloc(data_.get(), capacity));
        if (!grown) throw std::bad_alloc();
        (void)data_.release();
        data_.reset(grown);
        capacity_ = capacity;
    }
    if (!bytes.empty()) std::memcpy(data_.get() + size_, bytes.data(), bytes.size());
    size_ += bytes.size();
}

void SeenUrlIndex::Add(const Text& c) {
    text_.Append(kUrlSeparator);
    text_.Append(c);
    cutOff_ = CutOffStart(text_.view());
    if (text_.size() - indexed_ >= tailBytes_) IndexTail();
}

void SeenUrlIndex::clear() { *this = SeenUrlIndex(tailBytes_); }

// A match anywhere in text_ counts unless it starts where Find never tries:
// inside a character, or at a character the end of the text cuts off.
bool SeenUrlIndex::CountsAt(size_t at) const { return at != cutOff_ && IsCharStart(text_.view(), at); }

bool SeenUrlIndex::InBlock(const Block& block, const Text& c) const {
    const char* base = text_.data();
    // The block's text from `start` (relative to the block) compared with c.
    const auto order = [&](int32_t start) {
        const size_t at = block.begin + static_cast<size_t>(start);
        const size_t length = block.end - at;
        const int cmp = std::memcmp(base + at, c.data(), std::min(length, c.size()));
        if (cmp != 0) return cmp;
        return length < c.size() ? -1 : 0;
    };
    auto it = std::lower_bound(block.starts.begin(), block.starts.end(), c,
                               [&](int32_t start, const Text&) { return order(start) < 0; });
    // A match starts with the anchor, a whole character: never the cut-off one.
    return it != block.starts.end() && order(*it) == 0;
}

bool SeenUrlIndex::InStretch(size_t from, size_t to, const Text& c) const {
    const char* base = text_.data();
    while (to > from && to - from >= c.size()) {
        const void* hit = memmem(base + from, to - from, c.data(), c.size());
        if (!hit) return false;
        const size_t at = static_cast<size_t>(static_cast<const char*>(hit) - base);
        if (CountsAt(at)) return true;
        from = at + 1;
    }
    return false;
}

// Turns the tail into a block, first taking in the blocks before it that
// are of a smaller class, or kGrowth - 1 blocks of its own class.
void SeenUrlIndex::IndexTail() {
    const auto sizeClass = [this](size_t begin, size_t end) { return SizeClass(end - begin, tailBytes_); };
    size_t keep = blocks_.size();
    size_t begin = indexed_;
    for (;;) {
        const int k = sizeClass(begin, text_.size());
        if (keep > 0 && sizeClass(blocks_[keep - 1].begin, blocks_[keep - 1].end) < k) {
            begin = blocks_[--keep].begin;
            continue;
        }
        size_t same = 0;
        while (same < keep && sizeClass(blocks_[keep - 1 - same].begin, blocks_[keep - 1 - same].end) == k)
            ++same;
        if (same + 1 < kGrowth) break;
        keep -= same;
        begin = blocks_[keep].begin;
    }
    // Fewer of them when the merged block would be too large.
    while (keep < blocks_.size() && text_.size() - begin > tailBytes_ * kLargestBlock) {
        ++keep;
        begin = keep < blocks_.size() ? blocks_[keep].begin : indexed_;
    }
    blocks_.resize(keep);  // release the merged blocks' arrays before sorting
    blocks_.push_back(BuildBlock(begin, text_.size()));
    indexed_ = text_.size();
}

// The run's page is at most 256 MiB, so the text of its links stays far
// below the 2 GiB that the 32-bit sorting handles. All of the block's
// suffixes are sorted (in time that no text can make grow with the square
// of the block), and only the anchors' kept. An anchor that the block's
// end cuts is left to the search across the edge.
SeenUrlIndex::Block SeenUrlIndex::BuildBlock(size_t begin, size_t end) const {
    Block block;
    block.begin = begin;
    block.end = end;
    std::vector<int32_t> all(end - begin);
    divsufsort(reinterpret_cast<const sauchar_t*>(text_.data() + begin), all.data(),
               static_cast<saidx_t>(end - begin));
    std::erase_if(all, [&](int32_t start) {
        const size_t at = begin + static_cast<size_t>(start);
        return end - at < kAnchor.size() || text_.view().compare(at, kAnchor.size(), kAnchor) != 0;
    });
    block.starts.assign(all.begin(), all.end());
    return block;
}
