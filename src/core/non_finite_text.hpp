#pragma once

#include <cmath>
#include <cstring>
#include <string_view>

namespace velmor {

// The spellings of printf's "%f" and "%g" under the classic locale: "nan",
// "-nan", "inf", "-inf". std::to_chars differs in the sign of a NaN, so every
// writer of a double takes these from here.
inline char* write_non_finite(char* out, double value) noexcept {
    const std::string_view text = std::isnan(value) ? (std::signbit(value) ? "-nan" : "nan") : (value < 0 ? "-inf" : "inf");
    std::memcpy(out, text.data(), text.size());
    return out + text.size();
}

}  // namespace velmor
