// The links a run has handled, and the duplicate check against them.
//
// The links are kept as one text: each added link appends the separator
// " @#@ #@ #$ %$% $" and the link. A link is a duplicate when Find would find
// it in that text (any part of it, across separators too, at a character
// start). Searching the whole text for every link grows with the square of
// the page, so the text is indexed for links, which all start with "http":
// its older part in blocks, each with a sparse suffix array of the places
// where "http" starts, merged as they grow up to some megabytes so that
// there are few of them; matches that cross a block edge and the newest,
// unindexed bytes are searched directly. Anything else that is looked for
// is searched for in the whole text.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "common/text.h"

class SeenUrlIndex {
public:
    // The newest bytes are searched directly until there are `tailBytes` of
    // them; then they become a block. Tests pass a small number.
    explicit SeenUrlIndex(size_t tailBytes = 16384) : tailBytes_(tailBytes) {}

    // What Find(text(), c) != -1 says; for a c that starts with "http", in
    // time that grows with c and the number of blocks rather than with the
    // text.
    bool Contains(const Text& c) const;
    // Appends the separator and c.
    void Add(const Text& c);
    std::string_view text() const { return text_.view(); }
    void clear();

private:
    // The joined text. It grows through realloc, which moves a large
    // block's pages instead of copying its bytes: a std::string would hold
    // its old and its new copy at once at every doubling.
    class JoinedText {
    public:
        JoinedText() = default;
        JoinedText(const JoinedText& other) { Append(other.view()); }
        JoinedText(JoinedText&& other) noexcept { Swap(other); }
        JoinedText& operator=(JoinedText other) noexcept {
            Swap(other);
            return *this;
        }
        void Append(std::string_view bytes);
        std::string_view view() const { return {data_.get(), size_}; }
        const char* data() const { return data_.get(); }
        size_t size() const { return size_; }
        bool empty() const { return size_ == 0; }

    private:
        struct Free {
            void operator()(char* p) const;
        };
        void Swap(JoinedText& other) noexcept;

        std::unique_ptr<char, Free> data_;
        size_t size_ = 0;
        size_t capacity_ = 0;
    };

    struct Block {
        size_t begin = 0;
        size_t end = 0;
        // Where "http" starts in the block, ordered by the text from each up
        // to the block's end.
        std::vector<int32_t> starts;
    };

    bool InBlock(const Block& block, const Text& c) const;
    bool InStretch(size_t from, size_t to, const Text& c) const;
    bool CountsAt(size_t at) const;
    void IndexTail();
    Block BuildBlock(size_t begin, size_t end) const;

    size_t tailBytes_;
    JoinedText text_;
    std::vector<Block> blocks_;  // in text order, covering text_[0, indexed_)
    size_t indexed_ = 0;
    // Where the text's last character starts when the end of the text cuts
    // it off (Find does not match there); npos otherwise.
    size_t cutOff_ = Text::npos;
};
