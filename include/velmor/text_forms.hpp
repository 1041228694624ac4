#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace velmor {

// The writers put the text at out, which must have room for the stated
// maximum, and return the end; they allocate nothing.

// Decimal digits with a leading '-' for negatives. The room, sign and 19
// digits, also takes the slack of the writer's 8-byte block stores.
inline constexpr std::size_t kInt64TextMax = 20;
char* write_int64_text(char* out, std::int64_t value) noexcept;
std::string int64_to_text(std::int64_t value);
void append_int64_text(std::string& out, std::int64_t value);

// printf "%f" under the classic locale: fixed, six decimals; "nan", "-nan", "inf", "-inf".
// The largest double needs 309 integral digits plus sign, point and six decimals.
inline constexpr std::size_t kFixedTextMax = 320;
char* write_double_fixed_text(char* out, double value) noexcept;
std::string double_to_fixed_text(double value);
void append_double_fixed_text(std::string& out, double value);

// printf "%.17g" under the classic locale: "0.10000000000000001", "1e+20",
// "-0"; "nan", "-nan", "inf", "-inf". Values from about 1e-11 to below 1e17 are
// rounded to 17 digits in exact integer arithmetic, the rest by std::to_chars.
// The room covers sign, 17 digits, point, "e-308" and the slack of the
// fixed-size block copies.
inline constexpr std::size_t kG17TextMax = 48;
char* write_double_g17_text(char* out, double value) noexcept;
std::string double_to_g17_text(double value);
void append_double_g17_text(std::string& out, double value);

inline std::string_view bool_to_text(bool value) noexcept { return value ? "true" : "false"; }

}  // namespace velmor
