#pragma once

#include <string_view>

namespace velmor {

// What a reader does with a row of the wrong length, parsed once from the
// on_bad_lines text. UseRow exists for the schema scan only, where a policy
// other than the three words lets the row take part in inference.
enum class BadRowPolicy { Error, Warn, Skip, UseRow };

// "error", "warn" and "skip"; any other text is Skip for the readers that
// report bad rows, and UseRow for the schema scan.
inline BadRowPolicy bad_row_policy(std::string_view text, bool other_uses_row) noexcept {
    if (text == "error") return BadRowPolicy::Error;
    if (text == "warn") return BadRowPolicy::Warn;
    if (text == "skip") return BadRowPolicy::Skip;
    return other_uses_row ? BadRowPolicy::UseRow : BadRowPolicy::Skip;
}

// The row-length rule of the mode setting: "strict" makes every row of the
// wrong length bad; any other text pads short rows with empty fields.
enum class RowLengthRule { Strict, PadShort };

inline RowLengthRule row_length_rule(std::string_view mode) noexcept {
    return mode == "strict" ? RowLengthRule::Strict : RowLengthRule::PadShort;
}

}  // namespace velmor
