#include "record_reader.hpp"

#include "byte_scan.hpp"
#include "field_text.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <stdexcept>

namespace velmor {

namespace {

// A delimiter that never takes part in quoting or line ends lets a record
// without quotes be split at its bytes alone.
bool splits_plainly(char delimiter) noexcept {
    return delimiter != '"' && delimiter != '\r' && delimiter != '\n' && delimiter != '\0';
}

inline std::size_t find_byte(const char* buf, std::size_t from, std::size_t fill, char byte) noexcept {
    const void* p = std::memchr(buf + from, byte, fill - from);
    return p ? static_cast<std::size_t>(static_cast<const char*>(p) - buf) : fill;
}

}  // namespace

RecordReader::RecordReader(std::istream& input, char delimiter)
    : input_(&input),
      storage_(new char[kBlockSize]),
      buffer_(storage_.get()),
      delimiter_(delimiter),
      plain_split_(splits_plainly(delimiter)),
      ascii_delimiter_(delimiter_keeps_utf8(delimiter)) {
    record_.reserve(1024);
    line_.reserve(1024);
}

RecordReader::RecordReader(std::string_view bytes, char delimiter)
    : input_(nullptr),
      buffer_(bytes.data()),
      fill_(bytes.size()),
      consumed_(bytes.size()),
      delimiter_(delimiter),
      plain_split_(splits_plainly(delimiter)),
      ascii_delimiter_(delimiter_keeps_utf8(delimiter)) {
    record_.reserve(1024);
    line_.reserve(1024);
    const char* buf = buffer_;
    next_lf_ = find_byte(buf, 0, fill_, '\n');
    next_cr_ = find_byte(buf, 0, fill_, '\r');
    next_nul_ = find_byte(buf, 0, fill_, '\0');
    next_quote_ = find_byte(buf, 0, fill_, '"');
}

void RecordReader::keep_from_here(std::string& out) {
    out.assign(buffer_ + position_, fill_ - position_);
    keep_ = &out;
}

bool RecordReader::refill() {
    if (input_ == nullptr) {
        position_ = fill_;
        return false;
    }
    position_ = 0;
    fill_ = 0;
    block_at_ = kNoBlock;
    if (input_->good()) {
        input_->read(storage_.get(), static_cast<std::streamsize>(kBlockSize));
        fill_ = static_cast<std::size_t>(input_->gcount());
        consumed_ += fill_;
        if (keep_ != nullptr) keep_->append(storage_.get(), fill_);
    }
    const char* buf = buffer_;
    next_lf_ = find_byte(buf, 0, fill_, '\n');
    next_cr_ = find_byte(buf, 0, fill_, '\r');
    next_nul_ = find_byte(buf, 0, fill_, '\0');
    next_quote_ = find_byte(buf, 0, fill_, '"');
    return fill_ > 0;
}

// Position of the next LF, CR or NUL from position_, fill_ when the buffer holds none.
std::size_t RecordReader::find_stop() {
    const char* buf = buffer_;
    if (next_lf_ < position_) next_lf_ = find_byte(buf, position_, fill_, '\n');
    if (next_cr_ < position_) next_cr_ = find_byte(buf, position_, fill_, '\r');
    if (next_nul_ < position_) next_nul_ = find_byte(buf, position_, fill_, '\0');
    return std::min(next_lf_, std::min(next_cr_, next_nul_));
}

// One physical line without its terminator; false at the end of input when no
// byte is left. The line views into the buffer when it lies there whole.
bool RecordReader::next_line(std::string_view& line, std::string_view& terminator) {
    bool spilled = false;  // line text accumulates in line_
    terminator = "\n";
    for (;;) {
        if (position_ == fill_ && !refill()) {
            if (spilled && !line_.empty()) {
                line = line_;
                return true;
            }
            return false;
        }
        const char* buf = buffer_;
        const std::size_t stop = find_stop();
        if (stop == fill_) {
            if (!spilled) {
                line_.clear();
                spilled = true;
            }
            line_.append(buf + position_, fill_ - position_);
            position_ = fill_;
            continue;
        }
        const char c = buf[stop];
        if (c == '\0') {
            position_ = stop;
            throw std::runtime_error("CSV input contains NUL bytes and appears to be binary or corrupted");
        }
        if (spilled) {
            line_.append(buf + position_, stop - position_);
            line = line_;
        } else {
            line = std::string_view(buf + position_, stop - position_);
        }
        position_ = stop + 1;
        if (c == '\r') {
            if (position_ < fill_) {
                if (buf[position_] == '\n') {
                    ++position_;
                    terminator = "\r\n";
                } else {
                    terminator = "\r";
                }
            } else if (input_ != nullptr && input_->good() && input_->peek() == '\n') {
                input_->get();
                ++consumed_;
                if (keep_ != nullptr) keep_->push_back('\n');
                terminator = "\r\n";
            } else {
                terminator = "\r";
            }
        }
        return true;
    }
}

// Whether the line holds a quote. For a line inside the buffer the position of
// the next quote is cached, so quote-free stretches are searched only once.
bool RecordReader::line_has_quote(std::string_view line) {
    const char* buf = buffer_;
    if (line.data() >= buf && line.data() < buf + fill_) {
        const auto begin = static_cast<std::size_t>(line.data() - buf);
        if (next_quote_ < begin) next_quote_ = find_byte(buf, begin, fill_, '"');
        return next_quote_ < begin + line.size();
    }
    return std::memchr(line.data(), '"', line.size()) != nullptr;
}

RecordReader::QuoteState RecordReader::scan(QuoteState state, std::string_view text) const noexcept {
    const char delim = delimiter_;
    const char* p = text.data();
    const char* end = p + text.size();
    if (delim == '"' || delim == '\r') {
        // Byte by byte when the delimiter is itself a byte with a role in quoting.
        while (p < end) {
            const char c = *p++;
            switch (state) {
                case QuoteState::QuotedQuote:
                    if (c == '"') {
                        state = QuoteState::Quoted;
                        break;
                    }
                    state = c == delim ? QuoteState::FieldStart : QuoteState::InField;
                    break;
                case QuoteState::InField:
                    if (c == delim) state = QuoteState::FieldStart;
                    break;
                case QuoteState::FieldStart:
                    if (c == delim || c == '\r') break;
                    state = c == '"' ? QuoteState::Quoted : QuoteState::InField;
                    break;
                case QuoteState::Quoted:
                    if (c == '"') state = QuoteState::QuotedQuote;
                    break;
            }
        }
        return state;
    }
    // Otherwise only quotes change the state: jump from quote to quote and
    // decide from the bytes before a quote whether it opens a field.
    if (state == QuoteState::QuotedQuote && p < end) {
        if (*p == '"') {
            state = QuoteState::Quoted;
            ++p;
        } else {
            state = QuoteState::InField;
        }
    }
    while (p < end) {
        const void* found = std::memchr(p, '"', static_cast<std::size_t>(end - p));
        if (found == nullptr) {
            if (state == QuoteState::Quoted) return state;
            return QuoteState::InField;  // outside any quoted section; the detail no longer matters
        }
        const char* q = static_cast<const char*>(found);
        if (state == QuoteState::Quoted) {
            if (q + 1 == end) return QuoteState::QuotedQuote;
            if (q[1] == '"') {
                p = q + 2;
            } else {
                state = QuoteState::InField;
                p = q + 1;
            }
            continue;
        }
        // Outside: the quote opens a field when the last byte before it that
        // is not a CR is a delimiter, or when no such byte follows p and p was
        // at a field start.
        const char* b = q;
        while (b > p && b[-1] == '\r') --b;
        const bool at_start = b > p ? b[-1] == delim : state == QuoteState::FieldStart;
        state = at_start ? QuoteState::Quoted : QuoteState::InField;
        p = q + 1;
    }
    return state;
}

bool RecordReader::next(std::string_view& record, std::uint64_t& line_no) {
    last_valid_utf8_ = false;
    if (exhausted_) return false;
    const std::uint64_t start_line = line_no;
    std::string_view line;
    std::string_view terminator;
    if (!next_line(line, terminator)) {
        exhausted_ = true;
        return false;
    }
    ++line_no;
    if (!line_has_quote(line)) {
        last_has_quote_ = false;
        record = line;
        return true;
    }
    last_has_quote_ = true;
    QuoteState state = scan(QuoteState::FieldStart, line);
    if (state != QuoteState::Quoted) {
        record = line;
        return true;
    }
    // The record continues on the next physical lines; the quote state is
    // carried along so each line is scanned once.
    record_.assign(line);
    for (;;) {
        std::string_view pending = terminator;
        if (!next_line(line, terminator)) {
            exhausted_ = true;
            throw std::runtime_error("Unterminated quoted field starting at line " + std::to_string(start_line + 1));
        }
        ++line_no;
        record_.append(pending);
        record_.append(line);
        state = scan(state, pending);
        state = scan(state, line);
        if (state != QuoteState::Quoted) {
            record = record_;
            return true;
        }
    }
}

bool RecordReader::next_plain(std::string_view& record, std::vector<std::string_view>& fields,
                              std::uint64_t& line_no) {
    if (!plain_split_ || exhausted_) return false;
    const char* buf = buffer_;
    const char* begin = buf + position_;
    const char* end = buf + fill_;
    const char delim = delimiter_;
    // Records are scanned in blocks of 64 bytes; the block a record ends in
    // usually holds the next ones too, so its masks are kept for them.
    std::size_t base = block_at_;
    scan::Block64 m = block_;
    // Scans the 64 bytes from at; false too near the end of the buffer, where
    // the general path takes the record.
    const auto scan_block = [&](std::size_t at) {
        if (fill_ - at < 64) return false;
        base = at;
        m = scan::block64(buf + at, delim);
        return true;
    };
    if ((position_ < base || position_ - base >= 64) && !scan_block(position_)) return false;
    std::uint64_t from = ~std::uint64_t{0} << (position_ - base);  // the bytes at or after the record start

    // Fields are written through a plain pointer; the vector is resized once
    // before and once after. It starts at the last record's width, so with
    // rows of one width neither resize constructs anything.
    std::size_t room = std::max<std::size_t>(fields.size(), 1);
    fields.resize(room);
    std::string_view* out = fields.data();
    std::size_t count = 0;
    const auto push = [&](const char* first, const char* last) {
        if (count == room) {
            room *= 2;
            fields.resize(room);
            out = fields.data();
        }
        out[count++] = std::string_view(first, static_cast<std::size_t>(last - first));
    };
    const char* field = begin;
    bool quoted = false;
    std::size_t unescaped_used = 0;
    // The common UTF-8 forms are checked on the way, quoted fields in full.
    bool utf8 = true;
    std::uint64_t carry = 0;
    const auto finish = [&](const char* stop) {
        fields.resize(count);
        block_at_ = base;
        block_ = m;
        record = std::string_view(begin, static_cast<std::size_t>(stop - begin));
        position_ = static_cast<std::size_t>(stop + 1 - buf);
        ++line_no;
        last_has_quote_ = quoted;
        last_valid_utf8_ = utf8 && carry == 0 && ascii_delimiter_;
        return true;
    };
    for (;;) {
        const char* q = buf + base;
        const std::uint64_t stops = m.stops & from;
        const std::uint64_t span = stops == 0 ? from : from & ((stops & (~stops + 1)) - 1);
        if (utf8 && ((m.high & span) | carry) != 0) {
            std::uint64_t cont = 0;
            std::uint64_t lead = 0;
            scan::utf8_marks64(q, cont, lead);
            utf8 = scan::two_byte_utf8_span(span, m.high, cont, lead, carry);
        }
        for (std::uint64_t d = m.delims & span; d != 0; d &= d - 1) {
            const char* x = q + std::countr_zero(d);
            push(field, x);
            field = x + 1;
        }
        if (stops == 0) {
            if (!scan_block(base + 64)) return false;
            from = ~std::uint64_t{0};
            continue;
        }
        const char* x = q + std::countr_zero(stops);
        if (*x == '\n') {
            push(field, x);
            return finish(x);
        }
        // A quoted field closed right before a delimiter or the line end, with
        // no CR, LF or NUL inside, is the text between its quotes, each doubled
        // quote taken once.
        if (*x != '"' || x != field) return false;
        const char* close = scan::find_any_of4(x + 1, end, '"', '\n', '\r', '\0');
        if (end - close < 2 || *close != '"') return false;
        std::string_view content(x + 1, static_cast<std::size_t>(close - x - 1));
        if (close[1] == '"') {
            // Unescaped into a side buffer that holds any record of the read
            // buffer, so views into it stay put; a longer record goes the general way.
            if (unescaped_ == nullptr) unescaped_ = std::make_unique<char[]>(kBlockSize);
            char* const first = unescaped_.get() + unescaped_used;
            char* o = first;
            const char* piece = x + 1;
            for (;;) {
                const auto n = static_cast<std::size_t>(close - piece);  // close is the quote of a pair, or the last
                if (kBlockSize - static_cast<std::size_t>(o - unescaped_.get()) <= n) return false;
                std::memcpy(o, piece, n);
                o += n;
                if (close[1] != '"') break;
                *o++ = '"';
                piece = close + 2;
                close = scan::find_any_of4(piece, end, '"', '\n', '\r', '\0');
                if (end - close < 2 || *close != '"') return false;
            }
            unescaped_used = static_cast<std::size_t>(o - unescaped_.get());
            content = std::string_view(first, static_cast<std::size_t>(o - first));
        }
        quoted = true;
        utf8 = utf8 && carry == 0 && is_valid_utf8(content);
        carry = 0;
        push(content.data(), content.data() + content.size());
        if (close[1] == '\n') return finish(close + 1);
        if (close[1] != delim) return false;
        field = close + 2;
        const auto at = static_cast<std::size_t>(field - buf);
        if (at - base < 64) {
            from = ~std::uint64_t{0} << (at - base);
        } else {
            if (!scan_block(at)) return false;
            from = ~std::uint64_t{0};
        }
    }
}

bool RecordReader::read(std::string& record, std::uint64_t& line_no) {
    std::string_view view;
    if (!next(view, line_no)) return false;
    record.assign(view);
    return true;
}

std::string_view strip_utf8_bom(std::string_view record) noexcept {
    if (record.size() >= 3 && record.substr(0, 3) == "\xEF\xBB\xBF") record.remove_prefix(3);
    return record;
}

void open_csv_input(std::ifstream& stream, const std::string& path) {
    // The system would see the path cut at a NUL byte: another file.
    if (path.find('\0') != std::string::npos) throw std::runtime_error("Cannot open file: " + path);
    struct stat st {};
    // Linux lets a directory be opened for reading; refuse it up front.
    if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        throw std::runtime_error("Cannot open file: " + path);
    }
    stream.open(path, std::ios::in | std::ios::binary);
    if (!stream.is_open()) throw std::runtime_error("Cannot open file: " + path);
}

}  // namespace velmor
