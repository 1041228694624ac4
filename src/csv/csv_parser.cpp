#include "velmor/csv/csv_parser.hpp"

#include <cstring>
#include <stdexcept>

#include "velmor/csv/field_text.hpp"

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

[[noreturn]] void throw_forced(std::string_view token, const char* type) {
    std::string msg = "CsvReadError: Invalid token '";
    msg.append(token);
    msg.append("' for forced ");
    msg.append(type);
    msg.append(" column");
    throw std::runtime_error(msg);
}

}  // namespace

CsvParser::CsvParser(const CsvConfig& config)
    : config_(config),
      syntax_(NumberSyntax::from(config)),
      strict_utf8_(config.encoding_errors == "strict"),
      replace_utf8_(config.encoding_errors == "replace") {
    special_bytes_[static_cast<unsigned char>(config_.delimiter)] = true;
    special_bytes_[static_cast<unsigned char>('"')] = true;
    special_bytes_[static_cast<unsigned char>('\r')] = true;
}

void CsvParser::parse_line(std::string_view record, std::vector<std::string>& fields) const {
    std::size_t count = 0;
    std::string buf;
    buf.reserve(record.size() / 4 + 1);
    auto emit = [&]() {
        if (count < fields.size()) {
            fields[count].assign(buf);
        } else {
            fields.push_back(buf);
        }
        ++count;
        buf.clear();
    };
    const char delim = config_.delimiter;
    const std::size_t n = record.size();
    bool field_start = true;
    bool quoted = false;
    std::size_t i = 0;
    while (i < n) {
        const char c = record[i];
        if (!quoted) {
            if (!special_bytes_[static_cast<unsigned char>(c)]) {
                std::size_t j = i + 1;
                while (j < n && !special_bytes_[static_cast<unsigned char>(record[j])]) ++j;
                buf.append(record.data() + i, j - i);
                field_start = false;
                i = j;
            } else if (c == delim) {
                emit();
                field_start = true;
                ++i;
            } else if (c == '\r') {
                ++i;
            } else if (field_start) {  // the quote opening a field
                quoted = true;
                ++i;
            } else {
                buf.push_back(c);
                ++i;
            }
        } else if (c == '"') {
            if (i + 1 < n && record[i + 1] == '"') {
                buf.push_back('"');
                i += 2;
            } else {
                quoted = false;
                field_start = false;
                ++i;
            }
        } else {
            const void* q = std::memchr(record.data() + i, '"', n - i);
            const std::size_t j = q ? static_cast<std::size_t>(static_cast<const char*>(q) - record.data()) : n;
            buf.append(record.data() + i, j - i);
            i = j;
        }
    }
    emit();
    fields.resize(count);
}

std::vector<std::string> CsvParser::parse_line(std::string_view record) const {
    std::vector<std::string> fields;
    parse_line(record, fields);
    return fields;
}

void CsvParser::split_fields(std::string_view record, std::vector<std::string_view>& fields,
                             std::vector<std::string>& storage, bool has_special) const {
    fields.clear();
    if (has_special && (std::memchr(record.data(), '"', record.size()) != nullptr ||
                        std::memchr(record.data(), '\r', record.size()) != nullptr)) {
        parse_line(record, storage);
        for (const auto& f : storage) fields.emplace_back(f);
        return;
    }
    const char delim = config_.delimiter;
    const char* p = record.data();
    const char* end = p + record.size();
    for (;;) {
        const void* d = std::memchr(p, delim, static_cast<std::size_t>(end - p));
        if (d == nullptr) {
            fields.emplace_back(p, static_cast<std::size_t>(end - p));
            return;
        }
        const char* q = static_cast<const char*>(d);
        fields.emplace_back(p, static_cast<std::size_t>(q - p));
        p = q + 1;
    }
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
    if (is_ascii_text(token) || is_valid_utf8(token)) return token;
    if (strict_utf8_) throw std::runtime_error("Invalid UTF-8 sequence encountered");
    scratch = decode_utf8_field(token, replace_utf8_ ? std::string_view("replace") : std::string_view("ignore"));
    return scratch;
}

DType CsvParser::infer_decoded(std::string_view s) const {
    if (is_null_sentinel(s)) return DType::NULL_TYPE;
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

DType CsvParser::infer_type(std::string_view token) const {
    std::string scratch;
    return infer_decoded(decoded_view(token, scratch));
}

DType CsvParser::fold_type(DType current, std::string_view token) const {
    if (current == DType::STRING) {
        // Nothing can move a text column; only a strict decoding failure matters.
        if (strict_utf8_ && !is_ascii_text(token) && !is_valid_utf8(token)) {
            throw std::runtime_error("Invalid UTF-8 sequence encountered");
        }
        return current;
    }
    return promote_type(current, infer_type(token));
}

CellValue CsvParser::parse_value(std::string_view token, DType dtype, bool forced) const {
    std::string scratch;
    const std::string_view s = decoded_view(token, scratch);
    if (is_null_sentinel(s)) return std::monostate{};
    std::string nscratch;
    std::string_view n;
    switch (dtype) {
        case DType::STRING: return std::string(s);
        case DType::INT64: {
            std::int64_t v = 0;
            if (normalize_number_view(s, syntax_, nscratch, n) && parse_int64_text(n, v)) return v;
            if (forced) throw_forced(token, "int64");
            return std::monostate{};
        }
        case DType::FLOAT64: {
            double v = 0;
            if (normalize_number_view(s, syntax_, nscratch, n) && parse_float64_text(n, v)) return v;
            if (forced) throw_forced(token, "float64");
            return std::monostate{};
        }
        case DType::BOOL: {
            bool v = false;
            if (is_bool_word(trim_spaces(s), v)) return v;
            if (forced) throw_forced(token, "bool");
            return std::monostate{};
        }
        default: return std::monostate{};
    }
}

void CsvParser::append_value(Column& column, std::string_view token, DType dtype, bool forced) const {
    std::string scratch;
    const std::string_view s = decoded_view(token, scratch);
    if (is_null_sentinel(s)) {
        column.push_null();
        return;
    }
    std::string nscratch;
    std::string_view n;
    switch (dtype) {
        case DType::STRING:
            if (s.data() == scratch.data()) {
                column.append_string(std::move(scratch));
            } else {
                column.append_string(s);
            }
            return;
        case DType::INT64: {
            std::int64_t v = 0;
            if (normalize_number_view(s, syntax_, nscratch, n) && parse_int64_text(n, v)) {
                column.append_int64(v);
                return;
            }
            if (forced) throw_forced(token, "int64");
            break;
        }
        case DType::FLOAT64: {
            double v = 0;
            if (normalize_number_view(s, syntax_, nscratch, n) && parse_float64_text(n, v)) {
                column.append_float64(v);
                return;
            }
            if (forced) throw_forced(token, "float64");
            break;
        }
        case DType::BOOL: {
            bool v = false;
            if (is_bool_word(trim_spaces(s), v)) {
                column.append_bool(v);
                return;
            }
            if (forced) throw_forced(token, "bool");
            break;
        }
        default: break;
    }
    column.push_null();
}

}  // namespace velmor
