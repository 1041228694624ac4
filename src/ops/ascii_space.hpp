#pragma once

namespace velmor {

// Space, \t, \n, \v, \f and \r: what the text rules skip and strip_whitespace strips.
inline bool is_ascii_space(unsigned char c) noexcept {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

}  // namespace velmor
