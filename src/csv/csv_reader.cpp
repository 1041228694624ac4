#include "velmor/csv/csv_reader.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string_view>

#include "velmor/buffer_pool.hpp"
#include "velmor/interrupt.hpp"

#include "column_builder.hpp"
#include "csv_parser.hpp"
#include "read_policy.hpp"
#include "block_parser.hpp"
#include "field_text.hpp"
#include "header.hpp"
#include "input_file.hpp"
#include "record_reader.hpp"

namespace velmor {

namespace {

template <class T>
void release(std::vector<T>& v) {
    std::vector<T>().swap(v);
}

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

    // One pass infers the types and converts the fields together, a block of
    // rows at a time, column by column; what a change of type leaves
    // unsettled is converted again by a second pass over the rows concerned
    // (see ColumnBuilder).
    InputFile input;
    open_csv_input(input, path);
    const bool seekable = input.tellg() != std::streampos(-1);
    const std::uint64_t file_size = file_size_hint(path);
    // Dropped after the pass: a long record leaves a large buffer and index.
    auto first_pass = std::make_unique<BlockParser>(parser, input);
    BlockParser& source = *first_pass;

    std::vector<BadRow> bad_rows;
    std::vector<std::string> names;
    std::vector<std::uint64_t> selected;
    // One block per builder, so that each is freed as its column is made: with
    // many columns and few rows the builders weigh as much as the frame.
    std::vector<std::unique_ptr<ColumnBuilder>> builders;
    std::vector<unsigned char> forced_column;  // per builder
    bool have_columns = false;
    // Every selected column forced: nothing is inferred, and the rows are
    // converted and checked strictly in file order.
    bool cut_short = false;

    const auto set_up_columns = [&] {
        selected = resolve_usecols(config, names);
        std::vector<DType> types(names.size(), DType::NULL_TYPE);
        DtypeHints hints = apply_dtype_hints(config, names, selected, types);
        cut_short = hints.all_forced;
        builders.reserve(selected.size());
        for (const std::uint64_t p : selected) {
            forced_column.push_back(hints.forced[p] ? 1 : 0);
            if (hints.forced[p]) {
                builders.push_back(std::make_unique<ColumnBuilder>(
                    parser, true, types[p] == DType::NULL_TYPE ? DType::STRING : types[p], true));
            } else {
                builders.push_back(std::make_unique<ColumnBuilder>(parser, false, DType::NULL_TYPE, false));
            }
        }
        // Inference decodes every field that is not forced, selected or not;
        // with every selected column forced only those are decoded, later.
        source.check_utf8(!cut_short, std::move(hints.forced));
        have_columns = true;
    };

    if (config.skip_rows.has_value()) source.skip_records(*config.skip_rows);
    if (config.has_header && source.read_header(names)) set_up_columns();

    // The rows a change of type leaves unsettled are read again from here:
    // by seeking back when the input allows it, otherwise from a copy of its
    // bytes, so each read opens its input once.
    const std::uint64_t data_offset = source.offset();
    std::string kept;
    if (!seekable && !cut_short) source.keep_from_here(kept);
    // Forced-column failures of the inferring pass wait until the whole file
    // has passed inference, whose own failures come first.
    std::optional<std::string> deferred_error;
    std::uint64_t good = 0;
    std::uint64_t bad = 0;
    bool estimated = false;
    constexpr std::uint64_t kEstimateAfter = 1024;
    const auto all_settled = [&] {
        for (std::size_t k = 0; k < builders.size(); ++k)
            if (forced_column[k] == 0 && builders[k]->dtype() != DType::STRING) return false;
        return true;
    };
    RowBatch batch;
    for (;;) {
        // The limit is checked first: what lies past it is never read.
        std::uint64_t limit = UINT64_MAX;
        if (config.nrows.has_value()) {
            if (good + bad >= *config.nrows) break;
            limit = *config.nrows - good - bad;
        }
        poll_interrupt();
        const std::uint64_t bad_here = source.next_rows(batch, limit, policy, &bad_rows);
        bad += bad_here;
        if (batch.rows == 0) {
            if (bad_here == 0) break;
            continue;
        }
        if (!have_columns) {
            names = default_header(batch.width);
            set_up_columns();
            source.recheck(batch);
        }
        const std::size_t rows = batch.rows;
        const bool valid = batch.valid_utf8;
        // The first failure in file order (row, then column) wins, as if the
        // rows were converted one after another.
        std::size_t fail_row = rows;
        std::string failure;
        // Inferred columns take the rows group by group (see group_rows).
        const std::size_t group = batch.group_rows();
        for (std::size_t first = 0; first < rows; first += group) {
            const std::size_t last = std::min(rows, first + group);
            for (std::size_t k = 0; k < builders.size(); ++k) {
                const std::uint64_t p = selected[k];
                if (forced_column[k] == 0 && p < batch.width) builders[k]->append_inferred_rows(batch, p, valid, first, last);
            }
        }
        for (std::size_t k = 0; k < builders.size(); ++k) {
            const std::uint64_t p = selected[k];
            ColumnBuilder& b = *builders[k];
            if (p >= batch.width) {
                for (std::size_t r = 0; r < rows; ++r) b.append_null();
            } else if (forced_column[k] == 0) {
                continue;
            } else {
                const std::size_t end = cut_short ? fail_row : rows;
                for (std::size_t r = 0; r < end; ++r) {
                    try {
                        b.append_cell(batch.field(r, p), valid);
                    } catch (const std::runtime_error& e) {
                        if (r < fail_row) {
                            fail_row = r;
                            failure = e.what();
                        }
                        if (cut_short) break;
                        b.append_null();
                    }
                }
            }
        }
        if (fail_row < rows) {
            if (cut_short) throw std::runtime_error(failure);
            if (!deferred_error) deferred_error = std::move(failure);
        }
        good += rows;
        if (batch.error) throw std::runtime_error(*batch.error);
        if (source.keeping() && all_settled()) {
            // No column can change type any more, so no later row will need
            // converting again: the bytes kept so far are all a replay needs.
            source.stop_keeping();
        }
        if (!estimated && good >= kEstimateAfter) {
            estimated = true;
            const std::uint64_t bytes_seen = source.offset();
            if (file_size > bytes_seen) {
                // Room for the rows the rest of the file likely holds, so the
                // columns are not copied as they grow.
                std::uint64_t estimate = good + (file_size - bytes_seen) / (bytes_seen / good + 1) * 17 / 16 + 64;
                if (config.nrows.has_value()) estimate = std::min(estimate, *config.nrows);
                for (const auto& b : builders) b->reserve(estimate);
            }
        }
    }

    first_pass.reset();
    if (!have_columns) return {Frame(), std::move(bad_rows)};
    if (deferred_error) throw std::runtime_error(*deferred_error);

    std::uint64_t refill_rows = 0;
    for (const auto& b : builders) {
        b->settle();
        refill_rows = std::max(refill_rows, b->refill_rows());
    }
    if (refill_rows > 0) {
        // The same rows again, up to the last one a column left unsettled.
        std::optional<BlockParser> replay;
        if (seekable) {
            input.clear();
            input.seekg(static_cast<std::streamoff>(data_offset));
            if (!input) throw std::runtime_error("Cannot open file: " + path);
            replay.emplace(parser, input);
        } else {
            replay.emplace(parser, std::string_view(kept));
        }
        replay->set_expected(names.size());
        std::uint64_t taken = 0;
        while (taken < refill_rows) {
            poll_interrupt();
            const std::uint64_t skipped = replay->next_rows(batch, refill_rows - taken, BadRowPolicy::Skip);
            if (batch.rows == 0 && skipped == 0) break;
            for (std::size_t k = 0; k < builders.size(); ++k) {
                ColumnBuilder& b = *builders[k];
                const std::uint64_t p = selected[k];
                const std::uint64_t stop = std::min<std::uint64_t>(batch.rows, b.refill_rows() > taken ? b.refill_rows() - taken : 0);
                for (std::uint64_t r = 0; r < stop; ++r) {
                    if (p < batch.width) {
                        b.refill(taken + r, batch.field(r, p));
                    } else {
                        b.refill_null(taken + r);
                    }
                }
            }
            taken += batch.rows;
        }
    }
    input.close();

    // Each name goes to its column when no other column takes it too; the
    // builders, names and positions are gone before the frame builds its index.
    const bool names_once = !config.usecols.has_value();
    std::vector<Column> columns;
    columns.reserve(builders.size());
    for (std::size_t k = 0; k < builders.size(); ++k) {
        std::string& name = names[selected[k]];
        columns.push_back(builders[k]->finish(names_once ? std::move(name) : name));
        builders[k].reset();
    }
    release(builders);
    release(names);
    release(selected);
    return {Frame(std::move(columns)), std::move(bad_rows)};
}

std::pair<SchemaTypes, std::vector<std::string>> CsvReader::scan_schema(const std::string& path,
                                                                       const std::string& on_bad_lines) const {
    const buffer_pool::NoRetain growth_is_not_kept;
    const CsvParser& parser = *parser_;
    const CsvConfig& config = parser.config();
    const BadRowPolicy policy = bad_row_policy(on_bad_lines, true);

    InputFile input;
    open_csv_input(input, path);
    auto sample_pass = std::make_unique<BlockParser>(parser, input);  // dropped as in read
    BlockParser& source = *sample_pass;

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
        const std::vector<std::string> fields = parser.parse_line(strip_utf8_bom(record));
        names = default_header(fields.size());
        types.assign(fields.size(), DType::NULL_TYPE);
        for (std::size_t i = 0; i < fields.size(); ++i) types[i] = parser.fold_type(types[i], fields[i]);
        source.set_expected(fields.size());
        sampled = 1;
    }
    const std::uint64_t limit = config.sample_size.value_or(100);
    std::vector<std::string> warnings;
    RowBatch batch;
    // The limit is checked first: what lies past the sample is never read.
    while (sampled < limit) {
        poll_interrupt();
        const std::uint64_t bad = source.next_rows(batch, limit - sampled, policy, nullptr, &warnings);
        if (batch.rows == 0) {
            if (bad == 0) break;
            continue;
        }
        const bool valid = batch.valid_utf8;
        for (std::size_t r = 0; r < batch.rows; ++r) {
            const std::size_t width = std::min<std::size_t>(types.size(), batch.counts[r]);
            for (std::size_t j = 0; j < width; ++j) types[j] = parser.fold_type(types[j], batch.field(r, j), valid);
        }
        sampled += batch.rows;
        if (batch.error) throw std::runtime_error(*batch.error);
    }
    sample_pass.reset();
    batch = RowBatch();

    SchemaTypes result;
    result.reserve(names.size());
    for (std::size_t i = 0; i < names.size(); ++i) {
        const DType t = types[i] == DType::NULL_TYPE ? DType::STRING : types[i];
        result.emplace_back(std::move(names[i]), std::string(csv_type_name(t)));
    }
    return {std::move(result), std::move(warnings)};
}

}  // namespace velmor
