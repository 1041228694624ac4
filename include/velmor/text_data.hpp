#pragma once

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "velmor/copy_bytes.hpp"
#include "velmor/force_inline.hpp"
#include "velmor/interrupt.hpp"
#include "velmor/pod_buffer.hpp"

namespace velmor {

// The texts of a STRING column, laid out as the columnar formats do: all bytes
// back to back in one buffer, and size() + 1 offsets into it (text i is bytes
// [offset(i), offset(i + 1))). Offsets are 64-bit, so a column may hold more
// than 4 GiB of text. A column costs two blocks whatever its row count, and a
// null row holds the empty text.
//
// Rows kept out of another column (a row filter) may instead refer to that
// column's bytes: a begin and an end offset per row into them, the block kept
// alive by shared ownership. A filter then writes 16 bytes per row instead of
// every kept byte. Such texts are read like any others; a copy, and any change,
// turns them back into the contiguous layout first.
class TextData {
public:
    class const_iterator {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = std::string_view;
        using difference_type = std::ptrdiff_t;
        using pointer = void;
        using reference = std::string_view;

        const_iterator() noexcept = default;
        const_iterator(const TextData* texts, std::uint64_t row) noexcept : texts_(texts), row_(row) {}
        std::string_view operator*() const noexcept { return (*texts_)[row_]; }
        const_iterator& operator++() noexcept {
            ++row_;
            return *this;
        }
        const_iterator operator++(int) noexcept { return {texts_, row_++}; }
        bool operator==(const const_iterator& o) const noexcept { return row_ == o.row_; }

    private:
        const TextData* texts_ = nullptr;
        std::uint64_t row_ = 0;
    };

    TextData() { offsets_.push_back(0); }
    // A copy is always contiguous, so that it may be changed in place.
    TextData(const TextData& other);
    TextData(TextData&& other) noexcept = default;
    TextData& operator=(const TextData& other) {
        if (this != &other) *this = TextData(other);
        return *this;
    }
    TextData& operator=(TextData&& other) noexcept = default;
    ~TextData() = default;
    // rows empty texts.
    explicit TextData(std::uint64_t rows);
    TextData(const std::vector<std::string>& texts);  // NOLINT: converting, as a list of texts is one
    TextData(std::initializer_list<std::string_view> texts);
    // rows texts of text_bytes bytes in all, at exact size, for a producer that
    // knows both: it writes offsets [1, rows] through mutable_offsets() and
    // every byte before anything reads the texts.
    static TextData uninitialized(std::uint64_t rows, std::uint64_t text_bytes);
    // rows_out texts referring to the bytes of src, which keeper keeps alive
    // (when src refers to another column's bytes itself, its keeper is kept
    // instead): rows(emit) calls emit(r) for each, in order, where r is a row
    // of src or kEmptyRow for the empty text.
    static constexpr std::uint64_t kEmptyRow = ~std::uint64_t{0};
    template <class Rows>
    static TextData shared_rows(const TextData& src, std::shared_ptr<const void> keeper, std::uint64_t rows_out,
                                Rows rows) {
        TextData out = sharing(src, std::move(keeper), rows_out);
        std::uint64_t* span = out.offsets_.data();
        std::uint64_t total = 0;
        rows([&](std::uint64_t r) {
            const std::uint64_t b = r == kEmptyRow ? 0 : src.begin_of(r);
            const std::uint64_t e = r == kEmptyRow ? 0 : src.end_of(r);
            span[0] = b;
            span[1] = e;
            span += 2;
            total += e - b;
        });
        out.text_bytes_ = total;
        return out;
    }
    // Whether rows_out rows taken out of src had better refer to its bytes:
    // texts long enough that 16 bytes of offsets per row are less to write
    // than the texts, and most of the block they keep alive still in use.
    static bool worth_sharing(const TextData& src, std::uint64_t rows_out) noexcept {
        const std::uint64_t n = src.size();
        return rows_out >= n - n / 4 && src.byte_size() >= 16 * n;
    }

    std::uint64_t size() const noexcept { return spans_ ? offsets_.size() / 2 : offsets_.size() - 1; }
    bool empty() const noexcept { return size() == 0; }
    std::string_view operator[](std::uint64_t row) const noexcept {
        const std::uint64_t* o = offsets_.data() + (row << spans_);
        return {base() + o[0], static_cast<std::size_t>(o[1] - o[0])};
    }
    const_iterator begin() const noexcept { return {this, 0}; }
    const_iterator end() const noexcept { return {this, size()}; }

    // Bulk readers: text r is bytes [begin_of(r), end_of(r)) of base(), where
    // block_size() bytes may be read.
    const char* base() const noexcept { return spans_ ? shared_base_ : bytes_.data(); }
    std::uint64_t begin_of(std::uint64_t row) const noexcept { return offsets_[row << spans_]; }
    std::uint64_t end_of(std::uint64_t row) const noexcept { return offsets_[(row << spans_) + 1]; }
    std::uint64_t block_size() const noexcept { return spans_ ? shared_size_ : offsets_.back(); }
    // The contiguous layout holds; offsets() and bytes() describe it only then.
    bool contiguous() const noexcept { return spans_ == 0; }

    // The whole contiguous layout, for bulk producers and consumers.
    const std::uint64_t* offsets() const noexcept { return offsets_.data(); }
    const char* bytes() const noexcept { return bytes_.data(); }
    char* mutable_bytes() noexcept {
        make_contiguous();
        return bytes_.data();
    }
    std::uint64_t* mutable_offsets() noexcept {
        make_contiguous();
        return offsets_.data();
    }
    // Bytes of text in all.
    std::uint64_t byte_size() const noexcept { return spans_ ? text_bytes_ : offsets_.back(); }

    VELMOR_FORCE_INLINE void push_back(std::string_view text) {
        make_contiguous();
        const std::size_t n = text.size();
        copy_bytes(bytes_.extend(n), text.data(), n);
        bytes_.commit(n);
        offsets_.push_back(bytes_.size());
    }
    void emplace_back() {
        make_contiguous();
        offsets_.push_back(bytes_.size());
    }
    void emplace_back(std::string_view text) { push_back(text); }
    void append_empty(std::uint64_t rows);
    // Rows [first, last) of other, in one copy of their bytes.
    void append_range(const TextData& other, std::uint64_t first, std::uint64_t last);
    // A text built in place: write up to n bytes at the pointer, then end_text
    // with the number written.
    char* begin_text(std::size_t n) {
        make_contiguous();
        return bytes_.extend(n);
    }
    void end_text(std::size_t written) {
        bytes_.commit(written);
        offsets_.push_back(bytes_.size());
    }

    // One text per text of src, none longer than its source: f(text, out)
    // writes the new text at out and returns its length. One pass, no growth.
    template <class F>
    static TextData map_shrinking(const TextData& src, F f) {
        TextData out;
        const std::uint64_t n = src.size();
        out.offsets_.resize_uninitialized(n + 1);
        out.bytes_.resize_uninitialized(src.byte_size());
        std::uint64_t* o = out.offsets_.data();
        char* d = out.bytes_.data();
        std::uint64_t at = 0;
        o[0] = 0;
        for_each_row_polled(n, [&](std::uint64_t r) {
            at += f(src[r], d + at);
            o[r + 1] = at;
        });
        out.bytes_.resize_uninitialized(at);
        return out;
    }

    void reserve(std::uint64_t rows, std::uint64_t text_bytes = 0) {
        make_contiguous();
        offsets_.reserve(rows + 1);
        if (text_bytes != 0) bytes_.reserve(text_bytes);
    }
    // Drops the bytes from n on and releases their room; for producers that
    // reserved an upper bound through uninitialized().
    void truncate_bytes(std::uint64_t n) {
        make_contiguous();
        bytes_.resize_uninitialized(n);
        bytes_.shrink_to_fit();
    }
    void shrink_to_fit() {
        offsets_.shrink_to_fit();
        bytes_.shrink_to_fit();
    }
    // Bytes reserved by the two buffers: offset capacity x 8 + byte capacity;
    // for texts referring to another column's bytes, offset capacity x 8 + all
    // that column reserved, which they keep alive.
    std::uint64_t reserved_bytes() const noexcept {
        return offsets_.capacity() * sizeof(std::uint64_t) + (spans_ ? shared_reserved_ : bytes_.capacity());
    }

    friend bool operator==(const TextData& a, const TextData& b) noexcept;

private:
    // A shared layout of rows spans on src's bytes, the spans left to fill.
    static TextData sharing(const TextData& src, std::shared_ptr<const void> keeper, std::uint64_t rows);

    void make_contiguous() {
        if (spans_ != 0) [[unlikely]]
            *this = TextData(*this);
    }

    // Contiguous: size() + 1 offsets into bytes_. Shared: a begin and an end
    // per row into shared_base_, a block of shared_size_ bytes that keeper_
    // keeps alive with the rest of its column (shared_reserved_ bytes in all);
    // bytes_ is empty then.
    PodBuffer<std::uint64_t> offsets_;
    PodBuffer<char> bytes_;
    std::shared_ptr<const void> keeper_;
    const char* shared_base_ = nullptr;
    std::uint64_t shared_size_ = 0;
    std::uint64_t shared_reserved_ = 0;
    std::uint64_t text_bytes_ = 0;
    unsigned spans_ = 0;  // 1 when shared: row r's offsets start at 2r
};

}  // namespace velmor
