#include "velmor/csv/csv_chunk_reader.hpp"

#include <algorithm>
#include <stdexcept>

#include "column_builder.hpp"
#include "velmor/csv/field_text.hpp"
#include "velmor/csv/header.hpp"

namespace velmor {

namespace {

// Rows reserved up front per chunk; the buffers grow beyond it as needed, so a
// huge chunk size costs nothing until rows actually arrive.
constexpr std::size_t kInitialChunkRows = 8192;

std::string_view chunk_type_name(DType t) noexcept {
    switch (t) {
        case DType::STRING: return "string";
        case DType::INT64: return "int64";
        case DType::FLOAT64: return "float64";
        case DType::BOOL: return "bool";
        default: return "unknown";
    }
}

std::string mismatch_message(const std::string& name, DType type, std::string_view raw) {
    return "Type mismatch in chunk for column '" + name + "': expected " + std::string(chunk_type_name(type)) +
           " but found incompatible value '" + std::string(raw) +
           "'. Please ensure consistent column types throughout the file, or use "
           "read_csv() to load the entire file at once if memory permits.";
}

std::unique_lock<std::mutex> claim(std::mutex& m) {
    std::unique_lock<std::mutex> lock(m, std::try_to_lock);
    if (!lock.owns_lock()) {
        throw std::runtime_error("CsvChunkReader is already in use by another thread");
    }
    return lock;
}

}  // namespace

void CsvChunkReader::RowBuffer::clear() {
    text_.clear();
    field_ends_.clear();
    row_starts_.assign(1, 0);
}

void CsvChunkReader::RowBuffer::reserve(std::size_t rows) { row_starts_.reserve(rows + 1); }

void CsvChunkReader::RowBuffer::add_row(const std::vector<std::string_view>& fields) {
    for (std::string_view f : fields) {
        text_.append(f);
        field_ends_.push_back(text_.size());
    }
    row_starts_.push_back(field_ends_.size());
}

std::string_view CsvChunkReader::RowBuffer::field(std::size_t row, std::size_t index) const noexcept {
    const std::size_t k = row_starts_[row] + index;
    const std::size_t begin = k == 0 ? 0 : field_ends_[k - 1];
    return std::string_view(text_).substr(begin, field_ends_[k] - begin);
}

CsvChunkReader::CsvChunkReader(const CsvConfig& config)
    : parser_(config), ascii_delimiter_(static_cast<unsigned char>(config.delimiter) < 0x80) {}

CsvChunkReader::~CsvChunkReader() { close_unlocked(); }

void CsvChunkReader::close() {
    auto lock = claim(in_use_);
    close_unlocked();
}

void CsvChunkReader::close_unlocked() {
    if (file_.is_open()) file_.close();
    is_open_ = false;
}

void CsvChunkReader::open(const std::string& path) {
    auto lock = claim(in_use_);
    close_unlocked();
    file_.clear();
    open_csv_input(file_, path);
    // A failure past this point leaves the reader closed: no half-made state
    // is ever read.
    try {
        start_reading();
    } catch (...) {
        close_unlocked();
        throw;
    }
}

void CsvChunkReader::start_reading() {
    const CsvConfig& config = parser_.config();
    record_reader_ = std::make_unique<RecordReader>(file_, config.delimiter);
    line_no_ = 0;
    types_locked_ = false;
    names_known_ = config.has_header;
    row_counter_ = 0;
    consumed_ = 0;
    last_chunk_rows_ = 0;
    names_.clear();
    selected_.clear();
    types_.clear();
    forced_.clear();
    expected_.reset();
    check_every_field_ = parser_.strict_utf8();
    is_open_ = true;

    std::string_view record;
    if (config.has_header && record_reader_->next(record, line_no_)) {
        ++row_counter_;
        set_up_columns(header_names(parser_, record, HeaderOptions{true, true}));
    }

    // Skipped rows are data rows after the header; a malformed one fails here.
    if (config.skip_rows.has_value()) {
        static const std::string kError = "error";
        for (std::uint64_t k = 0; k < *config.skip_rows; ++k) {
            if (read_one_data_row(kError, nullptr) == RowStatus::End) break;
        }
    }
}

// Names, selection, types and hints, committed together once all are known.
void CsvChunkReader::set_up_columns(std::vector<std::string> names) {
    const CsvConfig& config = parser_.config();
    std::vector<std::uint64_t> selected = resolve_usecols(config, names);
    std::vector<DType> types(names.size(), DType::NULL_TYPE);
    DtypeHints hints = apply_dtype_hints(config, names, selected, types);
    expected_ = names.size();
    names_ = std::move(names);
    selected_ = std::move(selected);
    types_ = std::move(types);
    forced_ = std::move(hints.forced);
    names_known_ = true;
    // As the whole-file reader: with every selected column forced, only the
    // selected fields are decoded.
    check_every_field_ = parser_.strict_utf8() && !hints.all_forced;
}

CsvChunkReader::RowStatus CsvChunkReader::read_one_data_row(const std::string& on_bad_lines,
                                                            std::vector<BadRow>* bad_rows) {
    const CsvConfig& config = parser_.config();
    std::string_view& record = record_;
    for (;;) {
        const bool split = record_reader_->next_plain(record, fields_, line_no_);
        if (!split && !record_reader_->next(record, line_no_)) return RowStatus::End;
        ++row_counter_;
        if (record.empty()) continue;
        if (!split) parser_.split_fields(record, fields_, storage_, record_reader_->last_record_has_quote());
        const std::uint64_t actual = fields_.size();
        if (!expected_.has_value()) {
            // A header was announced but the file had none: nothing to measure against.
            if (config.has_header) return good_row();
            expected_ = actual;
        }
        const std::uint64_t expected = *expected_;
        if (actual == expected) return good_row();
        if (actual < expected && config.mode != "strict") {
            fields_.resize(expected, std::string_view());
            return good_row();
        }
        if (on_bad_lines == "error") throw std::runtime_error(bad_row_message(row_counter_, actual, expected));
        if (bad_rows != nullptr) bad_rows->push_back(BadRow{row_counter_, expected, actual});
        return RowStatus::Bad;
    }
}

// Settles whether the row just read is well-formed UTF-8 and, under "strict",
// fails on a field that is not, selected or not, as the whole-file reader's
// inference does.
CsvChunkReader::RowStatus CsvChunkReader::good_row() {
    row_valid_utf8_ = record_reader_->last_record_valid_utf8() || (ascii_delimiter_ && is_valid_utf8(record_));
    if (!row_valid_utf8_ && check_every_field_) {
        for (const std::string_view f : fields_)
            if (!is_valid_utf8(f)) throw std::runtime_error("Invalid UTF-8 sequence encountered");
        row_valid_utf8_ = true;
    }
    return RowStatus::Good;
}

void CsvChunkReader::establish_default_names(std::size_t width) {
    try {
        set_up_columns(default_header(width));
    } catch (...) {
        close_unlocked();
        throw;
    }
}

std::optional<CsvChunk> CsvChunkReader::next_chunk(std::uint64_t chunksize, const std::string& on_bad_lines) {
    auto lock = claim(in_use_);
    if (!is_open_) throw std::runtime_error("CsvChunkReader is not open");
    if (chunksize == 0) throw std::runtime_error("chunksize must be greater than 0");

    const CsvConfig& config = parser_.config();
    std::uint64_t quota = chunksize;
    if (config.nrows.has_value()) {
        if (consumed_ >= *config.nrows) return std::nullopt;
        quota = std::min(chunksize, *config.nrows - consumed_);
    }

    if (types_locked_) return next_locked_chunk(quota, on_bad_lines);

    rows_.clear();
    rows_.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(quota, kInitialChunkRows)));
    std::vector<BadRow> bad_rows;
    // Good and bad rows both use up the quota, checked after every row.
    rows_valid_utf8_ = true;
    while (rows_.rows() + bad_rows.size() < quota) {
        const RowStatus status = read_one_data_row(on_bad_lines, &bad_rows);
        if (status == RowStatus::End) break;
        if (status == RowStatus::Good) {
            rows_.add_row(fields_);
            rows_valid_utf8_ = rows_valid_utf8_ && row_valid_utf8_;
        }
    }

    const std::size_t n = rows_.rows();
    if (n == 0 && bad_rows.empty()) return std::nullopt;
    if (n == 0) {
        consumed_ += bad_rows.size();
        return CsvChunk{build_frame(rows_, false), std::move(bad_rows)};
    }

    if (!names_known_) establish_default_names(rows_.field_count(0));
    if (!types_locked_) {
        for (std::size_t r = 0; r < n; ++r) {
            const std::size_t width = rows_.field_count(r);
            for (std::uint64_t p : selected_) {
                if (p < width && !forced_[p]) {
                    types_[p] = parser_.fold_type(types_[p], rows_.field(r, p), rows_valid_utf8_);
                }
            }
        }
        types_locked_ = std::none_of(selected_.begin(), selected_.end(),
                                     [&](std::uint64_t p) { return types_[p] == DType::NULL_TYPE; });
    }
    const bool check = types_locked_;
    consumed_ += n + bad_rows.size();
    last_chunk_rows_ = n;
    return CsvChunk{build_frame(rows_, check), std::move(bad_rows)};
}

// With the types locked each row goes straight into the columns. A cell that
// fails is remembered, the first per column, and the chunk fails once all its
// rows are read, with the failure of the first column that has one: the
// outcome of converting the buffered chunk column by column.
std::optional<CsvChunk> CsvChunkReader::next_locked_chunk(std::uint64_t quota, const std::string& on_bad_lines) {
    const std::size_t width = selected_.size();
    const std::uint64_t room = std::min<std::uint64_t>(quota, std::max<std::uint64_t>(kInitialChunkRows, last_chunk_rows_));
    std::vector<ColumnBuilder> builders;
    builders.reserve(width);
    for (const std::uint64_t p : selected_) {
        builders.emplace_back(parser_, true, types_[p], forced_[p]);
        builders.back().reserve(room);
    }
    std::vector<std::string> failures(width);
    std::vector<unsigned char> failed(width, 0);
    bool any_failed = false;

    std::vector<BadRow> bad_rows;
    std::uint64_t n = 0;
    while (n + bad_rows.size() < quota) {
        const RowStatus status = read_one_data_row(on_bad_lines, &bad_rows);
        if (status == RowStatus::End) break;
        if (status == RowStatus::Bad) continue;
        const bool valid = row_valid_utf8_;
        const std::size_t count = fields_.size();
        for (std::size_t k = 0; k < width; ++k) {
            const std::uint64_t p = selected_[k];
            ColumnBuilder& b = builders[k];
            if (p >= count) {
                b.append_null();
                continue;
            }
            const std::string_view raw = fields_[p];
            try {
                if (!b.append_cell(raw, valid) && !parser_.is_null_sentinel(raw) && failed[k] == 0) {
                    failures[k] = mismatch_message(names_[p], types_[p], raw);
                    failed[k] = 1;
                    any_failed = true;
                }
            } catch (const std::runtime_error& e) {
                if (failed[k] == 0) {
                    failures[k] = e.what();
                    failed[k] = 1;
                    any_failed = true;
                }
                b.append_null();
            }
        }
        ++n;
    }
    if (n == 0 && bad_rows.empty()) return std::nullopt;
    consumed_ += n + bad_rows.size();
    if (n > 0) last_chunk_rows_ = n;
    if (any_failed) {
        for (std::size_t k = 0; k < width; ++k)
            if (failed[k] != 0) throw std::runtime_error(failures[k]);
    }
    std::vector<Column> columns;
    columns.reserve(width);
    for (std::size_t k = 0; k < width; ++k) columns.push_back(builders[k].finish(names_[selected_[k]]));
    return CsvChunk{Frame(n, std::move(columns)), std::move(bad_rows)};
}

Frame CsvChunkReader::build_frame(const RowBuffer& rows, bool check) const {
    const std::size_t n = rows.rows();
    std::vector<Column> columns;
    columns.reserve(selected_.size());
    for (std::uint64_t p : selected_) {
        const DType type = types_[p] == DType::NULL_TYPE ? DType::STRING : types_[p];
        ColumnBuilder builder(parser_, true, type, forced_[p]);
        builder.set_utf8_checked(rows_valid_utf8_);
        builder.reserve(n);
        for (std::size_t r = 0; r < n; ++r) {
            if (p >= rows.field_count(r)) {
                builder.append_null();
                continue;
            }
            const std::string_view raw = rows.field(r, p);
            if (!builder.append_cell(raw) && check && !parser_.is_null_sentinel(raw)) {
                throw std::runtime_error(mismatch_message(names_[p], types_[p], raw));
            }
        }
        columns.push_back(builder.finish(names_[p]));
    }
    return Frame(n, std::move(columns));
}

}  // namespace velmor
