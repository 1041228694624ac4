/*
 * Stores a column of texts in one of two layouts. The contiguous one has rows + 1 offsets into its
 * own bytes, each text running from one offset to the next; the other has two entries per row that
 * refer to another block, which keeper_ holds alive. Appending first calls make_contiguous, since
 * the appended offsets only make sense in the first layout.
 */
#include "velmor/text_data.hpp"

#include <cstring>

namespace velmor {

TextData::TextData(std::uint64_t rows) : TextData() { append_empty(rows); }

// Copying the shared layout packs the texts one after another into own storage, so the copy needs
// no keeper. text_bytes_ must be the sum of the row lengths, as it sizes the target.
TextData::TextData(const TextData& other) : offsets_(other.spans_ ? PodBuffer<std::uint64_t>() : other.offsets_),
                                            bytes_(other.bytes_) {
    if (!other.spans_) return;
    const std::uint64_t n = other.size();
    offsets_.resize_uninitialized(n + 1);
    bytes_.resize_uninitialized(other.text_bytes_);
    std::uint64_t* o = offsets_.data();
    char* d = bytes_.data();
    std::uint64_t at = 0;
    o[0] = 0;
    for (std::uint64_t r = 0; r < n; ++r) {
        const std::string_view t = other[r];
        copy_bytes(d + at, t.data(), t.size());
        at += t.size();
        o[r + 1] = at;
    }
}

TextData::TextData(const std::vector<std::string>& texts) : TextData() {
    offsets_.reserve(texts.size() + 1);
    for (const auto& t : texts) push_back(t);
}

TextData::TextData(std::initializer_list<std::string_view> texts) : TextData() {
    for (auto t : texts) push_back(t);
}

TextData TextData::uninitialized(std::uint64_t rows, std::uint64_t text_bytes) {
    TextData out;
    out.offsets_.resize_uninitialized(rows + 1);
    out.bytes_.resize_uninitialized(text_bytes);
    return out;
}

// Leaves both entries of each row unset for the caller to fill. A source that itself shares passes
// on its own keeper, because the bytes belong to that block and not to src.
TextData TextData::sharing(const TextData& src, std::shared_ptr<const void> keeper, std::uint64_t rows) {
    TextData out;
    out.offsets_.resize_uninitialized(2 * rows);
    out.spans_ = 1;
    if (src.spans_) {
        out.keeper_ = src.keeper_;
        out.shared_reserved_ = src.shared_reserved_;
    } else {
        out.keeper_ = std::move(keeper);
        out.shared_reserved_ = src.reserved_bytes();
    }
    out.shared_base_ = src.base();
    out.shared_size_ = src.block_size();
    return out;
}

void TextData::append_empty(std::uint64_t rows) {
    make_contiguous();
    const std::uint64_t at = bytes_.size();
    std::uint64_t* out = offsets_.extend(rows);
    for (std::uint64_t i = 0; i < rows; ++i) out[i] = at;
    offsets_.commit(rows);
}

void TextData::append_range(const TextData& other, std::uint64_t first, std::uint64_t last) {
    if (first >= last) return;
    make_contiguous();
    if (!other.contiguous()) {
        for (std::uint64_t r = first; r < last; ++r) push_back(other[r]);
        return;
    }
    const std::uint64_t from = other.offsets_[first];
    const std::uint64_t base = bytes_.size();
    bytes_.append(other.bytes_.data() + from, other.offsets_[last] - from);
    // Offsets move from the source's base to ours; 64-bit all the way.
    std::uint64_t* out = offsets_.extend(last - first);
    const std::uint64_t* in = other.offsets_.data() + first + 1;
    // With from 10 and base 4, a source offset of 15 becomes 9.
    for (std::uint64_t i = 0; i < last - first; ++i) out[i] = in[i] - from + base;
    offsets_.commit(last - first);
}

bool operator==(const TextData& a, const TextData& b) noexcept {
    if (a.size() != b.size()) return false;
    for (std::uint64_t r = 0; r < a.size(); ++r)
        if (a[r] != b[r]) return false;
    return true;
}

}  // namespace velmor
