#include "velmor/csv/csv_reader.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string_view>

#include "velmor/buffer_pool.hpp"

#include "column_builder.hpp"
#include "csv_parser.hpp"
#include "read_policy.hpp"
#include "row_source.hpp"
#include "field_text.hpp"
#include "header.hpp"
#include "record_reader.hpp"

namespace velmor {

namespace {

// Size of the file at path, 0 when unknown (only a hint for reserving room).
std::uint64_t file_size_hint(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0) return 0;
    return static_cast<std::uint64_t>(st.st_size);
}

}  // namespace

CsvReader::CsvReader(const CsvConfig& config) : parser_(std::make_unique<const CsvParser>(config)) {}
CsvReader::~CsvReader() = default;
CsvReader::CsvReader(const CsvReader& other) : parser_(std::make_unique<const CsvParser>(*other.parser_)) {}
CsvReader& CsvReader::operator=(const CsvReader& other) {
    if (this != &other) parser_ = std::make_unique<const CsvParser>(*other.parser_);
    return *this;
}

std::pair<Frame, std::vector<BadRow>> CsvReader::read(const std::string& path, const std::string& on_bad_lines) const {
    // Buffers outgrown while reading are released, not kept for reuse.
    const buffer_pool::NoRetain growth_is_not_kept;
    const CsvParser& parser = *parser_;
    const CsvConfig& config = parser.config();
    const BadRowPolicy policy = bad_row_policy(on_bad_lines, false);

    // One pass infers the types and converts the fields together; what a
    // change of type leaves unsettled is converted again by a second pass
    // over the rows concerned (see ColumnBuilder).
    std::ifstream input;
    open_csv_input(input, path);
    const bool seekable = input.tellg() != std::streampos(-1);
    const std::uint64_t file_size = file_size_hint(path);
    RecordReader reader(input, config.delimiter);
    RowSource source(parser, reader);

    std::vector<BadRow> bad_rows;
    std::vector<std::string> names;
    std::vector<std::uint64_t> selected;
    std::vector<ColumnBuilder> builders;
    std::vector<unsigned char> forced_column;  // per builder
    bool have_columns = false;
    // Every selected column forced: nothing is inferred, and the rows are
    // converted and checked strictly in file order.
    bool cut_short = false;
    // Every column selected in file order and inferred: rows take the short path.
    bool every_column_inferred = false;

    const auto set_up_columns = [&] {
        selected = resolve_usecols(config, names);
        std::vector<DType> types(names.size(), DType::NULL_TYPE);
        DtypeHints hints = apply_dtype_hints(config, names, selected, types);
        cut_short = hints.all_forced;
        builders.reserve(selected.size());
        for (const std::uint64_t p : selected) {
            forced_column.push_back(hints.forced[p] ? 1 : 0);
            if (hints.forced[p]) {
                builders.emplace_back(parser, true, types[p] == DType::NULL_TYPE ? DType::STRING : types[p], true);
            } else {
                builders.emplace_back(parser, false, DType::NULL_TYPE, false);
            }
        }
        // Inference decodes every field that is not forced, selected or not;
        // with every selected column forced only those are decoded, later.
        source.check_utf8(!cut_short, std::move(hints.forced));
        every_column_inferred = selected.size() == names.size();
        for (std::size_t k = 0; k < selected.size(); ++k)
            if (selected[k] != k || forced_column[k] != 0) every_column_inferred = false;
        have_columns = true;
    };

    if (config.skip_rows.has_value()) source.skip_records(*config.skip_rows);
    if (config.has_header && source.read_header(names)) set_up_columns();

    // The rows a change of type leaves unsettled are read again from here:
    // by seeking back when the input allows it, otherwise from a copy of its
    // bytes, so each read opens its input once.
    const std::uint64_t data_offset = reader.offset();
    std::string kept;
    if (!seekable && !cut_short) reader.keep_from_here(kept);
    // Forced-column failures of the inferring pass wait until the whole file
    // has passed inference, whose own failures come first.
    std::optional<std::string> deferred_error;
    std::uint64_t good = 0;
    std::uint64_t bad = 0;
    constexpr std::uint64_t kEstimateAfter = 1024;
    constexpr std::uint64_t kSettledCheckEvery = 4096;
    const auto all_settled = [&] {
        for (std::size_t k = 0; k < builders.size(); ++k)
            if (forced_column[k] == 0 && builders[k].dtype() != DType::STRING) return false;
        return true;
    };
    for (;;) {
        // The limit is checked first: what lies past it is never read.
        if (config.nrows.has_value() && good + bad >= *config.nrows) break;
        const RowSource::Row status = source.next(policy, &bad_rows);
        if (status == RowSource::Row::End) break;
        if (status == RowSource::Row::Bad) {
            ++bad;
            continue;
        }
        if (!have_columns) {
            names = default_header(source.fields().size());
            set_up_columns();
            source.recheck();
        }
        const std::vector<std::string_view>& fields = source.fields();
        const std::size_t count = fields.size();
        const bool valid = source.row_valid_utf8();
        if (every_column_inferred && count >= builders.size()) {
            // The usual row: each field goes to the column of its position.
            ColumnBuilder* b = builders.data();
            const std::string_view* f = fields.data();
            for (std::size_t k = 0, n = builders.size(); k < n; ++k) b[k].append_inferred(f[k], valid);
        } else {
            for (std::size_t k = 0; k < builders.size(); ++k) {
                const std::uint64_t p = selected[k];
                ColumnBuilder& b = builders[k];
                if (p >= count) {
                    b.append_null();
                } else if (forced_column[k] == 0) {
                    b.append_inferred(fields[p], valid);
                } else if (cut_short) {
                    b.append_cell(fields[p], valid);
                } else {
                    try {
                        b.append_cell(fields[p], valid);
                    } catch (const std::runtime_error& e) {
                        if (!deferred_error) deferred_error = e.what();
                        b.append_null();
                    }
                }
            }
        }
        ++good;
        if (reader.keeping() && good % kSettledCheckEvery == 0 && all_settled()) {
            // No column can change type any more, so no later row will need
            // converting again: the bytes kept so far are all a replay needs.
            reader.stop_keeping();
        }
        if (good == kEstimateAfter) {
            const std::uint64_t bytes_seen = reader.offset();
            if (file_size > bytes_seen) {
                // Room for the rows the rest of the file likely holds, so the
                // columns are not copied as they grow.
                std::uint64_t estimate = good + (file_size - bytes_seen) / (bytes_seen / good + 1) * 17 / 16 + 64;
                if (config.nrows.has_value()) estimate = std::min(estimate, *config.nrows);
                for (ColumnBuilder& b : builders) b.reserve(estimate);
            }
        }
    }

    if (!have_columns) return {Frame(), std::move(bad_rows)};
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
        RowSource again(parser, *replay);
        again.set_expected(names.size());
        std::uint64_t taken = 0;
        while (taken < refill_rows) {
            const RowSource::Row status = again.next(BadRowPolicy::Skip);
            if (status == RowSource::Row::End) break;
            if (status == RowSource::Row::Bad) continue;
            const std::vector<std::string_view>& fields = again.fields();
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
    const buffer_pool::NoRetain growth_is_not_kept;
    const CsvParser& parser = *parser_;
    const CsvConfig& config = parser.config();
    const BadRowPolicy policy = bad_row_policy(on_bad_lines, true);

    std::ifstream input;
    open_csv_input(input, path);
    RecordReader reader(input, config.delimiter);
    RowSource source(parser, reader);

    std::vector<std::string> names;
    std::vector<DType> types;
    std::uint64_t sampled = 0;
    if (config.has_header) {
        if (!source.read_header(names)) return {};
        types.assign(names.size(), DType::NULL_TYPE);
    } else {
        // The first record is a data row even when empty; its mark is removed.
        std::string_view record;
        if (!source.next_record(record)) return {};
        std::vector<std::string_view> fields;
        std::string storage;
        parser.split_fields(strip_utf8_bom(record), fields, storage);
        names = default_header(fields.size());
        types.assign(fields.size(), DType::NULL_TYPE);
        for (std::size_t i = 0; i < fields.size(); ++i) types[i] = parser.fold_type(types[i], fields[i]);
        source.set_expected(fields.size());
        sampled = 1;
    }
    const std::uint64_t limit = config.sample_size.value_or(100);
    std::vector<std::string> warnings;
    // The limit is checked first: what lies past the sample is never read.
    while (sampled < limit) {
        const RowSource::Row status = source.next(policy, nullptr, &warnings);
        if (status == RowSource::Row::End) break;
        if (status == RowSource::Row::Bad) continue;
        const std::vector<std::string_view>& fields = source.fields();
        const std::size_t width = std::min(types.size(), fields.size());
        const bool valid = source.row_valid_utf8();
        for (std::size_t j = 0; j < width; ++j) types[j] = parser.fold_type(types[j], fields[j], valid);
        ++sampled;
    }

    SchemaTypes result;
    result.reserve(names.size());
    for (std::size_t i = 0; i < names.size(); ++i) {
        const DType t = types[i] == DType::NULL_TYPE ? DType::STRING : types[i];
        result.emplace_back(names[i], std::string(csv_type_name(t)));
    }
    return {std::move(result), std::move(warnings)};
}

}  // namespace velmor
