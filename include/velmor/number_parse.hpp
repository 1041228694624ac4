#pragma once

#include <cstdint>
#include <string_view>

namespace velmor {

// The whole text is an optional '-' followed by one or more ASCII digits whose
// value fits a signed 64-bit integer (leading zeros allowed).
bool parse_int64_digits(std::string_view text, std::int64_t& out) noexcept;

// The whole text is a decimal floating-point number under the classic locale:
// optional sign, digits with an optional fraction ("5.", "5.25") or a point
// followed by digits (".5"), then an optional exponent (e/E, optional sign,
// digits). No whitespace, no grouping, no hexadecimal, no inf/nan words.
// The value is correctly rounded; a magnitude beyond the double range fails,
// a value below the smallest subnormal becomes zero.
bool parse_decimal_double(std::string_view text, double& out) noexcept;

}  // namespace velmor
