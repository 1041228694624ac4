#include "velmor/csv/csv_reader.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string_view>

#include "column_builder.hpp"
#include "velmor/csv/field_text.hpp"
#include "velmor/csv/header.hpp"
#include "velmor/csv/record_reader.hpp"

namespace velmor {

namespace {

enum class RowKind { Good, Bad };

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

// Size of the file at path, 0 when unknown (only a hint for reserving room).
std::uint64_t file_size_hint(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0) return 0;
    return static_cast<std::uint64_t>(st.st_size);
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
    // Every selected column forced: nothing is inferred, and the rows are
    // converted and checked strictly in file order.
    bool cut_short = false;
    std::vector<ColumnBuilder> builders;
    std::vector<std::size_t> unselected;  // inferred positions without a column
    std::vector<unsigned char> forced_column;  // per builder

    std::vector<std::string_view> fields;
    std::string storage;
    std::string_view record;

    // One pass infers the types and converts the fields together; what a
    // change of type leaves unsettled is converted again by a second pass
    // over the rows concerned (see ColumnBuilder).
    std::ifstream input;
    open_csv_input(input, path);
    const bool seekable = input.tellg() != std::streampos(-1);
    const std::uint64_t file_size = file_size_hint(path);
    RecordReader reader(input, config.delimiter);
    std::uint64_t line_no = 0;
    std::uint64_t row = 0;
    bool expected_known = false;
    std::uint64_t expected = 0;
    std::uint64_t bytes_seen = 0;  // record bytes so far, for the row-count estimate

    const auto set_up_columns = [&] {
        selected = resolve_usecols(config, names);
        hints = apply_dtype_hints(config, names, selected, types);
        cut_short = hints.all_forced;
        builders.reserve(selected.size());
        std::vector<unsigned char> has_column(types.size(), 0);
        for (std::uint64_t p : selected) {
            has_column[p] = 1;
            forced_column.push_back(hints.forced[p] ? 1 : 0);
            if (hints.forced[p]) {
                builders.emplace_back(parser_, true, types[p] == DType::NULL_TYPE ? DType::STRING : types[p], true);
            } else {
                builders.emplace_back(parser_, false, DType::NULL_TYPE, false);
            }
        }
        if (!cut_short) {
            for (std::size_t i = 0; i < types.size(); ++i)
                if (!has_column[i] && !hints.forced[i]) unselected.push_back(i);
        }
    };

    if (config.skip_rows.has_value()) {
        for (std::uint64_t k = 0; k < *config.skip_rows && reader.next(record, line_no); ++k) {
            ++row;
            bytes_seen += record.size() + 1;
        }
    }
    if (config.has_header) {
        expected_known = true;
        if (reader.next(record, line_no)) {
            ++row;
            bytes_seen += record.size() + 1;
            names = header_names(parser_, record, HeaderOptions{true, true});
            expected = names.size();
            types.assign(names.size(), DType::NULL_TYPE);
            set_up_columns();
        }
    }
    fields.reserve(names.size());
    const bool whole_record_check =
        config.encoding_errors == "strict" && static_cast<unsigned char>(config.delimiter) < 0x80;
    // Forced-column failures of the inferring pass wait until the whole file
    // has passed inference, whose own failures come first.
    std::optional<std::string> deferred_error;
    std::uint64_t good = 0;
    std::uint64_t bad = 0;
    constexpr std::uint64_t kEstimateAfter = 1024;
    // The rows a change of type leaves unsettled are read again from here:
    // by seeking back when the input allows it, otherwise from a copy of its
    // bytes, so each read opens its input once.
    const std::uint64_t data_offset = reader.offset();
    std::string kept;
    if (!seekable && !cut_short) reader.keep_from_here(kept);
    for (;;) {
        // The limit is checked first: what lies past it is never read.
        if (config.nrows.has_value() && good + bad >= *config.nrows) break;
        const bool split = reader.next_plain(record, fields, line_no);
        if (!split && !reader.next(record, line_no)) break;
        ++row;
        bytes_seen += record.size() + 1;
        if (record.empty()) continue;
        if (!split) parser_.split_fields(record, fields, storage, reader.last_record_has_quote());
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
            set_up_columns();
        }
        const std::size_t count = fields.size();
        if (cut_short) {
            for (std::size_t k = 0; k < builders.size(); ++k) {
                const std::uint64_t p = selected[k];
                if (p < count) {
                    builders[k].append(fields[p]);
                } else {
                    builders[k].append_null();
                }
            }
        } else {
            // Fields cut from well-formed UTF-8 at ASCII bytes are well-formed,
            // so one check of the record spares one per field.
            const bool valid = whole_record_check && (reader.last_record_valid_utf8() || is_valid_utf8(record));
            for (const std::size_t i : unselected) {
                // A text column cannot change once its bytes are known to be valid.
                if (i < count && !(valid && types[i] == DType::STRING)) {
                    types[i] = parser_.fold_type(types[i], fields[i], valid);
                }
            }
            for (std::size_t k = 0; k < builders.size(); ++k) {
                const std::uint64_t p = selected[k];
                ColumnBuilder& b = builders[k];
                if (p >= count) {
                    b.append_null();
                } else if (forced_column[k] == 0) {
                    b.append_inferred(fields[p], valid);
                } else {
                    try {
                        b.append(fields[p]);
                    } catch (const std::runtime_error& e) {
                        if (!deferred_error) deferred_error = e.what();
                        b.append_null();
                    }
                }
            }
        }
        if (++good == kEstimateAfter && file_size > bytes_seen) {
            // Room for the rows the rest of the file likely holds, so the
            // columns are not copied as they grow.
            std::uint64_t estimate = good + (file_size - bytes_seen) / (bytes_seen / good + 1) * 17 / 16 + 64;
            if (config.nrows.has_value()) estimate = std::min(estimate, *config.nrows);
            for (ColumnBuilder& b : builders) b.reserve(estimate);
        }
    }
    if (types.empty()) return {Frame(), std::move(bad_rows)};
    if (deferred_error) throw std::runtime_error(*deferred_error);

    std::uint64_t refill_rows = 0;
    for (ColumnBuilder& b : builders) {
        b.settle();
        refill_rows = std::max(refill_rows, b.refill_rows());
    }
    if (refill_rows > 0) {
        // The same rows again, up to the last one a column left unsettled.
        std::optional<RecordReader> replay;
        if (seekable) {
            input.clear();
            input.seekg(static_cast<std::streamoff>(data_offset));
            if (!input) throw std::runtime_error("Cannot open file: " + path);
            replay.emplace(input, config.delimiter);
        } else {
            replay.emplace(std::string_view(kept), config.delimiter);
        }
        RecordReader& second = *replay;
        std::uint64_t line = 0;
        bool known = true;
        std::uint64_t width = names.size();
        std::uint64_t taken = 0;
        while (taken < refill_rows && second.next(record, line)) {
            if (record.empty()) continue;
            parser_.split_fields(record, fields, storage, second.last_record_has_quote());
            if (check_row_length(fields, known, width, strict_mode) == RowKind::Bad) continue;
            for (std::size_t k = 0; k < builders.size(); ++k) {
                ColumnBuilder& b = builders[k];
                if (taken >= b.refill_rows()) continue;
                const std::uint64_t p = selected[k];
                if (p < fields.size()) {
                    b.refill(taken, fields[p]);
                } else {
                    b.refill_null(taken);
                }
            }
            ++taken;
        }
    }
    input.close();

    std::vector<Column> columns;
    columns.reserve(builders.size());
    for (std::size_t k = 0; k < builders.size(); ++k) columns.push_back(builders[k].finish(names[selected[k]]));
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
    // The limit is checked first: what lies past the sample is never read.
    while (sampled < limit && reader.next(record, line_no)) {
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
