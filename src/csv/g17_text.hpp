#pragma once

#include <cstddef>

namespace velmor {

// Room write_g17 may need: sign, 17 digits, point, "e-308", and the slack of
// its fixed-size block copies.
inline constexpr std::size_t kG17MaxChars = 48;

// Writes value as printf's "%.17g" does ("nan", "inf", "-0", 0.10000000000000001,
// 1e+20) and returns the end. Values from 1e-11 to below 1e17 are rounded to
// 17 digits in exact integer arithmetic; the rest go through the general
// formatter.
char* write_g17(char* out, double value) noexcept;

}  // namespace velmor
