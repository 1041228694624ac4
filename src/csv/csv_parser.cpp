/*
 * Splits CSV records into fields and decides what a field's text means: null, bool, integer, float
 * or plain text. In infer_type and parse_value a token is decoded first, then checked against the
 * null rules, and only then typed or converted. Inference asks quick_value first and falls back on
 * infer_general when that gives no answer; promote_type merges the answers for single fields into
 * a column type. The constructor derives the byte table and flags from the configuration once, and
 * the const methods only read them.
 */
#include "csv_parser.hpp"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "byte_scan.hpp"
#include "field_text.hpp"
#include "header.hpp"
#include "velmor/number_parse.hpp"
#include "velmor/plain_number.hpp"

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

// value is written only on a match, so a caller's default survives a false return.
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

// Signed infinities are listed but signed nan is not, so "+nan" returns false here.
bool is_float_word(std::string_view n) noexcept {
    return n.size() >= 3 && n.size() <= 4 &&
           (equals_lower(n, "inf") || equals_lower(n, "nan") || equals_lower(n, "+inf") || equals_lower(n, "-inf"));
}

}  // namespace

CsvParser::CsvParser(const CsvConfig& config)
    : config_(config),
      syntax_(NumberSyntax::from(config)),
      utf8_errors_(velmor::utf8_errors(config.encoding_errors)),
      plain_numbers_(config.decimal_separator == '.' && !config.thousands_separator.has_value()),
      has_null_values_(config.null_values.has_value()) {
    // The bytes that end an unquoted run. The cast matters where char is signed: a byte above 127
    // would otherwise give a negative index.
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
                // Byte i is known to be ordinary, so the search starts one past it; j is then
                // greater than i and the loop advances.
                const std::size_t j = static_cast<std::size_t>(scan::find_any_of3(rec + i + 1, rec + n, delim, '"', '\r') - rec);
                std::memcpy(o, rec + i, j - i);
                o += j - i;
                field_start = false;
                i = j;
            } else if (c == delim) {
                // The view covers what was written since field_begin. No step writes more bytes
                // than it consumes, so out cannot overflow: a,"b""c" puts ab"c in out, seen as the
                // views a and b"c.
                fields.emplace_back(field_begin, static_cast<std::size_t>(o - field_begin));
                field_begin = o;
                field_start = true;
                ++i;
            } else if (c == '\r') {
                // A carriage return outside quotes is dropped and leaves field_start alone, so a
                // quote right after it can still open the field.
                ++i;
            } else if (field_start) {  // the quote opening a field
                quoted = true;
                ++i;
            } else {
                *o++ = c;
                // A quote in the middle of an unquoted field is ordinary text: ab"c stays ab"c.
                ++i;
            }
        } else if (c == '"') {
            if (i + 1 < n && rec[i + 1] == '"') {
                *o++ = '"';
                i += 2;
            } else {
                quoted = false;
                // Text after the closing quote joins the same field, and a further quote there is
                // literal: "a"b"c" becomes ab"c".
                field_start = false;
                ++i;
            }
        } else {
            const void* q = std::memchr(rec + i, '"', n - i);
            // With no closing quote the rest of the record, delimiters included, belongs to this
            // field.
            const std::size_t j = q ? static_cast<std::size_t>(static_cast<const char*>(q) - rec) : n;
            std::memcpy(o, rec + i, j - i);
            o += j - i;
            i = j;
        }
    }
    // Added unconditionally, so an empty record gives one empty field and a trailing delimiter
    // gives an empty last field.
    fields.emplace_back(field_begin, static_cast<std::size_t>(o - field_begin));
}

void CsvParser::parse_line(std::string_view record, std::vector<std::string>& fields) const {
    // The views point into this local buffer, so their text must be copied into fields before
    // returning.
    std::string buf(record.size(), '\0');
    std::vector<std::string_view> views;
    split_general(record, views, buf.data());
    const std::size_t count = views.size();
    fields.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        if (i < fields.size()) {
            fields[i].assign(views[i]);
        } else {
            fields.emplace_back(views[i]);
        }
    }
    // Drops strings left over when fields arrived holding more entries than this record has.
    fields.resize(count);
}

std::vector<std::string> CsvParser::parse_line(std::string_view record) const {
    std::vector<std::string> fields;
    parse_line(record, fields);
    return fields;
}

// A configured list replaces the empty-text rule: empty text is then null only if the list has an
// empty entry. The whole text must match, without trimming.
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

// NULL_TYPE is neutral and STRING absorbs everything, so the order of rows does not affect the
// result: INT64 then FLOAT64 gives FLOAT64, BOOL then INT64 gives STRING.
DType CsvParser::promote_type(DType a, DType b) noexcept {
    if (a == b) return a;
    if (a == DType::NULL_TYPE) return b;
    if (b == DType::NULL_TYPE) return a;
    if ((a == DType::INT64 && b == DType::FLOAT64) || (a == DType::FLOAT64 && b == DType::INT64)) return DType::FLOAT64;
    return DType::STRING;
}

// The result may point into scratch or into token, so both must outlive it.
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
        // A leading zero marks text such as an identifier: 007 is STRING, while a single 0 is
        // INT64.
        if (parse_int64_text(n, iv)) return (n.size() > 1 && n[0] == '0') ? DType::STRING : DType::INT64;
        // Digits that did not parse as int64, such as 9223372036854775808, stay text; going on to
        // the float parse could lose digits.
        if (is_signed_digits(n)) return DType::STRING;
        double dv = 0;
        if (parse_float64_text(n, dv)) return DType::FLOAT64;
    }
    // Number-like text with misplaced thousands separators returns NULL_TYPE, which promote_type
    // ignores, so it does not turn a numeric column into text.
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
    // False means undecided, not invalid, so the full rules still run.
    if (quick_value(s, quick)) return quick.type;
    return infer_general(s);
}

DType CsvParser::infer_type(std::string_view token) const {
    std::string scratch;
    return infer_decoded(decoded_view(token, scratch));
}

// valid_utf8 is the caller's word that token needs no decoding; when true, the UTF-8 check is
// skipped.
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

// A miss on the plain path is not a rejection; the configured syntax gets its turn. Unlike
// infer_general, nothing here turns away leading zeros. n may refer to scratch, which therefore
// lives until the parse is done.
bool CsvParser::to_int64(std::string_view s, std::int64_t& out) const {
    if (plain_numbers_ && plain_int64(s, out)) return true;
    std::string scratch;
    std::string_view n;
    return normalize_number_view(s, syntax_, scratch, n) && parse_int64_text(n, out);
}

bool CsvParser::to_float64(std::string_view s, double& out) const {
    if (plain_numbers_ && plain_float64(s, out)) return true;
    std::string scratch;
    std::string_view n;
    return normalize_number_view(s, syntax_, scratch, n) && parse_float64_text(n, out);
}

bool CsvParser::quick_value(std::string_view s, QuickValue& out) const {
    if (!plain_numbers_ || s.empty()) return false;
    const char c0 = s[0];
    // Setting bit 0x20 folds ASCII capitals, 'T' (0x54) to 't' (0x74), and brings no non-letter
    // into the range a to z.
    const char lower = static_cast<char>(c0 | 0x20);
    if (lower >= 'a' && lower <= 'z') {
        if (lower == 't' || lower == 'f') {
            // A near miss such as "true" with a trailing space is left to infer_general, which
            // trims before comparing.
            if (!is_bool_word(s, out.bool_value)) return false;
            out.type = DType::BOOL;
            return true;
        }
        // Could be inf or nan, which infer_general types as FLOAT64.
        if (lower == 'i' || lower == 'n') return false;
        out.type = DType::STRING;
        return true;
    }
    const PlainNumber number = scan_plain_number(s);
    switch (number.kind) {
        case PlainNumber::Integer:
            out.type = DType::INT64;
            out.int_value = number.int_value;
            return true;
        case PlainNumber::LeadingZero:
            out.type = DType::STRING;  // an unsigned integer with a leading zero
            return true;
        case PlainNumber::Float:
            out.type = DType::FLOAT64;
            out.float_value = number.float_value;
            return true;
        case PlainNumber::Other: break;
    }
    return false;
}

bool CsvParser::to_bool(std::string_view s, bool& out) noexcept { return is_bool_word(trim_spaces(s), out); }

CellValue CsvParser::parse_value(std::string_view token, DType dtype, bool forced) const {
    std::string scratch;
    const std::string_view s = decoded_view(token, scratch);
    // Tested before the type, so a null token in a forced column gives an empty cell and not an
    // error.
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
    // Reports token and not s, so the message shows the field as read. An unforced column gets an
    // empty cell instead.
    if (forced) throw_forced(token, dtype);
    return std::monostate{};
}

}  // namespace velmor
