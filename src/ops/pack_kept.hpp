#pragma once

#include <cstdint>

namespace velmor::pack_kept {

// The 8-byte values of the rows a filter keeps, packed in order: row r of
// src is kept when bit r % 64 of keep[r / 64] is set. Words are packed from
// the first while a whole word's room (64 values) is left before end, with
// eight rows per compress instruction where the processor has AVX-512.
// Returns the number of words packed, 0 without AVX-512, and advances out
// past the values written; the caller packs the rest.
std::uint64_t wide(const void* src, const std::uint64_t* keep, std::uint64_t n_words, char*& out,
                   const char* end) noexcept;

}  // namespace velmor::pack_kept
