#pragma once

#include <string>
#include <string_view>

namespace velmor {

// Copy of text with every well-formed UTF-8 sequence kept; each offending byte
// fails ("strict"), becomes U+FFFD ("replace") or is dropped (anything else).
std::string decode_utf8_field(std::string_view text, std::string_view encoding_errors);

// True when the whole text is well-formed UTF-8 (ASCII runs are skipped 16
// bytes at a time, so this is also the cheap ASCII test).
bool is_valid_utf8(std::string_view text) noexcept;

// Text without leading and trailing ASCII whitespace (space, \t, \n, \v, \f, \r).
std::string_view trim_spaces(std::string_view text) noexcept;

inline bool is_csv_space(char c) noexcept {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

inline bool is_ascii_digit(char c) noexcept { return static_cast<unsigned char>(c - '0') < 10; }

inline char ascii_lower(char c) noexcept { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

// Byte-wise equality after ASCII lower-casing of text (word must be lower case).
bool equals_lower(std::string_view text, std::string_view word) noexcept;

}  // namespace velmor
