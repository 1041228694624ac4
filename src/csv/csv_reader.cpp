#include "velmor/csv/csv_reader.hpp"

#include <fstream>
#include <stdexcept>
#include <string_view>

#include "velmor/csv/field_text.hpp"
#include "velmor/csv/header.hpp"
#include "velmor/csv/record_reader.hpp"

namespace velmor {

namespace {

enum class RowKind { Good, Bad };

std::string bad_row_message(std::uint64_t row, std::uint64_t actual, std::uint64_t expected) {
    return "CSV row " + std::to_string(row) + " has " + std::to_string(actual) + " fields; expected " +
           std::to_string(expected);
}

// The row-length rule shared by both passes: fixes the expected count on the
// first data row, pads short rows outside strict mode, and flags the rest.
RowKind check_row_length(std::vector<std::string_view>& fields, bool& expected_known, std::uint64_t& expected,
                         bool strict_mode) {
    const std::uint64_t actual = fields.size();
    if (!expected_known) {
        expected_known = true;
        expected = actual;
        return RowKind::Good;
    }
    if (actual == expected) return RowKind::Good;
    if (actual > expected || strict_mode) return RowKind::Bad;
    fields.resize(expected, std::string_view());
    return RowKind::Good;
}

void skip_leading_records(const CsvConfig& config, RecordReader& reader, std::uint64_t& line_no,
                          std::uint64_t& row) {
    if (!config.skip_rows.has_value()) return;
    std::string_view record;
    for (std::uint64_t k = 0; k < *config.skip_rows && reader.next(record, line_no); ++k) ++row;
}

}  // namespace

CsvReader::CsvReader(const CsvConfig& config) : parser_(config) {}

std::pair<Frame, std::vector<BadRow>> CsvReader::read(const std::string& path, const std::string& on_bad_lines) const {
    const CsvConfig& config = parser_.config();
    const bool strict_mode = config.mode == "strict";
    const bool fail_on_bad = on_bad_lines == "error";

    std::vector<BadRow> bad_rows;
    std::vector<std::string> names;
    std::vector<std::uint64_t> selected;
    std::vector<DType> types;
    DtypeHints hints;
    bool schema_cut_short = false;
    std::uint64_t rows_seen = 0;

    std::vector<std::string_view> fields;
    std::string storage;
    std::string_view record;

    // Schema pass: settle every column's type before any value is converted.
    {
        std::ifstream input;
        open_csv_input(input, path);
        RecordReader reader(input, config.delimiter);
        std::uint64_t line_no = 0;
        std::uint64_t row = 0;
        bool expected_known = false;
        std::uint64_t expected = 0;
        skip_leading_records(config, reader, line_no, row);
        if (config.has_header) {
            expected_known = true;
            if (reader.next(record, line_no)) {
                ++row;
                names = header_names(parser_, record, HeaderOptions{true, true});
                expected = names.size();
                types.assign(names.size(), DType::NULL_TYPE);
                selected = resolve_usecols(config, names);
                hints = apply_dtype_hints(config, names, selected, types);
                schema_cut_short = hints.all_forced;
            }
        }
        fields.reserve(names.size());
        const bool whole_record_check =
            config.encoding_errors == "strict" && static_cast<unsigned char>(config.delimiter) < 0x80;
        std::vector<unsigned char> inferred;  // per position: not forced (bytes, not bits, for the hot loop)
        std::uint64_t good = 0;
        std::uint64_t bad = 0;
        while (!schema_cut_short && reader.next(record, line_no)) {
            ++row;
            if (config.nrows.has_value() && good + bad >= *config.nrows) break;
            if (record.empty()) continue;
            parser_.split_fields(record, fields, storage, reader.last_record_has_quote());
            const std::uint64_t actual = fields.size();
            if (check_row_length(fields, expected_known, expected, strict_mode) == RowKind::Bad) {
                if (fail_on_bad) throw std::runtime_error(bad_row_message(row, actual, expected));
                bad_rows.push_back(BadRow{row, expected, actual});
                ++bad;
                continue;
            }
            if (types.empty()) {
                types.assign(fields.size(), DType::NULL_TYPE);
                names = default_header(fields.size());
                selected = resolve_usecols(config, names);
                hints = apply_dtype_hints(config, names, selected, types);
                if (hints.all_forced) {
                    schema_cut_short = true;
                    break;
                }
            }
            // Fields cut from well-formed UTF-8 at ASCII bytes are well-formed,
            // so one check of the record spares one per field.
            const bool valid = whole_record_check && is_valid_utf8(record);
            if (inferred.size() != types.size()) {
                inferred.clear();
                for (std::size_t i = 0; i < types.size(); ++i) inferred.push_back(hints.forced[i] ? 0 : 1);
            }
            const std::size_t width = std::min(types.size(), fields.size());
            for (std::size_t i = 0; i < width; ++i) {
                // A text column cannot change once its bytes are known to be valid.
                if (inferred[i] && !(valid && types[i] == DType::STRING)) {
                    types[i] = parser_.fold_type(types[i], fields[i], valid);
                }
            }
            ++good;
        }
        rows_seen = good;
    }

    if (types.empty()) return {Frame(), std::move(bad_rows)};
    for (auto& t : types)
        if (t == DType::NULL_TYPE) t = DType::STRING;

    std::vector<Column> columns;
    columns.reserve(selected.size());
    for (std::uint64_t p : selected) {
        columns.emplace_back(names[p], types[p]);
        if (!schema_cut_short) columns.back().reserve(rows_seen);
    }

    // Under "strict" the schema pass has validated the UTF-8 of every field it
    // inferred (all but forced columns), so the value pass need not repeat it.
    struct Target {
        std::uint64_t position;
        DType type;
        bool forced;
        bool checked;
    };
    std::vector<Target> targets;
    targets.reserve(selected.size());
    const bool strict_utf8 = config.encoding_errors == "strict";
    for (std::uint64_t p : selected) {
        const bool forced = hints.forced[p];
        targets.push_back(Target{p, types[p], forced, strict_utf8 && !schema_cut_short && !forced});
    }

    // Value pass: the same records again, each field parsed into its column.
    {
        std::ifstream input;
        open_csv_input(input, path);
        RecordReader reader(input, config.delimiter);
        std::uint64_t line_no = 0;
        std::uint64_t row = 0;
        bool expected_known = false;
        std::uint64_t expected = 0;
        skip_leading_records(config, reader, line_no, row);
        if (config.has_header) {
            if (reader.next(record, line_no)) ++row;
            expected_known = true;
            expected = names.size();
        }
        std::uint64_t good = 0;
        std::uint64_t bad = 0;
        while (reader.next(record, line_no)) {
            ++row;
            if (config.nrows.has_value() && good + bad >= *config.nrows) break;
            if (record.empty()) continue;
            parser_.split_fields(record, fields, storage, reader.last_record_has_quote());
            const std::uint64_t actual = fields.size();
            if (check_row_length(fields, expected_known, expected, strict_mode) == RowKind::Bad) {
                ++bad;
                // The schema pass reported it already unless it stopped early.
                if (schema_cut_short) {
                    if (fail_on_bad) throw std::runtime_error(bad_row_message(row, actual, expected));
                    bad_rows.push_back(BadRow{row, expected, actual});
                }
                continue;
            }
            for (std::size_t k = 0; k < targets.size(); ++k) {
                const Target& t = targets[k];
                if (t.position < fields.size()) {
                    parser_.append_value(columns[k], fields[t.position], t.type, t.forced, t.checked);
                } else {
                    columns[k].push_null();
                }
            }
            ++good;
        }
    }

    return {Frame(std::move(columns)), std::move(bad_rows)};
}

std::pair<SchemaTypes, std::vector<std::string>> CsvReader::scan_schema(const std::string& path,
                                                                       const std::string& on_bad_lines) const {
    const CsvConfig& config = parser_.config();
    const bool strict_mode = config.mode == "strict";

    std::ifstream input;
    open_csv_input(input, path);
    RecordReader reader(input, config.delimiter);
    std::uint64_t line_no = 0;
    std::string_view record;
    if (!reader.next(record, line_no)) return {};
    record = strip_utf8_bom(record);

    std::vector<std::string> names;
    std::vector<DType> types;
    std::vector<std::string_view> fields;
    std::string storage;
    std::uint64_t sampled = 0;
    if (config.has_header) {
        names = header_names(parser_, record, HeaderOptions{false, true});
        types.assign(names.size(), DType::NULL_TYPE);
    } else {
        parser_.split_fields(record, fields, storage);
        names = default_header(fields.size());
        types.assign(fields.size(), DType::NULL_TYPE);
        for (std::size_t i = 0; i < fields.size(); ++i) types[i] = parser_.fold_type(types[i], fields[i]);
        sampled = 1;
    }
    bool expected_known = true;
    std::uint64_t expected = names.size();
    const std::uint64_t limit = config.sample_size.value_or(100);
    std::uint64_t row = 1;
    std::vector<std::string> warnings;
    while (reader.next(record, line_no)) {
        if (sampled >= limit) break;
        ++row;
        if (record.empty()) continue;
        parser_.split_fields(record, fields, storage, reader.last_record_has_quote());
        const std::uint64_t actual = fields.size();
        if (check_row_length(fields, expected_known, expected, strict_mode) == RowKind::Bad) {
            if (on_bad_lines == "error") throw std::runtime_error(bad_row_message(row, actual, expected));
            if (on_bad_lines == "warn") {
                warnings.push_back(bad_row_message(row, actual, expected));
                continue;
            }
            if (on_bad_lines == "skip") continue;
        }
        const std::size_t width = std::min<std::size_t>(expected, fields.size());
        for (std::size_t j = 0; j < width; ++j) types[j] = parser_.fold_type(types[j], fields[j]);
        ++sampled;
    }

    SchemaTypes result;
    result.reserve(names.size());
    for (std::size_t i = 0; i < names.size(); ++i) {
        const DType t = types[i] == DType::NULL_TYPE ? DType::STRING : types[i];
        result.emplace_back(names[i], std::string(dtype_name(t)));
    }
    return {std::move(result), std::move(warnings)};
}

}  // namespace velmor
