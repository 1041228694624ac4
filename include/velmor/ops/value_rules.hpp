#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace velmor {

// The rules by which cast_types and fill_nulls read a value of a column type
// from text, and by which a double stands for an int64.

// Strict text to double: exactly "nan", "inf", "+inf", "-inf" in any letter
// case, otherwise a decimal number after optional leading whitespace and
// nothing after it. Overflow fails.
bool parse_double_text(std::string_view text, double& out);

// Bytes parse_double_text_padded may read from its start: a sign and 8 bytes.
inline constexpr std::size_t kDecimalReadAhead = 9;

// parse_double_text of the len bytes at p, where p[0, kDecimalReadAhead) may be
// read even past the text (it lies inside a larger buffer): a decimal of up to
// 8 digits and point bytes is read as one word, anything else goes through
// parse_double_text.
bool parse_double_text_padded(const char* p, std::size_t len, double& out);

// v as int64 when finite, integral and in [-2^63, 2^63); otherwise
// invalid_argument "{label} must be a finite integral value within int64 range."
std::int64_t exact_double_to_int64(const std::string& label, double v);

// Integer text rule: leading whitespace skipped, one '+' skipped, then the
// whole rest an optional '-' and digits within int64 range.
bool parse_integer_text_rule(std::string_view text, std::int64_t& out);

// Bytes parse_integer_text_padded may read from its start: a sign and 16 digits.
inline constexpr std::size_t kIntegerReadAhead = 17;

// The integer text rule for the len bytes at p, where p[0, kIntegerReadAhead)
// may be read even past the text (it lies inside a larger buffer): plain digit
// runs are read eight bytes at a time, anything else goes through the rule above.
bool parse_integer_text_padded(const char* p, std::size_t len, std::int64_t& out);

// Boolean token rule: ASCII-lower-cased text "true"/"1" or "false"/"0", no trimming.
bool parse_bool_token_rule(std::string_view text, bool& out);

}  // namespace velmor
