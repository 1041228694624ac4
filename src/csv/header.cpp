/*
 * Turns a header record or a column count into column names, and maps a config's column selection
 * and type hints onto those names. header_names splits, decodes and trims a record, then has
 * validate_header refuse clashing names. The positions resolve_usecols returns are what
 * apply_dtype_hints expects as selected; both find columns through first_positions. No state is
 * kept between calls.
 */
#include "header.hpp"

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string_view>
#include <unordered_map>

#include "field_text.hpp"
#include "record_reader.hpp"

namespace velmor {

// One open-addressing table of positions (plus one; 0 is free) keyed by the
// trimmed names, at most half full: 16 bytes a name where two hash sets took
// a node each. A name whose trimmed form was seen before fails either way;
// only then are the earlier names searched for the same bytes, which decide
// the message.
void validate_header(const std::vector<std::string>& names) {
    // Capacity stays a power of two so that a mask can stand in for a modulo: 9 names need 18
    // slots and get 32.
    std::size_t capacity = 16;
    while (capacity < 2 * names.size()) capacity *= 2;
    const std::size_t mask = capacity - 1;
    std::vector<std::uint64_t> slots(capacity, 0);
    const std::hash<std::string_view> hash;
    for (std::size_t i = 0; i < names.size(); ++i) {
        const std::string& name = names[i];
        if (name.empty()) throw std::runtime_error("CSV header contains an empty column name");
        const std::string_view trimmed = trim_spaces(name);
        // Linear probing that wraps at the end of the table; at least half the slots stay free, so
        // the loop must meet one or throw.
        for (std::size_t k = hash(trimmed) & mask;; k = (k + 1) & mask) {
            if (slots[k] == 0) {
                slots[k] = i + 1;
                break;
            }
            if (trim_spaces(names[slots[k] - 1]) != trimmed) continue;
            // With "a" then " a" no earlier name has the same bytes, so the message after this
            // loop is thrown.
            for (std::size_t j = 0; j < i; ++j)
                if (names[j] == name) throw std::runtime_error("Duplicate column name: " + name);
            throw std::runtime_error("Duplicate column name after trimming whitespace: \"" + std::string(trimmed) +
                                     "\"");
        }
    }
}

std::vector<std::string> default_header(std::uint64_t count) {
    std::vector<std::string> names;
    names.reserve(count);
    for (std::uint64_t i = 0; i < count; ++i) names.push_back("col_" + std::to_string(i));
    return names;
}

namespace {

// Position of the first occurrence of each name.
std::unordered_map<std::string_view, std::uint64_t> first_positions(const std::vector<std::string>& names) {
    // The keys are views into names, which must outlive the map unchanged.
    std::unordered_map<std::string_view, std::uint64_t> index;
    index.reserve(names.size());
    // emplace leaves an existing key alone, so a repeated name keeps its first position.
    for (std::uint64_t i = 0; i < names.size(); ++i) index.emplace(names[i], i);
    return index;
}

}  // namespace

std::vector<std::uint64_t> resolve_usecols(const CsvConfig& config, const std::vector<std::string>& names) {
    std::vector<std::uint64_t> selected;
    // An absent usecols selects every column, while an empty list selects none. With names a, b,
    // c, usecols c, a gives 2, 0.
    if (!config.usecols.has_value()) {
        selected.reserve(names.size());
        for (std::uint64_t i = 0; i < names.size(); ++i) selected.push_back(i);
        return selected;
    }
    const auto index = first_positions(names);
    selected.reserve(config.usecols->size());
    for (const auto& wanted : *config.usecols) {
        const auto it = index.find(wanted);
        if (it == index.end()) throw std::runtime_error("Column not found: " + wanted);
        selected.push_back(it->second);
    }
    return selected;
}

std::string_view csv_type_name(DType type) noexcept {
    switch (type) {
        case DType::STRING:
        case DType::INT64:
        case DType::FLOAT64:
        case DType::BOOL: return dtype_name(type);
        default: return "unknown";
    }
}

DType dtype_from_hint(std::string_view name) noexcept {
    for (const DType t : {DType::STRING, DType::INT64, DType::FLOAT64, DType::BOOL})
        if (name == csv_type_name(t)) return t;
    return DType::NULL_TYPE;
}

DtypeHints apply_dtype_hints(const CsvConfig& config, const std::vector<std::string>& names,
                             const std::vector<std::uint64_t>& selected, std::vector<DType>& types) {
    DtypeHints hints;
    hints.forced.assign(types.size(), false);
    if (!config.dtype.has_value()) return hints;
    const auto index = first_positions(names);
    std::vector<bool> is_selected(names.size(), false);
    // Each position must be below names.size(), as those from resolve_usecols on the same names
    // are.
    for (std::uint64_t s : selected) is_selected[s] = true;
    for (const auto& [column, type_name] : *config.dtype) {
        const auto it = index.find(column);
        if (it == index.end()) throw std::runtime_error("Column not found in dtype mapping: " + column);
        const std::uint64_t p = it->second;
        if (!is_selected[p]) throw std::runtime_error("dtype specified for non-selected column: " + column);
        // types may be shorter than names; a hint past its end still has its column checked but
        // changes nothing.
        if (p < types.size()) {
            types[p] = dtype_from_hint(type_name);
            hints.forced[p] = true;
        }
    }
    // Starts false for an empty selection; with columns 0 and 2 selected and only 0 hinted, the
    // loop ends at false.
    hints.all_forced = !selected.empty();
    for (std::uint64_t s : selected) hints.all_forced = hints.all_forced && s < hints.forced.size() && hints.forced[s];
    return hints;
}

std::vector<std::string> header_names(const CsvParser& parser, std::string_view record) {
    // The mark has to go before the split, or it would become part of the first name.
    record = strip_utf8_bom(record);
    std::vector<std::string> names = parser.parse_line(record);
    const CsvConfig& config = parser.config();
    for (auto& name : names) {
        name = decode_utf8_field(name, parser.utf8_errors());
        if (config.trim_headers) {
            const std::string_view t = trim_spaces(name);
            if (t.size() != name.size()) name = std::string(t);
        }
    }
    // Runs after trimming, so a name trimmed down to nothing is refused as empty.
    validate_header(names);
    return names;
}

}  // namespace velmor
