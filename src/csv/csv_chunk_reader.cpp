#include "velmor/csv/csv_chunk_reader.hpp"

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <string_view>

#include "velmor/buffer_pool.hpp"
#include "velmor/interrupt.hpp"

#include "column_builder.hpp"
#include "read_policy.hpp"
#include "block_parser.hpp"
#include "csv_parser.hpp"
#include "header.hpp"
#include "input_file.hpp"
#include "record_reader.hpp"

namespace velmor {

namespace {

// Rows reserved up front per chunk; the buffers grow beyond it as needed, so a
// huge chunk size costs nothing until rows actually arrive.
constexpr std::size_t kInitialChunkRows = 8192;

// The selected fields of one chunk's rows, packed into one buffer, with each
// row's field count: the text of the other columns is never kept.
class ChunkRows {
public:
    void clear(std::size_t width) {
        width_ = width;
        text_.clear();
        field_ends_.clear();
        counts_.clear();
    }
    void reserve(std::size_t rows) { counts_.reserve(rows); }
    void add_rows(const RowBatch& batch, const std::vector<std::uint64_t>& selected) {
        for (std::size_t r = 0; r < batch.rows; ++r) {
            counts_.push_back(batch.width);
            for (const std::uint64_t p : selected) {
                if (p < batch.width) text_.append(batch.field(r, p));
                field_ends_.push_back(text_.size());
            }
        }
    }
    std::size_t rows() const noexcept { return counts_.size(); }
    std::size_t field_count(std::size_t row) const noexcept { return counts_[row]; }
    // Field of the k-th selected column.
    std::string_view field(std::size_t row, std::size_t k) const noexcept {
        const std::size_t i = row * width_ + k;
        const std::size_t begin = i == 0 ? 0 : field_ends_[i - 1];
        return std::string_view(text_).substr(begin, field_ends_[i] - begin);
    }

private:
    std::size_t width_ = 0;
    std::string text_;
    std::vector<std::size_t> field_ends_;
    std::vector<std::uint64_t> counts_;
};

std::string mismatch_message(const std::string& name, DType type, std::string_view raw) {
    return "Type mismatch in chunk for column '" + name + "': expected " + std::string(csv_type_name(type)) +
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

struct CsvChunkReader::State {
    explicit State(const CsvConfig& config) : parser(config) {}

    void close_file() {
        if (file.is_open()) file.close();
        is_open = false;
        put_back.reset();
    }
    // Polls for an interrupt, then reads the next rows into batch. An
    // interrupt, in the poll or while the input is awaited, closes the
    // reader, whose rows of the chunk under way are used up.
    std::uint64_t next_rows(std::uint64_t limit, BadRowPolicy policy, std::vector<BadRow>* bad_rows) {
        const std::uint64_t interrupts = interrupts_raised();
        try {
            poll_interrupt();
            return source->next_rows(batch, limit, policy, bad_rows);
        } catch (...) {
            if (interrupts_raised() != interrupts) {
                close_file();
                interrupted = true;
            }
            throw;
        }
    }
    void start();
    void set_up_columns(std::vector<std::string> column_names);
    void establish_default_names(std::size_t width);
    std::optional<CsvChunk> next_locked_chunk(std::uint64_t quota, BadRowPolicy policy);
    Frame build_frame(bool check) const;

    CsvParser parser;
    InputFile file;
    std::unique_ptr<BlockParser> source;
    RowBatch batch;
    std::vector<std::string> names;
    std::vector<std::uint64_t> selected;
    std::vector<DType> types;
    std::vector<bool> forced;
    bool check_utf8 = false;  // the UTF-8 check of the row source, once columns are known
    std::uint64_t consumed = 0;
    std::uint64_t last_chunk_rows = 0;  // rows of the last chunk, a hint for reserving room
    bool types_locked = false;
    bool names_known = false;
    bool is_open = false;
    bool interrupted = false;  // closed by an interrupt in the middle of a chunk
    std::optional<CsvChunk> put_back;
    ChunkRows rows;
    bool rows_valid_utf8 = true;  // every row of the current chunk is well-formed UTF-8
};

CsvChunkReader::CsvChunkReader(const CsvConfig& config) : state_(std::make_unique<State>(config)) {}

CsvChunkReader::~CsvChunkReader() {
    if (state_) state_->close_file();
}

void CsvChunkReader::close() {
    auto lock = claim(in_use_);
    state_->close_file();
    state_->interrupted = false;
}

void CsvChunkReader::put_back(CsvChunk chunk) {
    auto lock = claim(in_use_);
    if (state_->is_open) state_->put_back = std::move(chunk);
}

void CsvChunkReader::open(const std::string& path) {
    auto lock = claim(in_use_);
    State& s = *state_;
    s.close_file();
    s.interrupted = false;
    s.file.clear();
    open_csv_input(s.file, path);
    // A failure past this point leaves the reader closed: no half-made state
    // is ever read.
    try {
        s.start();
    } catch (...) {
        s.close_file();
        throw;
    }
}

void CsvChunkReader::State::start() {
    const CsvConfig& config = parser.config();
    source = std::make_unique<BlockParser>(parser, file);
    types_locked = false;
    names_known = false;
    consumed = 0;
    last_chunk_rows = 0;
    names.clear();
    selected.clear();
    types.clear();
    forced.clear();
    check_utf8 = false;
    is_open = true;

    if (config.has_header) {
        std::vector<std::string> header;
        if (source->read_header(header)) {
            set_up_columns(std::move(header));
        } else {
            names_known = true;  // announced but absent: no columns
        }
    }
    // Skipped rows are data rows after the header; a malformed one fails here.
    // Nothing of them is decoded.
    if (config.skip_rows.has_value()) {
        for (std::uint64_t k = 0; k < *config.skip_rows; ++k) {
            if (k % kRowsPerPoll == 0) poll_interrupt();
            source->next_rows(batch, 1, BadRowPolicy::Error);
            if (batch.rows == 0) break;
        }
    }
    source->check_utf8(check_utf8, forced);
}

// Names, selection, types and hints, committed together once all are known.
void CsvChunkReader::State::set_up_columns(std::vector<std::string> column_names) {
    const CsvConfig& config = parser.config();
    std::vector<std::uint64_t> chosen = resolve_usecols(config, column_names);
    std::vector<DType> hinted(column_names.size(), DType::NULL_TYPE);
    DtypeHints hints = apply_dtype_hints(config, column_names, chosen, hinted);
    source->set_expected(column_names.size());
    names = std::move(column_names);
    selected = std::move(chosen);
    types = std::move(hinted);
    forced = std::move(hints.forced);
    names_known = true;
    // As in the whole-file read: every field inference would decode is
    // checked, unless every selected column is forced.
    check_utf8 = !hints.all_forced;
}

// Headerless input: the first good row names the columns. A failure closes
// the reader, as a failed open does.
void CsvChunkReader::State::establish_default_names(std::size_t width) {
    try {
        set_up_columns(default_header(width));
        source->check_utf8(check_utf8, forced);
        source->recheck(batch);
    } catch (...) {
        close_file();
        throw;
    }
}

std::optional<CsvChunk> CsvChunkReader::next_chunk(std::uint64_t chunksize, const std::string& on_bad_lines) {
    const buffer_pool::NoRetain growth_is_not_kept;
    auto lock = claim(in_use_);
    State& s = *state_;
    if (s.interrupted) {
        throw std::runtime_error(
            "CsvChunkReader was interrupted in the middle of a chunk and is closed; open the file again to read it");
    }
    if (!s.is_open) throw std::runtime_error("CsvChunkReader is not open");
    if (chunksize == 0) throw std::runtime_error("chunksize must be greater than 0");
    if (s.put_back) {
        std::optional<CsvChunk> chunk = std::move(s.put_back);
        s.put_back.reset();
        return chunk;
    }

    const CsvConfig& config = s.parser.config();
    std::uint64_t quota = chunksize;
    if (config.nrows.has_value()) {
        if (s.consumed >= *config.nrows) return std::nullopt;
        quota = std::min(chunksize, *config.nrows - s.consumed);
    }
    const BadRowPolicy policy = bad_row_policy(on_bad_lines, false);
    if (s.types_locked) return s.next_locked_chunk(quota, policy);

    s.rows.clear(s.selected.size());
    s.rows.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(quota, kInitialChunkRows)));
    std::vector<BadRow> bad_rows;
    s.rows_valid_utf8 = true;
    // Good and bad rows both use up the quota.
    for (std::uint64_t used = 0; used < quota;) {
        const std::uint64_t bad_here = s.next_rows(quota - used, policy, &bad_rows);
        used += s.batch.rows + bad_here;
        if (s.batch.rows == 0) {
            if (bad_here == 0) break;
            continue;
        }
        if (!s.names_known) {
            s.establish_default_names(s.batch.width);
            s.rows.clear(s.selected.size());
        }
        if (s.batch.error) throw std::runtime_error(*s.batch.error);
        s.rows.add_rows(s.batch, s.selected);
        s.rows_valid_utf8 = s.rows_valid_utf8 && s.batch.valid_utf8;
    }

    const std::size_t n = s.rows.rows();
    if (n == 0 && bad_rows.empty()) return std::nullopt;
    if (n == 0) {
        s.consumed += bad_rows.size();
        return CsvChunk{s.build_frame(false), std::move(bad_rows)};
    }
    for (std::size_t r = 0; r < n; ++r) {
        const std::size_t width = s.rows.field_count(r);
        for (std::size_t k = 0; k < s.selected.size(); ++k) {
            const std::uint64_t p = s.selected[k];
            if (p < width && !s.forced[p]) {
                s.types[p] = s.parser.fold_type(s.types[p], s.rows.field(r, k), s.rows_valid_utf8);
            }
        }
    }
    s.types_locked = std::none_of(s.selected.begin(), s.selected.end(),
                                  [&](std::uint64_t p) { return s.types[p] == DType::NULL_TYPE; });
    s.consumed += n + bad_rows.size();
    s.last_chunk_rows = n;
    return CsvChunk{s.build_frame(s.types_locked), std::move(bad_rows)};
}

// With the types locked each row goes straight into the columns. A cell that
// fails is remembered, the first per column, and the chunk fails once all its
// rows are read, with the failure of the first column that has one: the
// outcome of converting the buffered chunk column by column.
std::optional<CsvChunk> CsvChunkReader::State::next_locked_chunk(std::uint64_t quota, BadRowPolicy policy) {
    const std::size_t width = selected.size();
    const std::uint64_t room = std::min<std::uint64_t>(quota, std::max<std::uint64_t>(kInitialChunkRows, last_chunk_rows));
    // One block per builder, freed as its column is made (see CsvReader::read).
    std::vector<std::unique_ptr<ColumnBuilder>> builders;
    builders.reserve(width);
    for (const std::uint64_t p : selected) {
        builders.push_back(std::make_unique<ColumnBuilder>(parser, true, types[p], forced[p]));
        builders.back()->reserve(room);
    }
    std::vector<std::string> failures(width);
    std::vector<unsigned char> failed(width, 0);
    bool any_failed = false;

    std::vector<BadRow> bad_rows;
    std::uint64_t n = 0;
    for (std::uint64_t used = 0; used < quota;) {
        const std::uint64_t bad_here = next_rows(quota - used, policy, &bad_rows);
        used += batch.rows + bad_here;
        if (batch.rows == 0) {
            if (bad_here == 0) break;
            continue;
        }
        if (batch.error) throw std::runtime_error(*batch.error);
        const bool valid = batch.valid_utf8;
        // Column by column over groups of rows (see group_rows); each column
        // remembers its first failure.
        const std::size_t group = batch.group_rows();
        for (std::size_t first = 0; first < batch.rows; first += group) {
            const std::size_t last = std::min(batch.rows, first + group);
            for (std::size_t k = 0; k < width; ++k) {
                const std::uint64_t p = selected[k];
                ColumnBuilder& b = *builders[k];
                if (p >= batch.width) {
                    for (std::size_t r = first; r < last; ++r) b.append_null();
                    continue;
                }
                for (std::size_t r = first; r < last; ++r) {
                    r = b.append_settled_cells(batch, p, r, last);
                    if (r == last) break;
                    const std::string_view raw = batch.field(r, p);
                    try {
                        if (!b.append_cell(raw, valid) && failed[k] == 0 && !parser.is_null_sentinel(raw)) {
                            failures[k] = mismatch_message(names[p], types[p], raw);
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
            }
        }
        n += batch.rows;
    }
    if (n == 0 && bad_rows.empty()) return std::nullopt;
    consumed += n + bad_rows.size();
    if (n > 0) last_chunk_rows = n;
    if (any_failed) {
        for (std::size_t k = 0; k < width; ++k)
            if (failed[k] != 0) throw std::runtime_error(failures[k]);
    }
    std::vector<Column> columns;
    columns.reserve(width);
    for (std::size_t k = 0; k < width; ++k) {
        columns.push_back(builders[k]->finish(names[selected[k]]));
        builders[k].reset();
    }
    std::vector<std::unique_ptr<ColumnBuilder>>().swap(builders);
    return CsvChunk{Frame(n, std::move(columns)), std::move(bad_rows)};
}

Frame CsvChunkReader::State::build_frame(bool check) const {
    const std::size_t n = rows.rows();
    std::vector<Column> columns;
    columns.reserve(selected.size());
    for (std::size_t k = 0; k < selected.size(); ++k) {
        const std::uint64_t p = selected[k];
        const DType type = types[p] == DType::NULL_TYPE ? DType::STRING : types[p];
        ColumnBuilder builder(parser, true, type, forced[p]);
        builder.set_utf8_checked(rows_valid_utf8);
        builder.reserve(n);
        for (std::size_t r = 0; r < n; ++r) {
            if (p >= rows.field_count(r)) {
                builder.append_null();
                continue;
            }
            const std::string_view raw = rows.field(r, k);
            if (!builder.append_cell(raw) && check && !parser.is_null_sentinel(raw)) {
                throw std::runtime_error(mismatch_message(names[p], types[p], raw));
            }
        }
        columns.push_back(builder.finish(names[p]));
    }
    return Frame(n, std::move(columns));
}

}  // namespace velmor
