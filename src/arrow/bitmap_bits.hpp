#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <vector>

#include "velmor/arrow/c_abi.hpp"

#include "velmor/bit_words.hpp"

namespace velmor::arrow {

// Arrow bitmaps are bytes, bit i in bit i % 8 of byte i / 8: on a
// little-endian machine that is the layout of the 64-bit mask words, which
// are therefore handed out as bitmaps unchanged.
static_assert(std::endian::native == std::endian::little, "bitmaps are shared as little-endian words");

// Bits [start, start + count) of a bitmap into words_for(count) words at out,
// bits past count clear. The bitmap may end at its last byte that holds one of
// those bits (producers need not pad it): nothing past that is read.
inline void read_bits(const void* bitmap, std::uint64_t start, std::uint64_t count, std::uint64_t* out) noexcept {
    const auto* p = static_cast<const unsigned char*>(bitmap) + start / 8;
    const unsigned shift = start % 8;
    const std::uint64_t avail = (shift + count + 7) / 8;  // bytes from p that may be read
    const std::uint64_t words = bit_words::words_for(count);
    for (std::uint64_t w = 0; w < words; ++w) {
        const std::uint64_t at = 8 * w;
        std::uint64_t lo = 0;
        unsigned char hi = 0;
        if (avail - at >= 9) {
            std::memcpy(&lo, p + at, 8);
            hi = p[at + 8];
        } else {
            std::memcpy(&lo, p + at, avail - at >= 8 ? 8 : avail - at);
            if (avail - at > 8) hi = p[at + 8];
        }
        out[w] = shift == 0 ? lo : (lo >> shift) | (static_cast<std::uint64_t>(hi) << (64 - shift));
    }
    if (words != 0) out[words - 1] &= bit_words::tail_mask(count);
}

// ORs count bits of src (bits past count clear) into dst from bit pos on;
// dst holds words_for(pos + count) words at least.
inline void or_bits_at(std::uint64_t* dst, std::uint64_t pos, const std::uint64_t* src, std::uint64_t count) noexcept {
    const std::uint64_t first = pos / 64;
    const unsigned shift = pos % 64;
    const std::uint64_t words = bit_words::words_for(count);
    const std::uint64_t last = bit_words::words_for(pos + count);
    for (std::uint64_t w = 0; w < words; ++w) {
        dst[first + w] |= src[w] << shift;
        if (shift != 0 && first + w + 1 < last) dst[first + w + 1] |= src[w] >> (64 - shift);
    }
}

// Rows [start, start + count) of an array's validity as words, set where a
// row is null; empty when the array marks none.
inline std::vector<std::uint64_t> array_nulls(const ArrowArray& a, std::uint64_t start, std::uint64_t count) {
    std::vector<std::uint64_t> out;
    const void* validity = a.buffers != nullptr && a.n_buffers > 0 ? a.buffers[0] : nullptr;
    if (validity == nullptr || a.null_count == 0 || count == 0) return out;
    out.resize(bit_words::words_for(count));
    read_bits(validity, start, count, out.data());
    for (std::uint64_t& w : out) w = ~w;
    out.back() &= bit_words::tail_mask(count);
    return out;
}

}  // namespace velmor::arrow
