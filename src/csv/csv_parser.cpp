#include "csv_parser.hpp"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cstring>
#include <stdexcept>

#include "byte_scan.hpp"
#include "field_text.hpp"
#include "header.hpp"
#include "velmor/number_parse.hpp"

namespace velmor {

namespace {

// One '+' or '-' (optional) followed by one or more digits, nothing else.
bool is_signed_digits(std::string_view n) noexcept {
    std::size_t i = (!n.empty() && (n[0] == '+' || n[0] == '-')) ? 1 : 0;
    if (i == n.size()) return false;
    for (; i < n.size(); ++i)
        if (!is_ascii_digit(n[i])) return false;
    return true;
}

bool is_bool_word(std::string_view t, bool& value) noexcept {
    if (t.size() == 4 && equals_lower(t, "true")) {
        value = true;
        return true;
    }
    if (t.size() == 5 && equals_lower(t, "false")) {
        value = false;
        return true;
    }
    return false;
}

bool is_float_word(std::string_view n) noexcept {
    return n.size() >= 3 && n.size() <= 4 &&
           (equals_lower(n, "inf") || equals_lower(n, "nan") || equals_lower(n, "+inf") || equals_lower(n, "-inf"));
}

// Decimal-number shape with '.' as the only separator: optional sign, digits,
// optional fraction, optional short exponent, whole text. int_digits and
// exponent let callers rule out overflow. False for anything else.
bool plain_number_shape(std::string_view s, std::size_t& int_digits, bool& integral, int& exponent) noexcept {
    const std::size_t n = s.size();
    std::size_t i = (n != 0 && (s[0] == '+' || s[0] == '-')) ? 1 : 0;
    const std::size_t d1_begin = i;
    while (i < n && is_ascii_digit(s[i])) ++i;
    int_digits = i - d1_begin;
    integral = i == n;
    if (integral) return int_digits != 0;
    std::size_t frac_digits = 0;
    if (s[i] == '.') {
        ++i;
        while (i < n && is_ascii_digit(s[i])) ++i, ++frac_digits;
    }
    if (int_digits + frac_digits == 0) return false;
    exponent = 0;
    if (i < n && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        if (i < n && (s[i] == '+' || s[i] == '-')) ++i;
        std::size_t exp_digits = 0;
        while (i < n && is_ascii_digit(s[i]) && exp_digits < 4) exponent = exponent * 10 + (s[i++] - '0'), ++exp_digits;
        if (exp_digits == 0) return false;
    }
    return i == n;
}

constexpr double kExactPowersOfTen[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                       1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// Decimal text whose significand fits 53 bits and whose power of ten is exact
// (|e| <= 22): one IEEE multiplication or division rounds it correctly. False
// for every other text, including ones it could not decide.
bool exact_small_decimal(std::string_view s, double& out) noexcept {
    const std::size_t n = s.size();
    std::size_t i = 0;
    bool negative = false;
    if (i < n && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
    std::uint64_t m = 0;
    int significant = 0;
    int exp10 = 0;
    std::size_t digits = 0;
    for (; i < n && is_ascii_digit(s[i]); ++i, ++digits) {
        const auto d = static_cast<std::uint64_t>(s[i] - '0');
        if (m == 0 && d == 0) continue;
        if (++significant > 19) return false;
        m = m * 10 + d;
    }
    if (i < n && s[i] == '.') {
        for (++i; i < n && is_ascii_digit(s[i]); ++i, ++digits) {
            const auto d = static_cast<std::uint64_t>(s[i] - '0');
            --exp10;
            if (m == 0 && d == 0) continue;
            if (++significant > 19) return false;
            m = m * 10 + d;
        }
    }
    if (digits == 0) return false;
    if (i < n && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        bool exp_negative = false;
        if (i < n && (s[i] == '+' || s[i] == '-')) exp_negative = s[i++] == '-';
        int e = 0;
        std::size_t exp_digits = 0;
        for (; i < n && is_ascii_digit(s[i]); ++i) {
            if (++exp_digits > 4) return false;
            e = e * 10 + (s[i] - '0');
        }
        if (exp_digits == 0) return false;
        exp10 += exp_negative ? -e : e;
    }
    if (i != n) return false;
    double v = 0;
    if (m != 0) {
        if (m > (std::uint64_t{1} << 53) || exp10 > 22 || exp10 < -22) return false;
        v = static_cast<double>(m);
        v = exp10 >= 0 ? v * kExactPowersOfTen[exp10] : v / kExactPowersOfTen[-exp10];
    }
    out = negative ? -v : v;
    return true;
}

// Eight ASCII digits at p, as their value: all eight are checked, then
// combined pairwise (two, four, eight digits at a time). Little-endian only.
bool eight_digits(const char* p, std::uint32_t& out) noexcept {
    if constexpr (std::endian::native != std::endian::little) {
        return false;
    } else {
        std::uint64_t w = 0;
        std::memcpy(&w, p, 8);
        if ((w & 0xF0F0F0F0F0F0F0F0ULL) != 0x3030303030303030ULL ||
            ((w + 0x0606060606060606ULL) & 0xF0F0F0F0F0F0F0F0ULL) != 0x3030303030303030ULL) {
            return false;
        }
        w -= 0x3030303030303030ULL;
        w = (w * 10 + (w >> 8)) & 0x00FF00FF00FF00FFULL;
        w = (w * 100 + (w >> 16)) & 0x0000FFFF0000FFFFULL;
        w = (w * 10000 + (w >> 32)) & 0xFFFFFFFFULL;
        out = static_cast<std::uint32_t>(w);
        return true;
    }
}

enum class FractionResult { Exact, Inexact, Undecided };

// The rest of a decimal whose integer digits (int_digits of them, value m)
// were read up to the '.': fraction digits from i, then an optional short
// exponent, to the end of s. Exact when the whole significand fits 53 bits
// and the power of ten is exact, as exact_small_decimal would decide; Inexact
// when the shape is plain but the value needs full rounding; Undecided for
// every other text (the general rules take it from there). written_exponent
// is the magnitude of the exponent as written (0 when none).
FractionResult exact_fraction(std::string_view s, std::size_t i, std::uint64_t m, std::size_t int_digits,
                              bool negative, double& out, int& written_exponent) noexcept {
    const std::size_t n = s.size();
    const std::size_t frac_begin = i;
    for (std::uint32_t eight = 0; n - i >= 8 && int_digits + (i - frac_begin) <= 11 && eight_digits(s.data() + i, eight);
         i += 8)
        m = m * 100000000 + eight;
    for (; i < n && is_ascii_digit(s[i]); ++i) {
        if (int_digits + (i - frac_begin) >= 19) return FractionResult::Undecided;
        m = m * 10 + static_cast<std::uint64_t>(s[i] - '0');
    }
    const std::size_t digits = int_digits + (i - frac_begin);
    if (digits == 0) return FractionResult::Undecided;
    int exp10 = -static_cast<int>(i - frac_begin);
    if (i < n) {
        if (s[i] != 'e' && s[i] != 'E') return FractionResult::Undecided;
        ++i;
        bool exp_negative = false;
        if (i < n && (s[i] == '+' || s[i] == '-')) exp_negative = s[i++] == '-';
        const std::size_t exp_begin = i;
        int e = 0;
        for (; i < n && i - exp_begin < 4 && is_ascii_digit(s[i]); ++i) e = e * 10 + (s[i] - '0');
        if (i != n || i == exp_begin) return FractionResult::Undecided;
        exp10 += exp_negative ? -e : e;
        written_exponent = e;
    }
    if (m == 0) {
        out = negative ? -0.0 : 0.0;
        return FractionResult::Exact;
    }
    if (m > (std::uint64_t{1} << 53) || exp10 > 22 || exp10 < -22) return FractionResult::Inexact;
    const double v = static_cast<double>(m);
    out = exp10 >= 0 ? v * kExactPowersOfTen[exp10] : v / kExactPowersOfTen[-exp10];
    if (negative) out = -out;
    return FractionResult::Exact;
}

}  // namespace

CsvParser::CsvParser(const CsvConfig& config)
    : config_(config),
      syntax_(NumberSyntax::from(config)),
      utf8_errors_(velmor::utf8_errors(config.encoding_errors)),
      plain_numbers_(config.decimal_separator == '.' && !config.thousands_separator.has_value()),
      has_null_values_(config.null_values.has_value()) {
    special_bytes_[static_cast<unsigned char>(config_.delimiter)] = true;
    special_bytes_[static_cast<unsigned char>('"')] = true;
    special_bytes_[static_cast<unsigned char>('\r')] = true;
}

// Splits any record; the field bytes are written to out (room for
// record.size() bytes) and the views point there.
void CsvParser::split_general(std::string_view record, std::vector<std::string_view>& fields, char* out) const {
    const char delim = config_.delimiter;
    const char* rec = record.data();
    const std::size_t n = record.size();
    char* o = out;
    char* field_begin = o;
    bool field_start = true;
    bool quoted = false;
    std::size_t i = 0;
    while (i < n) {
        const char c = rec[i];
        if (!quoted) {
            if (!special_bytes_[static_cast<unsigned char>(c)]) {
                const std::size_t j = static_cast<std::size_t>(scan::find_any_of3(rec + i + 1, rec + n, delim, '"', '\r') - rec);
                std::memcpy(o, rec + i, j - i);
                o += j - i;
                field_start = false;
                i = j;
            } else if (c == delim) {
                fields.emplace_back(field_begin, static_cast<std::size_t>(o - field_begin));
                field_begin = o;
                field_start = true;
                ++i;
            } else if (c == '\r') {
                ++i;
            } else if (field_start) {  // the quote opening a field
                quoted = true;
                ++i;
            } else {
                *o++ = c;
                ++i;
            }
        } else if (c == '"') {
            if (i + 1 < n && rec[i + 1] == '"') {
                *o++ = '"';
                i += 2;
            } else {
                quoted = false;
                field_start = false;
                ++i;
            }
        } else {
            const void* q = std::memchr(rec + i, '"', n - i);
            const std::size_t j = q ? static_cast<std::size_t>(static_cast<const char*>(q) - rec) : n;
            std::memcpy(o, rec + i, j - i);
            o += j - i;
            i = j;
        }
    }
    fields.emplace_back(field_begin, static_cast<std::size_t>(o - field_begin));
}

void CsvParser::parse_line(std::string_view record, std::vector<std::string>& fields) const {
    std::string buf(record.size(), '\0');
    std::vector<std::string_view> views;
    split_general(record, views, buf.data());
    const std::size_t count = views.size();
    for (std::size_t i = 0; i < count; ++i) {
        if (i < fields.size()) {
            fields[i].assign(views[i]);
        } else {
            fields.emplace_back(views[i]);
        }
    }
    fields.resize(count);
}

std::vector<std::string> CsvParser::parse_line(std::string_view record) const {
    std::vector<std::string> fields;
    parse_line(record, fields);
    return fields;
}

bool CsvParser::is_null_sentinel(std::string_view text) const {
    if (!config_.null_values.has_value()) return text.empty();
    for (const auto& tok : *config_.null_values) {
        if (tok.size() != text.size()) continue;
        bool equal = true;
        for (std::size_t i = 0; i < tok.size(); ++i) {
            if (ascii_lower(tok[i]) != ascii_lower(text[i])) {
                equal = false;
                break;
            }
        }
        if (equal) return true;
    }
    return false;
}

DType CsvParser::promote_type(DType a, DType b) noexcept {
    if (a == b) return a;
    if (a == DType::NULL_TYPE) return b;
    if (b == DType::NULL_TYPE) return a;
    if ((a == DType::INT64 && b == DType::FLOAT64) || (a == DType::FLOAT64 && b == DType::INT64)) return DType::FLOAT64;
    return DType::STRING;
}

std::string_view CsvParser::decoded_view(std::string_view token, std::string& scratch) const {
    if (is_valid_utf8(token)) return token;
    scratch = decode_utf8_field(token, utf8_errors_);
    return scratch;
}

DType CsvParser::infer_general(std::string_view s) const {
    bool flag = false;
    if (is_bool_word(trim_spaces(s), flag)) return DType::BOOL;
    std::string scratch;
    std::string_view n;
    if (normalize_number_view(s, syntax_, scratch, n)) {
        if (is_float_word(n)) return DType::FLOAT64;
        std::int64_t iv = 0;
        if (parse_int64_text(n, iv)) return (n.size() > 1 && n[0] == '0') ? DType::STRING : DType::INT64;
        if (is_signed_digits(n)) return DType::STRING;
        double dv = 0;
        if (parse_float64_text(n, dv)) return DType::FLOAT64;
    }
    if (syntax_.thousands.has_value()) {
        const char ts = *syntax_.thousands;
        if (s.find(ts) != std::string_view::npos && !is_valid_grouping(s, ts, syntax_.decimal)) {
            std::string_view u = trim_spaces(s);
            if (!u.empty() && (u[0] == '+' || u[0] == '-')) u.remove_prefix(1);
            bool all = !u.empty();
            for (char c : u) {
                if (!is_ascii_digit(c) && c != ts && c != syntax_.decimal) {
                    all = false;
                    break;
                }
            }
            if (all) return DType::NULL_TYPE;
        }
    }
    if (is_ambiguous_number(s, syntax_)) return DType::NULL_TYPE;
    return DType::STRING;
}

DType CsvParser::infer_decoded(std::string_view s) const {
    if (null_token(s)) return DType::NULL_TYPE;
    // One fast path for common shapes, shared with the column builders.
    QuickValue quick;
    if (quick_value(s, quick)) return quick.type;
    return infer_general(s);
}

DType CsvParser::infer_type(std::string_view token) const {
    std::string scratch;
    return infer_decoded(decoded_view(token, scratch));
}

DType CsvParser::fold_type(DType current, std::string_view token, bool valid_utf8) const {
    if (current == DType::STRING) {
        // Nothing can move a text column; only a strict decoding failure matters.
        if (!valid_utf8 && strict_utf8() && !is_valid_utf8(token)) {
            throw std::runtime_error("Invalid UTF-8 sequence encountered");
        }
        return current;
    }
    if (valid_utf8) return promote_type(current, infer_decoded(token));
    return promote_type(current, infer_type(token));
}

void CsvParser::throw_forced(std::string_view token, DType dtype) {
    std::string msg = "CsvReadError: Invalid token '";
    msg.append(token);
    msg.append("' for forced ");
    msg.append(csv_type_name(dtype));
    msg.append(" column");
    throw std::runtime_error(msg);
}

bool CsvParser::to_int64(std::string_view s, std::int64_t& out) const {
    if (plain_numbers_ && !s.empty()) {
        // An optional '-' and up to 18 digits: no trimming, grouping or
        // overflow to consider, and the value is the plain digit value.
        const bool negative = s[0] == '-';
        const std::size_t begin = negative ? 1 : 0;
        const std::size_t n = s.size();
        if (n > begin && n - begin <= 18) {
            std::int64_t v = 0;
            std::size_t i = begin;
            for (std::uint32_t eight = 0; n - i >= 8 && eight_digits(s.data() + i, eight); i += 8)
                v = v * 100000000 + eight;
            for (; i < n; ++i) {
                const auto d = static_cast<unsigned char>(s[i] - '0');
                if (d > 9) break;
                v = v * 10 + d;
            }
            if (i == n) {
                out = negative ? -v : v;
                return true;
            }
        }
    }
    std::string scratch;
    std::string_view n;
    return normalize_number_view(s, syntax_, scratch, n) && parse_int64_text(n, out);
}

bool CsvParser::to_float64(std::string_view s, double& out) const {
    if (plain_numbers_) {
        // Common shapes parsed directly; the results equal the general rules.
        // The shared fast path first: it settles most numbers without a
        // second look. An integer of up to 18 digits converts exactly
        // rounded; only its zero needs the text's sign.
        QuickValue quick;
        if (quick_value(s, quick)) {
            if (quick.type == DType::FLOAT64) {
                out = quick.float_value;
                return true;
            }
            if (quick.type == DType::INT64) {
                out = quick.int_value == 0 && s[0] == '-' ? -0.0 : static_cast<double>(quick.int_value);
                return true;
            }
        }
        if (exact_small_decimal(s, out)) return true;
        std::size_t int_digits = 0;
        bool integral = false;
        int exponent = 0;
        if (!s.empty() && plain_number_shape(s, int_digits, integral, exponent) &&
            int_digits + static_cast<std::size_t>(exponent) < 300) {
            const std::string_view body = s[0] == '+' ? s.substr(1) : s;
            double v = 0;
            const auto res = std::from_chars(body.data(), body.data() + body.size(), v);
            if (res.ec == std::errc() && res.ptr == body.data() + body.size()) {
                out = v;
                return true;
            }
        }
    }
    std::string scratch;
    std::string_view n;
    return normalize_number_view(s, syntax_, scratch, n) && parse_float64_text(n, out);
}

bool CsvParser::quick_value(std::string_view s, QuickValue& out) const {
    if (!plain_numbers_ || s.empty()) return false;
    const char c0 = s[0];
    const char lower = static_cast<char>(c0 | 0x20);
    if (lower >= 'a' && lower <= 'z') {
        if (lower == 't' || lower == 'f') {
            if (!is_bool_word(s, out.bool_value)) return false;
            out.type = DType::BOOL;
            return true;
        }
        if (lower == 'i' || lower == 'n') return false;
        out.type = DType::STRING;
        return true;
    }
    const bool negative = c0 == '-';
    const std::size_t begin = (negative || c0 == '+') ? 1 : 0;
    const std::size_t n = s.size();
    std::size_t i = begin;
    std::int64_t v = 0;
    for (std::uint32_t eight = 0; n - i >= 8 && i - begin <= 10 && eight_digits(s.data() + i, eight); i += 8)
        v = v * 100000000 + eight;
    for (; i < n && i - begin < 18; ++i) {
        const auto d = static_cast<unsigned char>(s[i] - '0');
        if (d > 9) break;
        v = v * 10 + d;
    }
    if (i == n && i > begin) {
        if (c0 == '0' && n > 1) {
            out.type = DType::STRING;  // an unsigned integer with a leading zero
            return true;
        }
        out.type = DType::INT64;
        out.int_value = negative ? -v : v;
        return true;
    }
    if (i < n && is_ascii_digit(s[i])) return false;  // 19 digits or more
    double d = 0;
    int written_exponent = 0;
    const FractionResult fraction =
        i < n && s[i] == '.'
            ? exact_fraction(s, i + 1, static_cast<std::uint64_t>(v), i - begin, negative, d, written_exponent)
            : FractionResult::Undecided;
    if (fraction == FractionResult::Inexact || (fraction == FractionResult::Undecided && !exact_small_decimal(s, d))) {
        // An inexact fraction already has the plain shape; only its size is left to check.
        std::size_t int_digits = i - begin;
        bool integral = false;
        int exponent = written_exponent;
        if (fraction != FractionResult::Inexact && (!plain_number_shape(s, int_digits, integral, exponent) || integral)) {
            return false;
        }
        if (int_digits + static_cast<std::size_t>(exponent) >= 300) return false;
        const std::string_view body = c0 == '+' ? s.substr(1) : s;
        const auto res = std::from_chars(body.data(), body.data() + body.size(), d);
        if (res.ec != std::errc() || res.ptr != body.data() + body.size()) return false;
    }
    out.type = DType::FLOAT64;
    out.float_value = d;
    return true;
}

bool CsvParser::to_bool(std::string_view s, bool& out) noexcept { return is_bool_word(trim_spaces(s), out); }

CellValue CsvParser::parse_value(std::string_view token, DType dtype, bool forced) const {
    std::string scratch;
    const std::string_view s = decoded_view(token, scratch);
    if (null_token(s)) return std::monostate{};
    switch (dtype) {
        case DType::STRING: return std::string(s);
        case DType::INT64: {
            std::int64_t v = 0;
            if (to_int64(s, v)) return v;
            break;
        }
        case DType::FLOAT64: {
            double v = 0;
            if (to_float64(s, v)) return v;
            break;
        }
        case DType::BOOL: {
            bool v = false;
            if (to_bool(s, v)) return v;
            break;
        }
        default: return std::monostate{};
    }
    if (forced) throw_forced(token, dtype);
    return std::monostate{};
}

}  // namespace velmor
