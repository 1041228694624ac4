#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace velmor {

// Decimal digits with a leading '-' for negatives.
std::string int64_to_text(std::int64_t value);
void append_int64_text(std::string& out, std::int64_t value);

// printf "%f" under the classic locale: fixed, six decimals; "nan", "-nan", "inf", "-inf".
std::string double_to_fixed_text(double value);
void append_double_fixed_text(std::string& out, double value);

// printf "%.17g" under the classic locale.
std::string double_to_g17_text(double value);
void append_double_g17_text(std::string& out, double value);

inline std::string_view bool_to_text(bool value) noexcept { return value ? "true" : "false"; }

}  // namespace velmor
