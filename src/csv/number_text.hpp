#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "velmor/csv/csv_config.hpp"

namespace velmor {

// Separator settings that number recognition depends on.
struct NumberSyntax {
    char decimal = '.';
    std::optional<char> thousands;

    static NumberSyntax from(const CsvConfig& config) { return {config.decimal_separator, config.thousands_separator}; }
};

bool looks_numeric(std::string_view text, const NumberSyntax& syntax, bool allow_full_stop) noexcept;
bool is_valid_grouping(std::string_view text, char sep, char decimal) noexcept;
bool is_ambiguous_number(std::string_view text, const NumberSyntax& syntax) noexcept;

// Normalised number text, or nullopt when the token is an ambiguous number.
std::optional<std::string> normalize_number_text(std::string_view text, const NumberSyntax& syntax);

// Allocation-free form: out views either into text or into scratch. False when
// the result is absent.
bool normalize_number_view(std::string_view text, const NumberSyntax& syntax, std::string& scratch,
                           std::string_view& out);

// One optional leading '+', then an optional '-' and digits in the int64 range.
bool parse_int64_text(std::string_view text, std::int64_t& out) noexcept;

// "inf"/"+inf"/"-inf"/"nan" in any letter case, otherwise a strict decimal
// number (no hexadecimal, whole text, overflow fails, underflow gives zero).
bool parse_float64_text(std::string_view text, double& out) noexcept;

}  // namespace velmor
