#include "velmor/csv/csv_writer.hpp"

#include <charconv>
#include <cstring>
#include <memory>
#include <optional>
#include <stdexcept>
#include <variant>
#include <vector>

#include "byte_scan.hpp"
#include "output_file.hpp"
#include "velmor/interrupt.hpp"
#include "velmor/text_forms.hpp"

namespace velmor {

namespace {

bool starts_like_formula(char c) noexcept {
    return c == '=' || c == '+' || c == '-' || c == '@' || c == '\t' || c == '\r';
}

// Bytes that force a text field into quotes: the delimiter, '\n', '\r', '"'.
class QuoteTriggers {
public:
    explicit QuoteTriggers(char delimiter) noexcept : delimiter_(delimiter) {}

    bool is_trigger(char c) const noexcept { return c == delimiter_ || c == '\n' || c == '\r' || c == '"'; }
    bool any_in(std::string_view text) const noexcept {
        return scan::any_of4(text.data(), text.size(), delimiter_, '\n', '\r', '"');
    }

private:
    char delimiter_;
};

// UTF-8 byte-order mark: at the very start of a file the reader strips it.
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// One large reusable buffer in front of the output file. After the first
// failed write everything else is dropped; the failure is reported once.
class OutputBuffer {
public:
    static constexpr std::size_t kCapacity = std::size_t{1} << 20;
    // Room every fixed-size item (a number, a token) fits in.
    static constexpr std::size_t kMaxSmallItem = 64;
    static_assert(kMaxSmallItem >= kG17TextMax && kMaxSmallItem >= kInt64TextMax);

    explicit OutputBuffer(OutputFile& file) : file_(file), buf_(new char[kCapacity]) {}

    bool failed() const noexcept { return failed_; }

    void flush() {
        if (pos_ != 0) write_out(buf_.get(), pos_);
        pos_ = 0;
    }

    // Pointer to at least kMaxSmallItem free bytes; finish with commit().
    char* room() {
        if (kCapacity - pos_ < kMaxSmallItem) flush();
        return buf_.get() + pos_;
    }
    void commit(const char* end) noexcept { pos_ = static_cast<std::size_t>(end - buf_.get()); }

    void put(char c) {
        if (pos_ == kCapacity) flush();
        buf_[pos_++] = c;
    }

    void append(const char* data, std::size_t n) {
        if (n <= kCapacity - pos_) {
            std::memcpy(buf_.get() + pos_, data, n);
            pos_ += n;
            return;
        }
        flush();
        if (n >= kCapacity / 2) {
            write_out(data, n);
        } else {
            std::memcpy(buf_.get(), data, n);
            pos_ = n;
        }
    }
    void append(std::string_view s) { append(s.data(), s.size()); }

private:
    void write_out(const char* data, std::size_t n) {
        if (!failed_ && !file_.write(data, n)) failed_ = true;
    }

    OutputFile& file_;
    std::unique_ptr<char[]> buf_;
    std::size_t pos_ = 0;
    bool failed_ = false;
};

// `alone`: the field is a whole line, which must not come out empty (the
// reader skips empty lines). `file_start`: the field opens the file, where a
// leading byte-order mark would be stripped unless quoted.
void put_text_field(OutputBuffer& out, const QuoteTriggers& triggers, std::string_view text, bool escape_formulas,
                    bool alone, bool file_start) {
    if (text.empty()) {
        if (alone) out.append("\"\"");
        return;
    }
    const bool prefix = escape_formulas && starts_like_formula(text.front());
    const bool quote = (prefix && triggers.is_trigger('\'')) || triggers.any_in(text) ||
                       (file_start && !prefix && text.starts_with(kByteOrderMark));
    if (!quote) {
        if (prefix) out.put('\'');
        out.append(text);
        return;
    }
    out.put('"');
    if (prefix) out.put('\'');
    const char* p = text.data();
    const char* end = p + text.size();
    while (const void* hit = std::memchr(p, '"', static_cast<std::size_t>(end - p))) {
        const char* q = static_cast<const char*>(hit) + 1;
        out.append(p, static_cast<std::size_t>(q - p));
        out.put('"');
        p = q;
    }
    out.append(p, static_cast<std::size_t>(end - p));
    out.put('"');
}

// How write() reads one column: straight from typed storage when the column
// is consistent and long enough, else cell by cell through cell_to_string,
// which raises the column's own errors at the failing cell.
struct ColumnSource {
    enum class Kind { Text, Int, Float, Bool, AlwaysEmpty, ByCell };
    Kind kind = Kind::ByCell;
    const NullMask* mask = nullptr;
    const TextData* texts = nullptr;
    const std::int64_t* ints = nullptr;
    const double* floats = nullptr;
    const BoolData* bools = nullptr;
};

ColumnSource source_for(const Column& column, std::uint64_t rows) {
    ColumnSource src;
    if (column.null_mask().size() < rows) return src;
    const ColumnData* data = nullptr;
    try {
        data = &column.data();
    } catch (const std::logic_error&) {
        return src;
    }
    src.mask = &column.null_mask();
    switch (data->index()) {
        case 0: src.kind = ColumnSource::Kind::AlwaysEmpty; break;
        case 1: src.kind = ColumnSource::Kind::Text; src.texts = &std::get<1>(*data); break;
        case 2: src.kind = ColumnSource::Kind::Int; src.ints = std::get<2>(*data).data(); break;
        case 3: src.kind = ColumnSource::Kind::Float; src.floats = std::get<3>(*data).data(); break;
        case 4: src.kind = ColumnSource::Kind::Bool; src.bools = &std::get<4>(*data); break;
        default: break;
    }
    return src;
}

}  // namespace

std::string CsvWriter::quote_field(std::string_view text) const {
    if (text.empty() || !QuoteTriggers(config_.delimiter).any_in(text)) return std::string(text);
    std::string out;
    out.reserve(text.size() + 2);
    out += '"';
    for (char c : text) {
        if (c == '"') out += '"';
        out += c;
    }
    out += '"';
    return out;
}

std::string CsvWriter::escape_formula_field(std::string_view text) const {
    if (!config_.escape_formulas || text.empty() || !starts_like_formula(text.front())) return std::string(text);
    std::string out;
    out.reserve(text.size() + 1);
    out += '\'';
    out += text;
    return out;
}

std::string CsvWriter::cell_to_string(const Frame& frame, std::uint64_t row, std::uint64_t col) const {
    const Column& column = frame.column(col);
    std::string field;
    if (!column.is_null(row)) {
        const CellValue value = column.at(row);
        switch (value.index()) {
            case 1: field = quote_field(escape_formula_field(std::get<1>(value))); break;
            case 2: field = int64_to_text(std::get<2>(value)); break;
            case 3: field = double_to_g17_text(std::get<3>(value)); break;
            case 4: field = bool_to_text(std::get<4>(value)); break;
            default: break;
        }
    }
    // Alone on its line an empty field would make an empty line, which reads back as no row.
    if (field.empty() && frame.num_cols() == 1) field = "\"\"";
    return field;
}

void CsvWriter::write(const Frame& frame, const std::string& path) const {
    std::optional<OutputFile> file = OutputFile::open(path);
    if (!file) throw std::runtime_error("Could not open file for writing: " + path);

    const std::uint64_t num_cols = frame.num_cols();
    // With no columns the file is empty: lines could hold nothing the reader keeps.
    const std::uint64_t num_rows = num_cols == 0 ? 0 : frame.num_rows();
    const std::vector<Column>& columns = frame.columns();
    const QuoteTriggers triggers(config_.delimiter);
    const char delimiter = config_.delimiter;
    const std::string_view terminator = config_.line_terminator;
    const bool escape = config_.escape_formulas;
    const bool alone = num_cols == 1;
    OutputBuffer out(*file);

    try {
        if (config_.write_header && num_cols != 0) {
            for (std::uint64_t c = 0; c < num_cols; ++c) {
                if (c != 0) out.put(delimiter);
                put_text_field(out, triggers, columns[c].name(), escape, alone, c == 0);
            }
            out.append(terminator);
        }
        // Without a header the first cell opens the file.
        bool file_start = !config_.write_header;

        std::vector<ColumnSource> sources;
        sources.reserve(num_cols);
        for (const Column& column : columns) sources.push_back(source_for(column, num_rows));

        for (std::uint64_t row = 0; row < num_rows; ++row) {
            if (row % kRowsPerPoll == 0) poll_interrupt();
            for (std::uint64_t c = 0; c < num_cols; ++c) {
                if (c != 0) out.put(delimiter);
                const ColumnSource& src = sources[c];
                if (src.kind == ColumnSource::Kind::ByCell) {
                    out.append(cell_to_string(frame, row, c));
                    continue;
                }
                if ((*src.mask)[row]) {
                    if (alone) out.append("\"\"");
                    continue;
                }
                switch (src.kind) {
                    case ColumnSource::Kind::Text:
                        put_text_field(out, triggers, (*src.texts)[row], escape, alone, file_start && c == 0);
                        break;
                    case ColumnSource::Kind::Int: out.commit(write_int64_text(out.room(), src.ints[row])); break;
                    case ColumnSource::Kind::Float: out.commit(write_double_g17_text(out.room(), src.floats[row])); break;
                    case ColumnSource::Kind::Bool: out.append(bool_to_text((*src.bools)[row])); break;
                    default:
                        if (alone) out.append("\"\"");
                        break;
                }
            }
            file_start = false;
            out.append(terminator);
        }
    } catch (...) {
        // In place (a device or pipe) what was written before the failing cell stays.
        out.flush();
        throw;
    }

    out.flush();
    if (out.failed() || !file->finish()) {
        throw std::runtime_error("Failed to write CSV file: " + path);
    }
    // The last moment a stop leaves the target as it was.
    poll_interrupt_now();
    if (!file->commit()) throw std::runtime_error("Could not open file for writing: " + path);
}

}  // namespace velmor
