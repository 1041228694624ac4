#include "velmor/ops/row_selection.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
#include <memory>
#include <stdexcept>

#include "pack_kept.hpp"
#include "velmor/bit_words.hpp"
#include "velmor/interrupt.hpp"

namespace velmor {

namespace {

template <class T>
ValueBuffer<T> gather(const ValueBuffer<T>& values, const std::vector<std::uint64_t>& rows) {
    ValueBuffer<T> out(rows.size());
    T* dst = out.data();
    const T* src = values.data();
    for (std::size_t i = 0; i < rows.size(); ++i) dst[i] = src[rows[i]];
    return out;
}

BoolData gather(const BoolData& values, const std::vector<std::uint64_t>& rows) { return values.gather(rows); }

// len bytes from src to dst, where room bytes may be read at src and written
// at dst. Short copies go in fixed 32-byte steps without a library call; what
// spills past len is overwritten by the next copy.
void copy_text_bytes(char* dst, const char* src, std::uint64_t len, std::uint64_t room) {
    if (len <= 256 && ((len + 31) & ~std::uint64_t{31}) <= room) [[likely]] {
        for (std::uint64_t k = 0; k < len; k += 32) {
            std::memcpy(dst + k, src + k, 16);
            std::memcpy(dst + k + 16, src + k + 16, 16);
        }
    } else if (len != 0) {
        std::memcpy(dst, src, len);
    }
}

// The rows of src that rows(emit) names, copied one by one into the contiguous layout.
template <class Rows>
TextData copied_texts(const TextData& src, std::uint64_t rows_out, Rows rows) {
    TextData out;
    out.reserve(rows_out, src.byte_size());
    rows([&](std::uint64_t r) { out.push_back(src[r]); });
    out.shrink_to_fit();
    return out;
}

// Most rows of long texts refer to the source's bytes (TextData::worth_sharing).
// Otherwise exact sizes first, then the texts copied straight into place: rows
// that follow each other in the source move as one run (one copy of their
// bytes, their offsets shifted by one difference), as the survivors of a
// filter do.
TextData gather(const TextData& values, std::shared_ptr<const void> keeper, const std::vector<std::uint64_t>& rows) {
    auto each_row = [&](auto emit) {
        for (auto r : rows) emit(r);
    };
    if (TextData::worth_sharing(values, rows.size())) return TextData::shared_rows(values, std::move(keeper), rows.size(), each_row);
    if (!values.contiguous()) return copied_texts(values, rows.size(), each_row);
    const std::uint64_t* off = values.offsets();
    const char* src = values.bytes();
    const std::uint64_t total = values.byte_size();
    std::uint64_t bytes = 0;
    for (auto r : rows) bytes += off[r + 1] - off[r];
    TextData out = TextData::uninitialized(rows.size(), bytes);
    std::uint64_t* o = out.mutable_offsets() + 1;
    char* dst = out.mutable_bytes();
    std::uint64_t at = 0;
    const std::size_t n = rows.size();
    for (std::size_t i = 0; i < n;) {
        std::size_t j = i + 1;
        while (j < n && rows[j] == rows[j - 1] + 1) ++j;
        const std::uint64_t from = off[rows[i]];
        const std::uint64_t len = off[rows[j - 1] + 1] - from;
        copy_text_bytes(dst + at, src + from, len, std::min(bytes - at, total - from));
        const std::uint64_t shift = at - from;  // wraps as unsigned; the sums come out right
        for (std::size_t k = i; k < j; ++k) *o++ = off[rows[k] + 1] + shift;
        at += len;
        i = j;
    }
    return out;
}

// Word by word: 8-byte values go eight rows per compress instruction where
// the processor allows; otherwise a word of kept rows is one block copy, and
// other words store every row and keep the kept ones.
template <class T>
ValueBuffer<T> keep_values(const ValueBuffer<T>& values, const std::vector<std::uint64_t>& keep, std::uint64_t kept) {
    ValueBuffer<T> out;
    if (kept == 0) return out;
    out.resize(kept);
    T* dst = out.data();
    T* const end = dst + kept;
    const T* src = values.data();
    std::uint64_t w = 0;
    if constexpr (sizeof(T) == 8) {
        char* packed = reinterpret_cast<char*>(dst);
        w = pack_kept::wide(src, keep.data(), keep.size(), packed, reinterpret_cast<const char*>(end));
        dst = reinterpret_cast<T*>(packed);
    }
    for (; w < keep.size(); ++w) {
        std::uint64_t bits = keep[w];
        const T* base = src + w * 64;
        if (bits == ~std::uint64_t{0}) {
            std::memcpy(dst, base, 64 * sizeof(T));
            dst += 64;
            continue;
        }
        if (dst + 64 <= end) {
            // Every row stored, the write position moved only past kept ones:
            // no branch and no chain of bit scans. With 64 kept rows still to
            // come the word is whole and the spill stays in room.
            for (unsigned i = 0; i < 64; ++i) {
                *dst = base[i];
                dst += (bits >> i) & 1;
            }
            continue;
        }
        for (; bits != 0; bits &= bits - 1) *dst++ = base[std::countr_zero(bits)];
    }
    return out;
}

BoolData keep_values(const BoolData& values, const std::vector<std::uint64_t>& keep, std::uint64_t kept) {
    return values.keep(keep.data(), kept);
}

// Most rows of long texts refer to the source's bytes (TextData::worth_sharing).
// Otherwise word by word over keep. Where kept rows come in runs (most rows
// kept, or a whole word), the rows of a run sit back to back in the source, so their
// bytes move in one copy and their offsets shift by one difference. Where runs
// are short, finding them costs more than it saves and rows move one by one.
// The output is never ahead of the source, so a copy has as much room in one
// as in the other. The bytes get room for all source bytes and the block is
// cut to size at the end.
TextData keep_values(const TextData& values, std::shared_ptr<const void> keeper, const std::vector<std::uint64_t>& keep,
                     std::uint64_t kept) {
    auto each_kept = [&](auto emit) {
        for (std::uint64_t w = 0; w < keep.size(); ++w)
            for (std::uint64_t b = keep[w]; b != 0; b &= b - 1) emit(w * 64 + static_cast<std::uint64_t>(std::countr_zero(b)));
    };
    if (TextData::worth_sharing(values, kept)) return TextData::shared_rows(values, std::move(keeper), kept, each_kept);
    if (!values.contiguous()) return copied_texts(values, kept, each_kept);
    const std::uint64_t* off = values.offsets();
    const char* src = values.bytes();
    const std::uint64_t total = values.byte_size();
    const bool long_runs = kept >= values.size() / 4 * 3;
    TextData out = TextData::uninitialized(kept, total);
    std::uint64_t* o = out.mutable_offsets() + 1;
    char* dst = out.mutable_bytes();
    std::uint64_t at = 0;
    for (std::uint64_t w = 0; w < keep.size(); ++w) {
        const std::uint64_t* row_off = off + w * 64;
        const std::uint64_t bits = keep[w];
        if (!long_runs && bits != ~std::uint64_t{0}) {
            for (std::uint64_t b = bits; b != 0; b &= b - 1) {
                const auto i = static_cast<unsigned>(std::countr_zero(b));
                const std::uint64_t from = row_off[i];
                const std::uint64_t len = row_off[i + 1] - from;
                copy_text_bytes(dst + at, src + from, len, total - from);
                at += len;
                *o++ = at;
            }
            continue;
        }
        bit_words::for_each_run(bits, [&](unsigned first, unsigned last) {
            const std::uint64_t from = row_off[first];
            const std::uint64_t len = row_off[last] - from;
            copy_text_bytes(dst + at, src + from, len, total - from);
            const std::uint64_t shift = at - from;  // wraps as unsigned; the sums come out right
            for (unsigned r = first; r < last; ++r) *o++ = row_off[r + 1] + shift;
            at += len;
        });
    }
    out.truncate_bytes(at);
    return out;
}

}  // namespace

Frame keep_rows(const Frame& frame, const std::vector<std::uint64_t>& keep) {
    const std::uint64_t n = frame.num_rows();
    std::uint64_t kept = 0;
    for (std::uint64_t w : keep) kept += static_cast<std::uint64_t>(std::popcount(w));
    std::vector<Column> out;
    out.reserve(frame.num_cols());
    for (const auto& c : frame.columns()) {
        if (kept == n) {
            out.push_back(c.clone());
            continue;
        }
        // A column's copy runs at memory speed: a poll per column is often enough.
        poll_interrupt();
        const ColumnData& data = c.data();
        if (c.size() != n) throw std::out_of_range("Column index out of range");
        NullMask new_mask = c.null_mask().keep(keep.data(), kept);
        ColumnData new_data = std::visit(
            [&](const auto& v) -> ColumnData {
                if constexpr (std::is_same_v<std::decay_t<decltype(v)>, std::monostate>) {
                    return std::monostate{};
                } else if constexpr (std::is_same_v<std::decay_t<decltype(v)>, TextData>) {
                    return keep_values(v, c.shared_data(), keep, kept);
                } else {
                    return keep_values(v, keep, kept);
                }
            },
            data);
        out.emplace_back(c.name(), c.dtype(), std::move(new_data), std::move(new_mask));
    }
    return Frame(std::move(out));
}

Frame take_rows(const Frame& frame, const std::vector<std::uint64_t>& rows) {
    std::vector<Column> out;
    out.reserve(frame.num_cols());
    // Every row in order (nothing dropped): the columns are shared, not copied.
    bool identity = rows.size() == frame.num_rows();
    for (std::size_t i = 0; identity && i < rows.size(); ++i) identity = rows[i] == i;
    if (identity) {
        for (const auto& c : frame.columns()) out.push_back(c.clone());
        return Frame(std::move(out));
    }
    std::uint64_t max_row = 0;
    for (auto r : rows) max_row = std::max(max_row, r);
    for (const auto& c : frame.columns()) {
        poll_interrupt();
        const ColumnData& data = c.data();
        const NullMask& mask = c.null_mask();
        if (!rows.empty() && max_row >= mask.size()) throw std::out_of_range("Column index out of range");
        NullMask new_mask = mask.gather(rows);
        ColumnData new_data = std::visit(
            [&](const auto& v) -> ColumnData {
                if constexpr (std::is_same_v<std::decay_t<decltype(v)>, std::monostate>) {
                    return std::monostate{};
                } else if constexpr (std::is_same_v<std::decay_t<decltype(v)>, TextData>) {
                    return gather(v, c.shared_data(), rows);
                } else {
                    return gather(v, rows);
                }
            },
            data);
        out.emplace_back(c.name(), c.dtype(), std::move(new_data), std::move(new_mask));
    }
    return Frame(std::move(out));
}

}  // namespace velmor
