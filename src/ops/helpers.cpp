#include "velmor/ops/helpers.hpp"

#include <cmath>
#include <stdexcept>

#include "velmor/number_parse.hpp"

namespace velmor {

namespace {

bool equals_lower(std::string_view text, std::string_view lower_word) {
    if (text.size() != lower_word.size()) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != lower_word[i]) return false;
    }
    return true;
}

template <class T>
std::vector<T> gather(const std::vector<T>& values, const std::vector<std::uint64_t>& rows) {
    std::vector<T> out;
    out.reserve(rows.size());
    for (auto r : rows) out.push_back(values[r]);
    return out;
}

TextData gather(const TextData& values, const std::vector<std::uint64_t>& rows) {
    TextData out;
    std::uint64_t bytes = 0;
    for (auto r : rows) bytes += values[r].size();
    out.reserve(rows.size(), bytes);
    for (auto r : rows) out.push_back(values[r]);
    return out;
}

}  // namespace

std::vector<std::uint64_t> resolve_subset(const Frame& frame, const Subset& subset) {
    std::vector<std::uint64_t> positions;
    if (!subset) {
        positions.reserve(frame.num_cols());
        for (std::uint64_t i = 0; i < frame.num_cols(); ++i) positions.push_back(i);
        return positions;
    }
    positions.reserve(subset->size());
    for (const auto& name : *subset) positions.push_back(frame.column_index(name));
    return positions;
}

Frame take_rows(const Frame& frame, const std::vector<std::uint64_t>& rows) {
    std::vector<Column> out;
    out.reserve(frame.num_cols());
    // Every row in order (nothing dropped): the columns are shared, not copied.
    bool identity = rows.size() == frame.num_rows();
    for (std::size_t i = 0; identity && i < rows.size(); ++i) identity = rows[i] == i;
    if (identity) {
        for (const auto& c : frame.columns()) out.push_back(c.clone());
        return Frame(std::move(out));
    }
    for (const auto& c : frame.columns()) {
        const ColumnData& data = c.data();
        const NullMask& mask = c.null_mask();
        for (auto r : rows)
            if (r >= mask.size()) throw std::out_of_range("Column index out of range");
        NullMask new_mask = mask.gather(rows);
        ColumnData new_data = std::visit(
            [&](const auto& v) -> ColumnData {
                if constexpr (std::is_same_v<std::decay_t<decltype(v)>, std::monostate>) {
                    return std::monostate{};
                } else {
                    return gather(v, rows);
                }
            },
            data);
        out.emplace_back(c.name(), c.dtype(), std::move(new_data), std::move(new_mask));
    }
    return Frame(std::move(out));
}

bool parse_double_text(std::string_view text, double& out) {
    if (text.empty()) return false;
    if (equals_lower(text, "nan")) {
        out = std::nan("");
        return true;
    }
    if (equals_lower(text, "inf") || equals_lower(text, "+inf")) {
        out = HUGE_VAL;
        return true;
    }
    if (equals_lower(text, "-inf")) {
        out = -HUGE_VAL;
        return true;
    }
    std::size_t i = 0;
    while (i < text.size() && is_ascii_space(static_cast<unsigned char>(text[i]))) ++i;
    return parse_decimal_double(text.substr(i), out);
}

std::int64_t exact_double_to_int64(const std::string& label, double v) {
    constexpr double two63 = 9223372036854775808.0;
    if (!std::isfinite(v) || std::trunc(v) != v || v < -two63 || v >= two63) {
        throw std::invalid_argument(label + " must be a finite integral value within int64 range.");
    }
    return static_cast<std::int64_t>(v);
}

bool parse_integer_text_rule(std::string_view text, std::int64_t& out) {
    std::size_t i = 0;
    while (i < text.size() && is_ascii_space(static_cast<unsigned char>(text[i]))) ++i;
    if (i == text.size()) return false;
    if (text[i] == '+') {
        ++i;
        if (i == text.size()) return false;
    }
    return parse_int64_digits(text.substr(i), out);
}

bool parse_bool_token_rule(std::string_view text, bool& out) {
    if (equals_lower(text, "true") || text == "1") {
        out = true;
        return true;
    }
    if (equals_lower(text, "false") || text == "0") {
        out = false;
        return true;
    }
    return false;
}

}  // namespace velmor
