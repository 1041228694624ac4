#pragma once

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "velmor/copy_bytes.hpp"
#include "velmor/pod_buffer.hpp"

namespace velmor {

// The texts of a STRING column, laid out as the columnar formats do: all bytes
// back to back in one buffer, and size() + 1 offsets into it (text i is bytes
// [offset(i), offset(i + 1))). Offsets are 64-bit, so a column may hold more
// than 4 GiB of text. A column costs two blocks whatever its row count, and a
// null row holds the empty text.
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
    // rows empty texts.
    explicit TextData(std::uint64_t rows);
    TextData(const std::vector<std::string>& texts);  // NOLINT: converting, as a list of texts is one
    TextData(std::initializer_list<std::string_view> texts);
    // rows texts of text_bytes bytes in all, at exact size, for a producer that
    // knows both: it writes offsets [1, rows] through mutable_offsets() and
    // every byte before anything reads the texts.
    static TextData uninitialized(std::uint64_t rows, std::uint64_t text_bytes);

    std::uint64_t size() const noexcept { return offsets_.size() - 1; }
    bool empty() const noexcept { return size() == 0; }
    std::string_view operator[](std::uint64_t row) const noexcept {
        return {bytes_.data() + offsets_[row], static_cast<std::size_t>(offsets_[row + 1] - offsets_[row])};
    }
    const_iterator begin() const noexcept { return {this, 0}; }
    const_iterator end() const noexcept { return {this, size()}; }

    // The whole layout, for bulk producers and consumers.
    const std::uint64_t* offsets() const noexcept { return offsets_.data(); }
    const char* bytes() const noexcept { return bytes_.data(); }
    char* mutable_bytes() noexcept { return bytes_.data(); }
    std::uint64_t* mutable_offsets() noexcept { return offsets_.data(); }
    std::uint64_t byte_size() const noexcept { return offsets_.back(); }

    void push_back(std::string_view text) {
        const std::size_t n = text.size();
        copy_bytes(bytes_.extend(n), text.data(), n);
        bytes_.commit(n);
        offsets_.push_back(bytes_.size());
    }
    void emplace_back() { offsets_.push_back(bytes_.size()); }
    void emplace_back(std::string_view text) { push_back(text); }
    void append_empty(std::uint64_t rows);
    // Rows [first, last) of other, in one copy of their bytes.
    void append_range(const TextData& other, std::uint64_t first, std::uint64_t last);
    // A text built in place: write up to n bytes at the pointer, then end_text
    // with the number written.
    char* begin_text(std::size_t n) { return bytes_.extend(n); }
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
        const std::uint64_t* so = src.offsets();
        const char* sb = src.bytes();
        std::uint64_t at = 0;
        o[0] = 0;
        for (std::uint64_t r = 0; r < n; ++r) {
            at += f(std::string_view(sb + so[r], static_cast<std::size_t>(so[r + 1] - so[r])), d + at);
            o[r + 1] = at;
        }
        out.bytes_.resize_uninitialized(at);
        return out;
    }

    void reserve(std::uint64_t rows, std::uint64_t text_bytes = 0) {
        offsets_.reserve(rows + 1);
        if (text_bytes != 0) bytes_.reserve(text_bytes);
    }
    // Drops the bytes from n on and releases their room; for producers that
    // reserved an upper bound through uninitialized().
    void truncate_bytes(std::uint64_t n) {
        bytes_.resize_uninitialized(n);
        bytes_.shrink_to_fit();
    }
    void shrink_to_fit() {
        offsets_.shrink_to_fit();
        bytes_.shrink_to_fit();
    }
    // Bytes reserved by the two buffers: offset capacity x 8 + byte capacity.
    std::uint64_t reserved_bytes() const noexcept {
        return offsets_.capacity() * sizeof(std::uint64_t) + bytes_.capacity();
    }

    friend bool operator==(const TextData& a, const TextData& b) noexcept;

private:
    PodBuffer<std::uint64_t> offsets_;
    PodBuffer<char> bytes_;
};

}  // namespace velmor
