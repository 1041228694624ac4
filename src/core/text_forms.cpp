#include "velmor/text_forms.hpp"

#include <charconv>
#include <cmath>

namespace velmor {

namespace {

// std::to_chars never consults the locale and, with a precision, prints
// exactly what printf prints under the classic locale. Only the non-finite
// spellings differ in sign handling, so they are written here.
bool append_non_finite(std::string& out, double value) {
    if (std::isnan(value)) {
        out += std::signbit(value) ? "-nan" : "nan";
        return true;
    }
    if (std::isinf(value)) {
        out += value < 0 ? "-inf" : "inf";
        return true;
    }
    return false;
}

}  // namespace

void append_int64_text(std::string& out, std::int64_t value) {
    char buf[24];
    auto res = std::to_chars(buf, buf + sizeof buf, value);
    out.append(buf, res.ptr);
}

std::string int64_to_text(std::int64_t value) {
    std::string out;
    append_int64_text(out, value);
    return out;
}

void append_double_fixed_text(std::string& out, double value) {
    if (append_non_finite(out, value)) return;
    // The largest double needs 309 integral digits plus sign, point and 6 decimals.
    char buf[400];
    auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, 6);
    out.append(buf, res.ptr);
}

std::string double_to_fixed_text(double value) {
    std::string out;
    append_double_fixed_text(out, value);
    return out;
}

void append_double_g17_text(std::string& out, double value) {
    if (append_non_finite(out, value)) return;
    char buf[64];
    auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::general, 17);
    out.append(buf, res.ptr);
}

std::string double_to_g17_text(double value) {
    std::string out;
    append_double_g17_text(out, value);
    return out;
}

}  // namespace velmor
