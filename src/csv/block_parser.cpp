/*
 * Reads CSV from a stream or from bytes in memory and hands out records or batches of rows. refill
 * moves the buffer on and rescan builds an index of field and record ends; locate finds the next
 * record there, or byte by byte where the scan stopped as irregular, and consume steps past it.
 * next_rows cuts each record into spans that are offsets into the input buffer and unquotes fields
 * in place. So the buffer must not move once a batch holds a row, and locate is told so by
 * may_move.
 */
#include "block_parser.hpp"

#include "velmor/interrupt.hpp"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "field_text.hpp"
#include "header.hpp"

namespace velmor {

namespace {

using structural::kPositionMask;
using structural::kRecordEnd;
using structural::Stop;

constexpr std::size_t kMinBatchRows = 64;

constexpr const char* kNulMessage = "CSV input contains NUL bytes and appears to be binary or corrupted";

// Physical line terminators in [from, to): each CR, and each LF not right
// after a CR.
std::uint64_t count_terminators(const char* data, std::size_t from, std::size_t to) noexcept {
    std::uint64_t n = 0;
    // The look at data[i - 1] may go before from, so a range that begins on the LF of a CR LF does
    // not count that line end twice.
    for (std::size_t i = from; i < to; ++i) {
        if (data[i] == '\r') {
            ++n;
        } else if (data[i] == '\n' && !(i > 0 && data[i - 1] == '\r')) {
            ++n;
        }
    }
    return n;
}

// The record rules' quote state, byte by byte: a record is complete at a line
// end exactly when the state is not Quoted there.
enum class QuoteState : unsigned char { FieldStart, InField, Quoted, QuotedQuote };

// Takes the state from one piece of a record to the next. A quote inside a quoted field is
// undecided until the next byte: another quote stays in the field, a delimiter ends it, and other
// bytes go on as plain text. For "a""b" and a delimiter the states are Quoted, Quoted,
// QuotedQuote, Quoted, Quoted, QuotedQuote, FieldStart.
QuoteState advance_quotes(QuoteState state, const char* p, const char* end, char delim) noexcept {
    for (; p < end; ++p) {
        const char c = *p;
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

// A delimiter that takes part in quoting or line ends leaves every record to
// the general rules.
bool indexable(char delimiter) noexcept {
    return delimiter != '"' && delimiter != '\r' && delimiter != '\n' && delimiter != '\0';
}

// The quoted field [b, e) (a quote at b, its closing quote at e - 1) as its
// text, doubled quotes taken once, written over itself from b.
FieldSpan unquote_in_place(char* data, std::uint32_t b, std::uint32_t e) noexcept {
    // For "a""b" at 0 to 6, the first move puts a" at 0, the second puts b at 2, and the span is 0
    // to 3. Without an inner quote nothing moves and the span just leaves out the outer quotes.
    const std::uint32_t last = e - 1;
    std::uint32_t r = b + 1;
    const void* q = std::memchr(data + r, '"', last - r);
    if (q == nullptr) return FieldSpan{r, last};
    std::uint32_t w = b;
    while (q != nullptr) {
        const auto at = static_cast<std::uint32_t>(static_cast<const char*>(q) - data);
        std::memmove(data + w, data + r, at + 1 - r);  // through the first quote of the pair
        w += at + 1 - r;
        r = at + 2;
        q = r < last ? std::memchr(data + r, '"', last - r) : nullptr;
    }
    std::memmove(data + w, data + r, last - r);
    w += last - r;
    return FieldSpan{b, w};
}

}  // namespace

BlockParser::BlockParser(const CsvParser& parser, std::istream& input)
    : parser_(parser),
      input_(input),
      delimiter_(parser.config().delimiter),
      fast_(indexable(parser.config().delimiter)),
      ascii_delimiter_(delimiter_keeps_utf8(parser.config().delimiter)),
      rule_(row_length_rule(parser.config().mode)) {}

BlockParser::BlockParser(const CsvParser& parser, std::string_view bytes)
    : parser_(parser),
      input_(bytes),
      delimiter_(parser.config().delimiter),
      fast_(indexable(parser.config().delimiter)),
      ascii_delimiter_(delimiter_keeps_utf8(parser.config().delimiter)),
      rule_(row_length_rule(parser.config().mode)) {}

void BlockParser::check_utf8(bool on, std::vector<bool> exempt) {
    check_utf8_ = on && parser_.strict_utf8();
    exempt_ = std::move(exempt);
}

// Starts from the line count at the end of the scan and corrects it by the line ends between there
// and pos. With 10 lines before the scan, 5 in it and 2 of those after pos, the result is 13.
std::uint64_t BlockParser::lines_before(std::size_t pos) const noexcept {
    const char* data = input_.data();
    const std::size_t scanned = scanned_.position;
    std::uint64_t lines = lines_at_scan_start_ + state_.lines;
    if (pos <= scanned) return lines - count_terminators(data, pos, scanned);
    return lines + count_terminators(data, scanned, pos);
}

void BlockParser::rescan() {
    scan_start_ = pos_;
    state_ = structural::ScanState{};
    count_ = 0;
    cursor_ = 0;
    region_checked_ = 0;
    final_scan_ = input_.exhausted();
    if (!fast_) {
        scanned_ = {pos_, Stop::Irregular};
        return;
    }
    const std::size_t fill = input_.size();
    // One entry per byte at most, and some to spare: locate itself adds one for a last line
    // without a line end.
    const std::size_t need = fill - pos_ + 2 + structural::kSlack;
    if (index_capacity_ < need) {
        index_capacity_ = std::max(need, index_capacity_ * 2);
        index_.reset(new std::uint32_t[index_capacity_]);
    }
    std::uint32_t* out = index_.get();
    scanned_ = structural::scan(input_.data(), pos_, fill, final_scan_, delimiter_, state_, out);
    count_ = static_cast<std::size_t>(out - index_.get());
}

void BlockParser::refill() {
    // Counted before advance, which drops the bytes that lines_before reads. Positions and spans
    // taken before this call no longer fit the buffer.
    const std::uint64_t lines = started_ ? lines_before(pos_) : 0;
    started_ = true;
    input_.advance(pos_);
    pos_ = 0;
    lines_at_scan_start_ = lines;
    rescan();
}

// Describes the record at pos_ without stepping past it. When more input is needed and may_move is
// false it returns Flush, so rows already handed to a batch keep their bytes; otherwise it refills
// and looks again.
BlockParser::Find BlockParser::locate(Located& rec, bool may_move) {
    // A NUL stops every later call the same way; after an unterminated quote
    // the input has simply ended.
    if (failure_) return at_nul_ ? Find::Failed : Find::End;
    if (!started_) refill();
    for (;;) {
        const char* data = input_.data();
        const std::size_t fill = input_.size();
        // Each field ends at one index entry, the last at the record's end, so the entries from
        // cursor_ to k give the field count: a,b has 2.
        std::size_t k = cursor_;
        const std::uint32_t* index = index_.get();
        while (k < count_ && (index[k] & kRecordEnd) == 0) ++k;
        bool need_more = false;
        if (k < count_) {
            const std::size_t e = index[k] & kPositionMask;
            std::size_t next = e + 1;
            if (e < fill && data[e] == '\r') {
                if (e + 1 < fill) {
                    next += data[e + 1] == '\n' ? 1 : 0;
                } else if (!input_.exhausted()) {
                    need_more = true;  // a CR LF may straddle the read
                }
            }
            if (!need_more) {
                // For the entry added at fill, e + 1 lies past the data; the cut makes next equal
                // end, which consume takes as a missing line end.
                rec = Located{pos_, e, std::min(next, fill), cursor_, k - cursor_ + 1, false};
                return Find::Record;
            }
        } else if (scanned_.stop == Stop::Irregular) {
            const Find f = locate_general(rec, may_move);
            if (f != Find::Flush || !may_move) return f;
            continue;  // refilled: look again
        } else if (scanned_.stop == Stop::Nul) {
            failure_ = kNulMessage;
            at_nul_ = true;
            return Find::Failed;
        } else if (final_scan_) {
            if (state_.inside != 0) {
                failure_ = "Unterminated quoted field starting at line " + std::to_string(lines_before(pos_) + 1);
                return Find::Failed;
            }
            if (pos_ >= fill) return Find::End;
            // The last line, without a terminator.
            index_[count_++] = static_cast<std::uint32_t>(fill) | kRecordEnd;
            continue;
        } else {
            need_more = true;
        }
        if (!may_move) return Find::Flush;
        refill();
    }
}

// Reads line by line from pos_ and carries the quote state across line ends, so a line end inside
// quotes does not end the record. No state is kept between calls: after a refill it returns Flush,
// and the next call starts again at the record's first byte.
BlockParser::Find BlockParser::locate_general(Located& rec, bool may_move) {
    const char* data = input_.data();
    const std::size_t fill = input_.size();
    const char delim = delimiter_;
    QuoteState state = QuoteState::FieldStart;
    std::size_t line = pos_;
    for (;;) {
        std::size_t t = line;
        while (t < fill && data[t] != '\n' && data[t] != '\r' && data[t] != '\0') ++t;
        if (t < fill && data[t] == '\0') {
            failure_ = kNulMessage;
            at_nul_ = true;
            return Find::Failed;
        }
        if (t == fill && !input_.exhausted()) {
            if (!may_move) return Find::Flush;
            refill();
            return Find::Flush;
        }
        state = advance_quotes(state, data + line, data + t, delim);
        if (t == fill) {
            // End of input on an unterminated line.
            if (state == QuoteState::Quoted) {
                failure_ = "Unterminated quoted field starting at line " + std::to_string(lines_before(pos_) + 1);
                return Find::Failed;
            }
            if (pos_ >= fill) return Find::End;
            rec = Located{pos_, fill, fill, 0, 0, true};
            return Find::Record;
        }
        std::size_t after = t + 1;
        if (data[t] == '\r') {
            // A CR at the edge of the buffer needs the next byte first; an LF read later would
            // otherwise look like a blank line.
            if (t + 1 == fill && !input_.exhausted()) {
                if (!may_move) return Find::Flush;
                refill();
                return Find::Flush;
            }
            if (t + 1 < fill && data[t + 1] == '\n') after = t + 2;
        }
        if (state != QuoteState::Quoted) {
            rec = Located{pos_, t, after, 0, 0, true};
            return Find::Record;
        }
        state = advance_quotes(state, data + t, data + after, delim);
        line = after;
    }
}

void BlockParser::consume(const Located& rec) {
    if (rec.end == input_.size() && input_.exhausted() && rec.next == rec.end) tail_line_ = 1;
    if (track_lines_) lines_done_ += count_terminators(input_.data(), rec.begin, rec.next);
    if (!rec.general) {
        pos_ = rec.next;
        cursor_ = rec.entry + rec.entries;
        return;
    }
    // The line count relies on the old scan, which rescan resets, so it comes first. The new scan
    // starts after the general record, and later records can use the index again.
    const std::uint64_t lines = lines_before(rec.next);
    pos_ = rec.next;
    lines_at_scan_start_ = lines;
    rescan();
}

// The view points into the buffer and holds until a later call refills it. Blank records are
// returned too and counted in row_.
bool BlockParser::next_record(std::string_view& record) {
    Located rec{};
    const Find f = locate(rec, true);
    if (f == Find::End) return false;
    if (f == Find::Failed) throw std::runtime_error(*failure_);
    record = std::string_view(input_.data() + rec.begin, rec.end - rec.begin);
    consume(rec);
    ++row_;
    return true;
}

// Blank records count here, and the end of the input stops it early without an error.
void BlockParser::skip_records(std::uint64_t count) {
    std::string_view record;
    for (std::uint64_t k = 0; k < count && next_record(record); ++k) {
        if (k % kRowsPerPoll == 0) poll_interrupt();
    }
}

bool BlockParser::read_header(std::vector<std::string>& names) {
    std::string_view record;
    if (!next_record(record)) return false;
    names = header_names(parser_, record);
    expected_ = names.size();
    return true;
}

// Checks the scanned region once, at the first record that needs it, and keeps the result for the
// others. False only means that the record is not known to be valid: it may lie past region_end_
// or share the region with a bad one, and next_rows then checks it by itself.
bool BlockParser::region_valid(const Located& rec) {
    if (!ascii_delimiter_ || rec.general) return false;
    if (!state_.any_high || state_.simple_utf8) return true;
    if (region_checked_ == 0) {
        // Up to the last record end of the index, so no character is cut.
        std::size_t k = count_;
        while (k > 0 && (index_[k - 1] & kRecordEnd) == 0) --k;
        region_end_ = k > 0 ? (index_[k - 1] & kPositionMask) : scan_start_;
        region_checked_ =
            is_valid_utf8(std::string_view(input_.data() + scan_start_, region_end_ - scan_start_)) ? 1 : -1;
    }
    return region_checked_ == 1 && rec.end <= region_end_;
}

// False has two meanings: with error set the text is refused, with error empty the invalid bytes
// are in fields that may have them, because checks are off or the column is exempt.
bool BlockParser::fields_utf8(const FieldSpan* spans, std::size_t count, const char* text, std::string& error) {
    bool all_valid = true;
    for (std::size_t j = 0; j < count; ++j) {
        const std::string_view f(text + spans[j].begin, spans[j].end - spans[j].begin);
        if (is_valid_utf8(f)) continue;
        if (check_utf8_ && !(j < exempt_.size() && exempt_[j])) {
            error = "Invalid UTF-8 sequence encountered";
            return false;
        }
        all_valid = false;
    }
    return all_valid;
}

// The parser writes the field texts to scratch_, and they are copied back over the record at the
// same distances: with a record at 100, a view of 3 bytes at 4 becomes 104 to 107. The texts must
// come in order and take no more bytes than the record.
std::size_t BlockParser::split_general_in_place(const Located& rec, PodBuffer<FieldSpan>& out) {
    char* data = input_.data();
    const std::string_view record(data + rec.begin, rec.end - rec.begin);
    if (scratch_.size() < record.size()) scratch_.resize(std::max(record.size(), 2 * scratch_.size()));
    std::vector<std::string_view>& views = general_views_;
    views.clear();
    parser_.split_general(record, views, scratch_.data());
    const std::size_t total = views.empty() ? 0 : static_cast<std::size_t>(views.back().data() + views.back().size() - scratch_.data());
    std::memcpy(data + rec.begin, scratch_.data(), total);
    FieldSpan* o = out.extend(views.size());
    for (std::size_t j = 0; j < views.size(); ++j) {
        const auto b = static_cast<std::uint32_t>(rec.begin + static_cast<std::size_t>(views[j].data() - scratch_.data()));
        o[j] = FieldSpan{b, b + static_cast<std::uint32_t>(views[j].size())};
    }
    out.commit(views.size());
    return views.size();
}

// Fills the batch with rows and returns how many bad rows were left out; both count towards limit,
// blank lines do not. Once the batch holds a row, a failure goes into batch.error rather than
// being thrown, so the rows before it are not lost.
std::uint64_t BlockParser::next_rows(RowBatch& batch, std::uint64_t limit, BadRowPolicy policy,
                                     std::vector<BadRow>* bad_rows, std::vector<std::string>* warnings) {
    batch.rows = 0;
    batch.text_bytes = 0;
    batch.spans.clear();
    batch.counts.clear();
    batch.valid_utf8 = true;
    batch.error.reset();
    batch.width = expected_.value_or(0);
    std::uint64_t bad = 0;
    Located rec{};
    std::string error;
    std::size_t batch_begin = pos_;
    while (batch.rows + bad < limit) {
        const Find f = locate(rec, batch.rows == 0);
        // Follows pos_ until the first row is in, as a refill may move it and blank or bad records
        // may be passed.
        if (batch.rows == 0) batch_begin = pos_;
        if (f == Find::Flush) {
            // A block of few rows makes the converters' work per column
            // outweigh the rows: read more at a time.
            if (batch.rows < kMinBatchRows) input_.widen();
            break;
        }
        if (f == Find::End) break;
        if (f == Find::Failed) {
            if (batch.rows == 0) throw std::runtime_error(*failure_);
            batch.error = *failure_;
            break;
        }
        ++row_;
        if (rec.begin == rec.end) {  // blank lines are never rows
            consume(rec);
            continue;
        }
        char* data = input_.data();
        const std::string_view raw(data + rec.begin, rec.end - rec.begin);
        const bool region_ok = region_valid(rec);
        // Consumed before its fields are unquoted in place: line counts read
        // the record's bytes as they came. The buffer does not move here.
        consume(rec);
        const bool raw_ok = region_ok || (ascii_delimiter_ && is_valid_utf8(raw));
        raw_fields_.clear();
        std::size_t count = 0;
        if (rec.general) {
            count = split_general_in_place(rec, raw_fields_);
        } else {
            count = rec.entries;
            FieldSpan* o = raw_fields_.extend(count);
            const std::uint32_t* index = index_.get() + rec.entry;
            // For a,bc at 0 the entries 1 and 4 give the spans 0 to 1 and 2 to 4.
            auto fs = static_cast<std::uint32_t>(rec.begin);
            bool quoted = false;
            for (std::size_t j = 0; j < count; ++j) {
                const std::uint32_t p = index[j] & kPositionMask;
                o[j] = FieldSpan{fs, p};
                quoted = quoted || (fs < p && data[fs] == '"');
                fs = p + 1;
            }
            raw_fields_.commit(count);
            if (quoted) {
                for (std::size_t j = 0; j < count; ++j) {
                    const FieldSpan s = o[j];
                    if (s.begin < s.end && data[s.begin] == '"') o[j] = unquote_in_place(data, s.begin, s.end);
                }
            }
        }
        const std::uint64_t actual = count;
        const bool fixes_width = !expected_.has_value();
        if (fixes_width) {
            expected_ = actual;
            batch.width = count;
        }
        const std::uint64_t expected = *expected_;
        const bool padded = actual < expected && rule_ == RowLengthRule::PadShort;
        bool good = actual == expected || padded;
        if (!good) {
            switch (policy) {
                case BadRowPolicy::Error: error = bad_row_message(row_, actual, expected); break;
                case BadRowPolicy::UseRow: good = true; break;
                case BadRowPolicy::Warn:
                    if (warnings != nullptr) warnings->push_back(bad_row_message(row_, actual, expected));
                    [[fallthrough]];
                case BadRowPolicy::Skip:
                    if (bad_rows != nullptr) bad_rows->push_back(BadRow{row_, expected, actual});
                    break;
            }
            if (!good && error.empty()) {
                ++bad;
                continue;
            }
        }
        if (good) {
            // Padded fields are empty and valid; a used bad row is checked as read.
            if (!raw_ok && !fields_utf8(raw_fields_.data(), count, data, error)) {
                if (error.empty()) batch.valid_utf8 = false;
            }
        }
        if (!error.empty()) {
            if (batch.rows == 0) throw std::runtime_error(error);
            batch.error = std::move(error);
            break;
        }
        const std::size_t width = batch.width;
        FieldSpan* slot = batch.spans.extend(width);
        // Each row takes exactly width spans. At width 3, a used row of 5 fields keeps 3 spans and
        // the count 5, one of 2 fields gets an empty span and the count 2, and a padded one of 2
        // has the count 3.
        const std::size_t copied = std::min<std::size_t>(count, width);
        std::memcpy(slot, raw_fields_.data(), copied * sizeof(FieldSpan));
        for (std::size_t j = copied; j < width; ++j) slot[j] = FieldSpan{0, 0};
        batch.spans.commit(width);
        batch.counts.push_back(static_cast<std::uint32_t>(padded ? width : count));
        ++batch.rows;
        // The row that sets the width is alone in its batch, since batch.width was 0 until then.
        if (fixes_width) break;
    }
    // Taken last because a refill before the first row may have moved the buffer. The spans are
    // offsets from this pointer.
    batch.text = input_.data();
    batch.text_bytes = pos_ - batch_begin;
    return bad;
}

// For a batch read while invalid bytes were let through: it is checked again under the settings
// check_utf8 has put in place since, and throws at the first invalid field whose column is not
// exempt.
void BlockParser::recheck(RowBatch& batch) {
    if (batch.valid_utf8 || !check_utf8_) return;
    for (std::size_t r = 0; r < batch.rows; ++r) {
        for (std::size_t j = 0; j < batch.width; ++j) {
            if (is_valid_utf8(batch.field(r, j))) continue;
            if (!(j < exempt_.size() && exempt_[j])) throw std::runtime_error("Invalid UTF-8 sequence encountered");
        }
    }
}

}  // namespace velmor
