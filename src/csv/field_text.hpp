#pragma once

#include <string>
#include <string_view>

namespace velmor {

// What decoding does with a byte that is not part of well-formed UTF-8, parsed
// once from the encoding_errors text: "strict" fails, "replace" gives U+FFFD,
// any other text drops the byte.
enum class Utf8Errors { Strict, Replace, Drop };

inline Utf8Errors utf8_errors(std::string_view encoding_errors) noexcept {
    if (encoding_errors == "strict") return Utf8Errors::Strict;
    return encoding_errors == "replace" ? Utf8Errors::Replace : Utf8Errors::Drop;
}

// Copy of text with every well-formed UTF-8 sequence kept and each offending
// byte handled by the policy.
std::string decode_utf8_field(std::string_view text, Utf8Errors errors);
inline std::string decode_utf8_field(std::string_view text, std::string_view encoding_errors) {
    return decode_utf8_field(text, utf8_errors(encoding_errors));
}

// True when the whole text is well-formed UTF-8 (ASCII runs are skipped 64
// bytes at a time, so this is also the cheap ASCII test).
bool is_valid_utf8(std::string_view text) noexcept;

// Fields cut from well-formed UTF-8 at an ASCII delimiter are well-formed; a
// delimiter byte of 0x80 and above can cut a character in two.
inline bool delimiter_keeps_utf8(char delimiter) noexcept { return static_cast<unsigned char>(delimiter) < 0x80; }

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
