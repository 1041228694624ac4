/*
 * Turns a CSV header record into column names and applies the configured column selection and type
 * hints to them. header_names gives the validated list, resolve_usecols maps wanted names to
 * positions in it, and apply_dtype_hints uses those positions to fill in types. Columns are
 * identified by their position in the full list of names, not by their place in the output. A bad
 * name or an unknown column ends in std::runtime_error.
 */
#include "header.hpp"

#include <stdexcept>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "field_text.hpp"
#include "record_reader.hpp"

namespace velmor {

void validate_header(const std::vector<std::string>& names) {
    std::unordered_set<std::string_view> seen;
    std::unordered_set<std::string_view> seen_trimmed;
    seen.reserve(names.size());
    seen_trimmed.reserve(names.size());
    for (const auto& name : names) {
        if (name.empty()) throw std::runtime_error("CSV header contains an empty column name");
        if (seen.count(name) != 0) throw std::runtime_error("Duplicate column name: " + name);
        // Catches names that differ only in outer whitespace, such as "id" and " id", even when
        // headers are not trimmed. The exact test runs first, so a plain repeat gets the plainer
        // message.
        const std::string_view trimmed = trim_spaces(name);
        if (seen_trimmed.count(trimmed) != 0) {
            throw std::runtime_error("Duplicate column name after trimming whitespace: \"" + std::string(trimmed) +
                                     "\"");
        }
        seen.insert(name);
        seen_trimmed.insert(trimmed);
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
    // The keys are views into names, so the map must not outlive that vector. emplace keeps an
    // entry already there, which makes the first occurrence win.
    std::unordered_map<std::string_view, std::uint64_t> index;
    index.reserve(names.size());
    for (std::uint64_t i = 0; i < names.size(); ++i) index.emplace(names[i], i);
    return index;
}

}  // namespace

std::vector<std::uint64_t> resolve_usecols(const CsvConfig& config, const std::vector<std::string>& names) {
    std::vector<std::uint64_t> selected;
    if (!config.usecols.has_value()) {
        selected.reserve(names.size());
        for (std::uint64_t i = 0; i < names.size(); ++i) selected.push_back(i);
        return selected;
    }
    const auto index = first_positions(names);
    selected.reserve(config.usecols->size());
    // Positions follow the order of usecols: names a, b, c with usecols c, a give 2, 0.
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
    for (std::uint64_t s : selected) is_selected[s] = true;
    for (const auto& [column, type_name] : *config.dtype) {
        const auto it = index.find(column);
        if (it == index.end()) throw std::runtime_error("Column not found in dtype mapping: " + column);
        const std::uint64_t p = it->second;
        if (!is_selected[p]) throw std::runtime_error("dtype specified for non-selected column: " + column);
        // types may be shorter than names; a hint past its end is dropped and leaves all_forced
        // false below.
        if (p < types.size()) {
            types[p] = dtype_from_hint(type_name);
            hints.forced[p] = true;
        }
    }
    // An empty selection must start as false, because the loop would leave it true. With columns 0
    // and 2 selected and only 0 hinted, the result is false.
    hints.all_forced = !selected.empty();
    for (std::uint64_t s : selected) hints.all_forced = hints.all_forced && s < hints.forced.size() && hints.forced[s];
    return hints;
}

std::vector<std::string> header_names(const CsvParser& parser, std::string_view record) {
    // The mark has to go before the split, or it would become part of the first column name.
    record = strip_utf8_bom(record);
    std::vector<std::string> names = parser.parse_line(record);
    const CsvConfig& config = parser.config();
    for (auto& name : names) {
        // Decoding comes before trimming and validation because dropped bytes can leave a name
        // empty or equal to another.
        name = decode_utf8_field(name, parser.utf8_errors());
        if (config.trim_headers) {
            const std::string_view t = trim_spaces(name);
            if (t.size() != name.size()) name = std::string(t);
        }
    }
    validate_header(names);
    return names;
}

}  // namespace velmor
