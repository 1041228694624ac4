#pragma once

#include <cstdint>

#include "velmor/null_mask.hpp"

namespace velmor::masked_fill {

// The mask's rows of 8-byte values from src to dst (apart, dst uninitialised),
// with fill in place of every null row: one pass, a mask word (64 rows) at a
// time. Where the processor has AVX2, four rows per blend instruction, each
// value written once.
void copy8(const void* src, const NullMask& nulls, std::uint64_t fill, void* dst);

// copy8 as it runs on a processor without AVX2: each word's values copied as
// one block, then its null rows overwritten while they are in cache.
void copy8_portable(const void* src, const NullMask& nulls, std::uint64_t fill, void* dst);

}  // namespace velmor::masked_fill
