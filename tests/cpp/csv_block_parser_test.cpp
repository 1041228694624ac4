/*
 * Slow byte-by-byte models of CSV reading are checked against the structural scanner and
 * BlockParser. On the parser side, reference() splits text into records, model() applies the
 * settings to them, read_rows() drives a real parser and check_rows() compares the two results. On
 * the scanner side, scan_reference() gives the index that st::scan() must write. compare() ties
 * the parser steps together and repeats them through each_isa() under the levels the processor
 * has. The forced level outlives the call that sets it, so the fixture puts the best one back
 * after each test. Seeds are fixed, so a failing input returns on the next run.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <iterator>
#include <limits>
#include <memory>
#include <optional>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "csv/block_parser.hpp"
#include "csv/csv_parser.hpp"
#include "csv/input_blocks.hpp"
#include "csv/structural_scan.hpp"

using namespace velmor;

namespace {

namespace st = velmor::structural;

#ifdef __SANITIZE_ADDRESS__
// Sanitized runs are slow, so the tests below use this flag to cut their counts, offsets and input
// sizes.
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

// Compared as whole text with what the parser reports, and is_input_error() tells the two input
// failures apart by it, so it must match the parser's message to the letter.
constexpr const char* kNulError = "CSV input contains NUL bytes and appears to be binary or corrupted";
// Serves both as a row limit that is never reached and, in check_batches(), as the number of a
// next item that does not exist.
constexpr std::uint64_t kAll = std::numeric_limits<std::uint64_t>::max();
constexpr std::uint32_t kEnd = st::kRecordEnd;
// The length is given because a view built from the literal alone would end at the NUL and be
// empty.
constexpr std::string_view kNul("\0", 1);
// The last one lies above 0x7F, so it is negative where char is signed, and its value also occurs
// as a continuation byte in UTF-8. It tests that delimiters are compared as bytes.
constexpr char kFastDelims[] = {',', ';', '\t', '|', '\xA7'};

// ---------------------------------------------------------------------------
// The reference: the record and field rules, byte by byte, from the rules alone.

struct RefRecord {
    // Kept raw, quotes included, because model() drops a record as blank when this is empty. A
    // line holding just a pair of quotes has one empty field but a text of two bytes, so it stays
    // a row.
    std::string text;  // line breaks inside quotes kept, terminator dropped
    std::vector<std::string> fields;
};

struct RefInput {
    // Records completed before an error stay here; the one that was open when it struck is left
    // out.
    std::vector<RefRecord> records;
    std::optional<std::string> error;
    std::uint64_t lines = 0;  // physical lines, a last one without terminator included
};

// One pass with two flags: quoted, and at_start, which says that a quote here would open a quoted
// field. For a,"b""c" and CR LF it gives one record with the fields a and b"c, a text without the
// CR LF, and one line.
RefInput reference(std::string_view s, char delim) {
    RefInput out;
    std::uint64_t lines = 0;  // line terminators met, quoted ones included
    std::uint64_t start_line = 1;
    std::size_t begin = 0;
    std::vector<std::string> fields;
    std::string field;
    bool quoted = false;
    bool at_start = true;
    const auto end_field = [&] {
        fields.push_back(std::move(field));
        // A string that was moved from holds an unspecified value, so it is cleared before the
        // next field is built in it.
        field.clear();
        at_start = true;
    };
    // end is the offset of the terminator, or the input size for a last line without one, so the
    // terminator stays out of text. The last field has no delimiter after it and is closed here.
    const auto end_record = [&](std::size_t end) {
        end_field();
        out.records.push_back({std::string(s.substr(begin, end - begin)), std::move(fields)});
        fields.clear();
    };
    // c = s[i] and the bytes after it that no rule looks at, in one piece.
    const auto take = [&](std::size_t i) {
        // The byte at i is taken whatever it is, which is how a quote inside a plain field or a
        // delimiter inside quotes becomes text. The run then stops before bytes that a rule may
        // care about, line breaks and NUL among them, so the main loop still counts or rejects
        // those. It returns the last index taken, since the loop adds one itself.
        std::size_t j = i + 1;
        while (j < s.size() && s[j] != '"' && s[j] != delim && s[j] != '\r' && s[j] != '\n' && s[j] != '\0') ++j;
        field.append(s.substr(i, j - i));
        return j - 1;
    };
    for (std::size_t i = 0; i < s.size(); ++i) {
        const char c = s[i];
        // Tested before the quote state, so a NUL fails inside quotes as well. The records found
        // so far are returned, and out.lines stays 0.
        if (c == '\0') {
            out.error = kNulError;
            return out;
        }
        // CR LF counts once, at the CR: the LF is skipped when a CR stands right before it. This
        // runs ahead of the quote branch so that quoted line breaks count as physical lines.
        if (c == '\r' || (c == '\n' && !(i > 0 && s[i - 1] == '\r'))) ++lines;
        if (quoted) {
            if (c != '"') {
                i = take(i);
            } else if (i + 1 < s.size() && s[i + 1] == '"') {
                field += '"';
                ++i;
            } else {
                // at_start stays false after the closing quote, so what follows is added to the
                // same field: "d"e reads as de, and a further quote there is plain text.
                quoted = false;
            }
            continue;
        }
        // Line ends come before the delimiter: a record never holds one outside quotes.
        if (c == '\r' || c == '\n') {
            // The offset is saved before the LF of a CR LF is skipped; otherwise the CR would end
            // up in the record's text.
            const std::size_t end = i;
            if (c == '\r' && i + 1 < s.size() && s[i + 1] == '\n') ++i;
            end_record(end);
            begin = i + 1;
            start_line = lines + 1;
        } else if (c == delim) {
            // Tested before the quote rule, so a quote used as the delimiter splits and does not
            // open a quoted field.
            end_field();
        } else if (c == '"' && at_start) {
            quoted = true;
            at_start = false;
        } else {
            i = take(i);
            at_start = false;
        }
    }
    if (quoted) {
        out.error = "Unterminated quoted field starting at line " + std::to_string(start_line);
    } else if (begin < s.size()) {
        // Runs when bytes remain after the last terminator, so a LF and a LF b differ: the first
        // gives one record and one line, the second two of each. Empty input gives none.
        end_record(s.size());
        ++lines;
    }
    out.lines = lines;
    return out;
}

// Well-formed UTF-8 after the Unicode table of byte sequences.
bool utf8_ok(std::string_view s) {
    for (std::size_t i = 0; i < s.size();) {
        const auto b = static_cast<unsigned char>(s[i]);
        if (b < 0x80) {
            ++i;
            continue;
        }
        // n is the number of continuation bytes after the lead byte. Leads 0xC0 and 0xC1 could
        // begin nothing but overlong forms and 0xF5 and up pass the Unicode range, so they fall
        // through to the rejection, as does a stray continuation byte.
        std::size_t n = 0;
        unsigned lo = 0x80, hi = 0xBF;  // bounds of the second byte
        if (b >= 0xC2 && b <= 0xDF) {
            n = 1;
        } else if (b >= 0xE0 && b <= 0xEF) {
            n = 2;
            // The second byte is narrowed for four leads: 0xE0 and 0xF0 would otherwise allow
            // overlong forms, 0xED the surrogates, and 0xF4 values above U+10FFFF.
            lo = b == 0xE0 ? 0xA0 : lo;
            hi = b == 0xED ? 0x9F : hi;
        } else if (b >= 0xF0 && b <= 0xF4) {
            n = 3;
            lo = b == 0xF0 ? 0x90 : lo;
            hi = b == 0xF4 ? 0x8F : hi;
        } else {
            return false;
        }
        // The last byte of the sequence is at i + n, so this rejects a character cut off by the
        // end and keeps the loop below within the view.
        if (i + n >= s.size()) return false;
        for (std::size_t k = 1; k <= n; ++k) {
            const auto c = static_cast<unsigned char>(s[i + k]);
            if (c < (k == 1 ? lo : 0x80u) || c > (k == 1 ? hi : 0xBFu)) return false;
        }
        i += n + 1;
    }
    return true;
}

// What the scan documents for one input: field ends outside quotes, where it
// stops, and the line terminators before the stop.
struct ScanRef {
    // Byte offsets in ascending order, with kEnd set in those that end a record. The LF of a CR LF
    // gets no entry.
    std::vector<std::uint32_t> entries;
    std::size_t stop_at;
    st::Stop stop;
    std::uint64_t lines = 0;
};

// Unlike reference(), this gives up at a quote it cannot place and unescapes nothing. closed means
// the byte before was a quote that ended a section. If another quote follows, the section reopens,
// so a doubled quote needs no lookahead: "a""b" goes quoted, closed, quoted, closed.
ScanRef scan_reference(std::string_view s, char delim) {
    ScanRef r{{}, s.size(), st::Stop::End};
    bool quoted = false, closed = false, at_start = true;
    for (std::size_t i = 0; i < s.size(); ++i) {
        const char c = s[i];
        // Two shapes are irregular: after a closing quote, something other than a quote, delimiter
        // or line end, as at the c of "b"c; and a quote in the middle of a plain field, as in x"y.
        const bool irregular =
            closed ? (c != '"' && c != delim && c != '\r' && c != '\n') : (!quoted && c == '"' && !at_start);
        if (c == '\0' || irregular) {
            // The stop is the offending byte itself, and neither it nor anything after it adds to
            // the entries or the line count.
            r.stop_at = i;
            r.stop = c == '\0' ? st::Stop::Nul : st::Stop::Irregular;
            return r;
        }
        const bool terminator = c == '\r' || (c == '\n' && !(i > 0 && s[i - 1] == '\r'));
        if (terminator) ++r.lines;
        if (quoted) {
            quoted = c != '"';
            // Set on the byte that ends the section. A line break inside quotes has been counted
            // above but leaves here without an entry.
            closed = !quoted;
            continue;
        }
        if (c == '"') {  // opens a field, or the second quote of a pair
            quoted = true;
            closed = false;
            at_start = false;
            continue;
        }
        closed = false;
        // An LF after a CR makes no entry, yet it still counts as a field start, so a quote right
        // after CR LF can open a field.
        at_start = c == delim || c == '\r' || c == '\n';
        if (c == delim || terminator) r.entries.push_back(static_cast<std::uint32_t>(i) | (terminator ? kEnd : 0u));
    }
    return r;
}

// ---------------------------------------------------------------------------
// Inputs.

std::string escaped(std::string_view s, std::size_t cap = std::string_view::npos) {
    std::string out;
    // The inner call uses the default cap of npos, so it recurses once at most. The cap counts
    // input bytes, and the output may be up to four times as long.
    if (s.size() > cap) return escaped(s.substr(0, cap)) + "... (" + std::to_string(s.size()) + " bytes)";
    for (const char c : s) {
        const auto u = static_cast<unsigned char>(c);
        // Backslash is escaped too, so an escape in a trace cannot be mistaken for the same
        // characters in the input. The unsigned copy keeps bytes above 0x7F at two hex digits,
        // which fits buf.
        if (u >= 0x20 && u < 0x7F && c != '\\') {
            out += c;
        } else {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02X", u);
            out += buf;
        }
    }
    return out;
}

std::string with_delim(std::string_view pattern, char delim) {
    std::string s(pattern);
    // Each D is replaced, so a pattern cannot hold a D that is meant as text.
    std::replace(s.begin(), s.end(), 'D', delim);
    return s;
}

// Bytes that steer the reader, frequent enough to meet each other in every order.
std::string random_bytes(std::mt19937_64& rng, char delim, std::size_t max_pieces, bool nul) {
    // Quotes and the letter a are listed twice to come up more often. The last piece is never
    // valid UTF-8 and so exercises the flag that batches carry.
    static constexpr std::string_view kPieces[] = {"\"", "\"", "\r", "\n", "\r\n", "a", "a", " ",
                                                   "é",  "€",  "😀", "\xFF"};
    std::string s;
    const std::size_t n = rng() % (max_pieces + 1);
    for (std::size_t k = 0; k < n; ++k) {
        // The three picks past the table stand for the delimiter: with 12 pieces that is 3 in 15,
        // or one in five.
        const std::size_t pick = rng() % (std::size(kPieces) + 3);
        if (pick < std::size(kPieces)) {
            s += kPieces[pick];
        } else {
            s += delim;
        }
        if (nul && rng() % 120 == 0) s += '\0';
    }
    return s;
}

// min_fields must not exceed max_fields, as rows_of() subtracts them unsigned and takes a
// remainder by the result plus one. Zero in odd_in turns odd quotes off and also keeps that
// remainder from dividing by zero.
struct Shape {
    std::uint64_t min_fields = 1;
    std::uint64_t max_fields = 4;
    std::uint64_t max_pieces = 4;  // per field
    std::uint64_t odd_in = 0;      // one field in odd_in gets a quote the masks cannot settle
};

// Rows of plain and quoted fields, the quoted ones holding delimiters, line
// breaks and doubled quotes. ends, when given, gets the offset after each row.
std::string rows_of(std::mt19937_64& rng, char delim, std::size_t bytes, const Shape& shape,
                    std::vector<std::size_t>* ends = nullptr) {
    static constexpr std::string_view kPlain[] = {"a", "b", " ", "12", "é", "€", "😀"};
    static constexpr std::string_view kQuoted[] = {"a", "é", "😀", "D", "\r\n", "\n", "\r", "\"\""};
    static constexpr std::string_view kEnds[] = {"\r\n", "\r\n", "\n", "\r"};
    static constexpr std::string_view kOdd[] = {"a\"b", "\"x\"y", "\"\"z"};
    std::string s;
    // Rows are added whole until the size is reached, so the result may be longer than bytes and
    // ends outside quotes. That lets callers append more text to it; zero bytes gives an empty
    // string.
    while (s.size() < bytes) {
        const std::uint64_t fields = shape.min_fields + rng() % (shape.max_fields - shape.min_fields + 1);
        for (std::uint64_t f = 0; f < fields; ++f) {
            if (f > 0) s += delim;
            const std::uint64_t pieces = rng() % (shape.max_pieces + 1);
            if (shape.odd_in != 0 && rng() % shape.odd_in == 0) {
                // An odd field replaces the regular one. Its quotes are the irregular kind for the
                // scan, while the parser must still read them: "x"y gives xy.
                s += kOdd[rng() % std::size(kOdd)];
            } else if (rng() % 3 == 0) {
                s += '"';
                for (std::uint64_t k = 0; k < pieces; ++k) {
                    const std::string_view piece = kQuoted[rng() % std::size(kQuoted)];
                    // The table is built once for all delimiters, so D marks the place and is
                    // swapped here.
                    if (piece == "D") {
                        s += delim;
                    } else {
                        s += piece;
                    }
                }
                s += '"';
            } else {
                for (std::uint64_t k = 0; k < pieces; ++k) s += kPlain[rng() % std::size(kPlain)];
            }
        }
        s += kEnds[rng() % std::size(kEnds)];
        // After a lone CR this LF joins it into one CR LF, and after the other endings it makes a
        // blank record. ends is filled afterwards, so its offset lies behind the extra LF.
        if (rng() % 16 == 0) s += "\n";  // a blank line (or the LF of a CR LF)
        if (ends != nullptr) ends->push_back(s.size());
    }
    return s;
}

// ---------------------------------------------------------------------------
// Reading through BlockParser, and what the reference says it should give.

struct Settings {
    char delim = ',';
    bool strict = false;  // mode "strict"; otherwise short rows are padded
    BadRowPolicy policy = BadRowPolicy::UseRow;
    std::optional<std::uint64_t> preset;  // expected field count set before reading
    // Counts raw records, blank ones included.
    std::uint64_t skip = 0;               // records skipped first
};

std::string describe(const Settings& s) {
    // Indexed by the policy's numeric value, so the order must follow the BadRowPolicy
    // enumerators.
    static constexpr const char* kPolicies[] = {"error", "warn", "skip", "use-row"};
    return "delimiter " + escaped(std::string(1, s.delim)) + (s.strict ? " strict " : " pad ") +
           kPolicies[static_cast<int>(s.policy)] + (s.preset ? " expected " + std::to_string(*s.preset) : "") +
           " skip " + std::to_string(s.skip);
}

// A row as the batch shows it: its field count, then each visible field.
std::string encode_row(std::uint64_t count, const std::vector<std::string_view>& fields) {
    // Each field carries its length, so two different rows cannot encode alike even when fields
    // hold bars or colons. A one-field row padded to two reads 2|1:c|0:|, with the count first and
    // the empty field last.
    std::string s = std::to_string(count) + "|";
    for (const std::string_view f : fields) {
        s += std::to_string(f.size());
        s += ':';
        s += f;
        s += '|';
    }
    return s;
}

using Triple = std::array<std::uint64_t, 3>;

struct BatchInfo {
    std::uint64_t rows;
    std::uint64_t bad;
    std::uint64_t row_after;  // parser.row() after the call
    bool valid_utf8;
};

struct Outcome {
    std::vector<std::string> rows;
    // Each triple is the record number, the field count expected and the count found.
    std::vector<Triple> bad;
    std::vector<std::string> warnings;
    std::optional<std::string> error;
    // One entry per call that returned, the empty batch at the end included.
    std::vector<BatchInfo> batches;
    std::string after_error;  // what the next call does after an input error
    std::uint64_t lines = 0;  // lines_consumed() at the end
};

struct Expected {
    Outcome out;
    // numbers and utf8 run parallel to out.rows; check_batches() relies on their having the same
    // length.
    std::vector<std::uint64_t> numbers;  // record number of each row
    std::vector<bool> utf8;              // every field of the row well-formed
    std::uint64_t records = 0;
    std::uint64_t lines = 0;
};

Expected model(const RefInput& ref, const Settings& setup) {
    Expected e;
    e.records = ref.records.size();
    e.lines = ref.lines;
    std::optional<std::uint64_t> width = setup.preset;
    // Skipping moves the index over all records, and numbers stay those of the whole input: after
    // a skip of 2 the first candidate is record 3.
    for (std::size_t i = setup.skip; i < ref.records.size(); ++i) {
        const RefRecord& rec = ref.records[i];
        // A blank line makes no row and is never bad, but it uses up a number. In a,b then a blank
        // line then c, the short row is record 3.
        if (rec.text.empty()) continue;
        const std::uint64_t n = rec.fields.size();
        const std::uint64_t number = i + 1;
        // Without a preset, the first record that is not blank after the skip fixes the width, so
        // that record always fits.
        if (!width) width = n;
        // Padding forgives short rows, not long ones. With a width of 2, one field fits unless
        // strict is set, and three fields fit in neither mode.
        const bool fits = n == *width || (n < *width && !setup.strict);
        if (!fits && setup.policy != BadRowPolicy::UseRow) {
            const std::string message = "CSV row " + std::to_string(number) + " has " + std::to_string(n) +
                                        " fields; expected " + std::to_string(*width);
            if (setup.policy == BadRowPolicy::Error) {
                // The rows before the bad one stay in the result. ref.error is not looked at,
                // because reading ends here before it could reach a later input error.
                e.out.error = message;
                return e;
            }
            e.out.bad.push_back({number, *width, n});
            if (setup.policy == BadRowPolicy::Warn) e.out.warnings.push_back(message);
            continue;
        }
        std::vector<std::string_view> visible;
        // Just width fields are shown: missing ones as empty, extra ones cut off, though the count
        // encoded below may still be larger.
        for (std::uint64_t j = 0; j < *width; ++j) visible.push_back(j < n ? std::string_view(rec.fields[j]) : "");
        // A padded row counts as wide as the batch; a used bad row as read.
        e.out.rows.push_back(encode_row(n < *width && !setup.strict ? *width : n, visible));
        e.numbers.push_back(number);
        // Looks at all fields of the record, including those past the width that no batch shows,
        // so a bad byte in a cut field still clears the flag.
        e.utf8.push_back(std::all_of(rec.fields.begin(), rec.fields.end(), utf8_ok));
    }
    e.out.error = ref.error;
    return e;
}

// A parser over input in memory, or over a stream of it (kept in in).
std::unique_ptr<BlockParser> open(const CsvParser& csv, const std::string& input,
                                  std::unique_ptr<std::istringstream>& in, bool stream) {
    // The parser is handed a view or a reference to the stream, so the callers declare input, csv
    // and in ahead of the parser, which is then destroyed first.
    if (!stream) return std::make_unique<BlockParser>(csv, std::string_view(input));
    in = std::make_unique<std::istringstream>(input);
    return std::make_unique<BlockParser>(csv, *in);
}

CsvConfig config_of(const Settings& setup) {
    CsvConfig config;
    config.delimiter = setup.delim;
    config.mode = setup.strict ? "strict" : "pad";
    return config;
}

// A failure of the input itself: a NUL keeps failing, after an unterminated
// quote the input has ended.
bool is_input_error(const std::string& error) { return error == kNulError || error.rfind("Unterminated", 0) == 0; }

std::string after_error(const std::optional<std::string>& error) {
    // A row refused under the Error policy is no failure of the input, so nothing is expected of a
    // further call.
    if (!error || !is_input_error(*error)) return "";
    return *error == kNulError ? std::string("fails: ") + kNulError : "ends";
}

Outcome read_rows(const std::string& input, const Settings& setup, std::uint64_t limit, bool stream) {
    const CsvParser csv(config_of(setup));
    std::unique_ptr<std::istringstream> in;
    const auto parser = open(csv, input, in, stream);
    Outcome out;
    std::vector<BadRow> bad;
    // Switched on before the first read so that skipped records count in lines_consumed() too.
    parser->track_lines();
    try {
        parser->skip_records(setup.skip);
        if (setup.preset) parser->set_expected(*setup.preset);
        RowBatch batch;
        for (;;) {
            // bad and the warnings gather over all calls and are compared as one list at the end,
            // so the result must not depend on where batches were cut.
            const std::uint64_t n_bad = parser->next_rows(batch, limit, setup.policy, &bad, &out.warnings);
            out.batches.push_back({batch.rows, n_bad, parser->row(), batch.valid_utf8});
            std::vector<std::string_view> visible;
            // The batch is reused by the next call, so its fields are copied into strings before
            // that. This also comes ahead of the error check, since a batch may carry good rows
            // together with the error that ended it.
            for (std::size_t r = 0; r < batch.rows; ++r) {
                visible.clear();
                for (std::size_t j = 0; j < batch.width; ++j) visible.push_back(batch.field(r, j));
                out.rows.push_back(encode_row(batch.counts[r], visible));
            }
            if (batch.error) {
                out.error = *batch.error;
                break;
            }
            // A batch with no rows but some bad ones is not the end; both counts must be zero.
            if (batch.rows == 0 && n_bad == 0) {
                out.lines = parser->lines_consumed();
                break;
            }
        }
    } catch (const std::runtime_error& e) {
        out.error = e.what();
    }
    // One more call tests what the parser does after the failure. It comes outside the first try
    // because it may throw again, and the text of that second failure is part of the result.
    if (out.error && is_input_error(*out.error)) {
        RowBatch batch;
        try {
            const std::uint64_t n_bad = parser->next_rows(batch, limit, setup.policy);
            out.after_error = batch.rows + n_bad == 0 ? "ends" : "more rows";
        } catch (const std::runtime_error& e) {
            out.after_error = std::string("fails: ") + e.what();
        }
    }
    for (const BadRow& b : bad) out.bad.push_back({b.row, b.expected, b.actual});
    return out;
}

std::string first_difference(const std::vector<std::string>& want, const std::vector<std::string>& got) {
    // The common part is compared first, so a changed item is reported ahead of a mere difference
    // in length. An empty string means equal; long items are cut to keep the message readable.
    for (std::size_t i = 0; i < std::min(want.size(), got.size()); ++i) {
        if (want[i] != got[i]) {
            return "item " + std::to_string(i) + ": want " + escaped(want[i], 300) + ", got " + escaped(got[i], 300);
        }
    }
    if (want.size() != got.size()) {
        return std::to_string(want.size()) + " items wanted, got " + std::to_string(got.size());
    }
    return "";
}

// Batches hold whole rows in order: row() sits between the last item handed
// out and the next one, exactly on the last when the limit was reached.
void check_batches(const Expected& e, const Outcome& got, std::uint64_t limit) {
    // r and b are the rows and bad rows used up by the batches so far. Together they say which
    // items of the model the current batch has to hold.
    std::size_t r = 0, b = 0;
    for (const BatchInfo& batch : got.batches) {
        // Too many items would index past the vectors below, so the check stops here.
        if (r + batch.rows > e.numbers.size() || b + batch.bad > e.out.bad.size()) {
            ADD_FAILURE() << "a batch goes past the rows and bad rows wanted";
            return;
        }
        std::uint64_t last = 0;
        // Stays true for a batch without rows, so bad rows alone must not clear valid_utf8.
        bool utf8 = true;
        for (std::size_t k = r; k < r + batch.rows; ++k) {
            last = std::max(last, e.numbers[k]);
            utf8 = utf8 && e.utf8[k];
        }
        for (std::size_t k = b; k < b + batch.bad; ++k) last = std::max(last, e.out.bad[k][0]);
        r += batch.rows;
        b += batch.bad;
        EXPECT_EQ(batch.valid_utf8, utf8) << "batch ending at item " << r;
        if (batch.rows + batch.bad == 0) {
            if (!e.out.error) {
                // At the end row() equals the count of all records, so blank lines after the last
                // row have been counted.
                EXPECT_EQ(batch.row_after, e.records) << "row() at the end";
            }
            continue;
        }
        std::uint64_t next = kAll;
        if (r < e.numbers.size()) next = e.numbers[r];
        // Rows and bad rows are separate lists, so the next item is the one with the smaller
        // record number.
        if (b < e.out.bad.size()) next = std::min(next, e.out.bad[b][0]);
        EXPECT_LE(batch.rows + batch.bad, limit);
        EXPECT_LE(last, batch.row_after);
        EXPECT_LT(batch.row_after, next);
        // Say the rows are records 1 and 3, with 2 blank. A batch holding just record 1 may leave
        // row() at 1 or 2, but with a limit of 1 it must be 1: the parser may not read on past a
        // full batch.
        if (batch.rows + batch.bad == limit) {
            EXPECT_EQ(batch.row_after, last);
        }
    }
}

void check_rows(const Expected& e, const Outcome& got, std::uint64_t limit) {
    const std::string diff = first_difference(e.out.rows, got.rows);
    EXPECT_EQ(diff, "");
    EXPECT_EQ(got.bad, e.out.bad);
    EXPECT_EQ(got.warnings, e.out.warnings);
    EXPECT_EQ(got.error.value_or("(none)"), e.out.error.value_or("(none)"));
    EXPECT_EQ(got.after_error, after_error(e.out.error));
    if (!e.out.error) {
        EXPECT_EQ(got.lines, e.lines) << "lines_consumed()";
    }
    // Batch checks walk the model by position, so they would mislead once the rows or bad rows
    // differ.
    if (diff.empty() && got.bad == e.out.bad) check_batches(e, got, limit);
}

// Raw records through next_record, each counted by row().
void check_records(const std::string& input, const RefInput& ref, const std::vector<std::string>& want, char delim,
                   bool stream) {
    CsvConfig config;
    config.delimiter = delim;
    const CsvParser csv(config);
    std::unique_ptr<std::istringstream> in;
    const auto parser = open(csv, input, in, stream);
    parser->track_lines();
    std::vector<std::string> got;
    std::optional<std::string> error;
    try {
        std::string_view record;
        while (parser->next_record(record)) {
            // The view is copied at once, before the next call can replace what it points to.
            // Blank records are returned here as well, so row() must equal the number of records
            // received, unlike in next_rows().
            got.emplace_back(record);
            EXPECT_EQ(parser->row(), got.size());
        }
        EXPECT_FALSE(parser->next_record(record)) << "the end stays the end";
        EXPECT_EQ(parser->lines_consumed(), ref.lines);
    } catch (const std::runtime_error& e) {
        error = e.what();
    }
    std::string after;
    if (error) {
        try {
            std::string_view record;
            after = parser->next_record(record) ? "more records" : "ends";
        } catch (const std::runtime_error& e) {
            after = std::string("fails: ") + e.what();
        }
    }
    // When no error came, both sides are the empty string. Otherwise the further call above must
    // either fail again or report the end.
    EXPECT_EQ(after, after_error(ref.error));
    EXPECT_EQ(first_difference(want, got), "") << (stream ? "stream" : "memory");
    EXPECT_EQ(error.value_or("(none)"), ref.error.value_or("(none)"));
}

const char* isa_name(st::Isa isa) {
    switch (isa) {
        case st::Isa::Portable: return "portable";
        case st::Isa::Sse2: return "sse2";
        case st::Isa::Avx2: return "avx2";
        case st::Isa::Avx512: return "avx512";
    }
    return "?";
}

constexpr st::Isa kIsas[] = {st::Isa::Portable, st::Isa::Sse2, st::Isa::Avx2, st::Isa::Avx512};

// The levels the processor has; forcing one it lacks would only repeat the best.
const std::vector<st::Isa>& levels() {
    static const std::vector<st::Isa> found = [] {
        std::vector<st::Isa> v;
        for (const st::Isa isa : kIsas) {
            // A level counts as present when it is still active after being forced. This probing
            // changes the shared setting, so it runs once and ends by restoring the best level.
            st::force_isa(isa);
            if (st::active_isa() == isa) v.push_back(isa);
        }
        st::force_isa(st::best_isa());
        return v;
    }();
    return found;
}

// Runs f(k) under levels()[k], for each k.
template <class F>
void each_isa(F&& f) {
    // levels() is evaluated before the first force_isa() here, so its one-time probing cannot undo
    // a level already chosen. The last level stays forced after the loop.
    for (std::size_t k = 0; k < levels().size(); ++k) {
        st::force_isa(levels()[k]);
        ASSERT_EQ(st::active_isa(), levels()[k]);
        SCOPED_TRACE(std::string("isa ") + isa_name(levels()[k]));
        f(k);
    }
}

struct Read {
    std::uint64_t limit;
    bool stream;
};

// Every level reads input with each of reads, plus once record by record. With
// a turn (for long inputs), each level does one of reads and one level, by
// turn, the records.
void compare(const std::string& input, const Settings& setup, const std::vector<Read>& reads,
             std::optional<std::size_t> turn = std::nullopt) {
    SCOPED_TRACE(describe(setup) + ", input " +
                 (input.size() <= 600 ? "\"" + escaped(input) + "\"" : std::to_string(input.size()) + " bytes"));
    // The model is worked out once, as its answer must not depend on the level, the limit or where
    // the bytes come from.
    const RefInput ref = reference(input, setup.delim);
    const Expected want = model(ref, setup);
    std::vector<std::string> texts;
    for (const RefRecord& rec : ref.records) texts.push_back(rec.text);
    each_isa([&](std::size_t level) {
        for (std::size_t k = 0; k < reads.size(); ++k) {
            // With a turn, each level takes one read, shifted by the turn. For two reads and turn
            // 1, level 0 takes the second read and level 1 the first; on the next turn they swap.
            const Read read = turn ? reads[(level + *turn) % reads.size()] : reads[k];
            SCOPED_TRACE("limit " + std::to_string(read.limit) + (read.stream ? " stream" : " memory"));
            check_rows(want, read_rows(input, setup, read.limit, read.stream), read.limit);
            if (turn) break;
        }
        // Odd levels read the records from a stream and even ones from memory, so both sources are
        // used when there is more than one level.
        if (!turn || level == *turn % levels().size()) check_records(input, ref, texts, setup.delim, level % 2 == 1);
    });
}

std::uint64_t widest(const RefInput& ref) {
    // Starts at 1 so that input without records still gives a usable preset.
    std::uint64_t w = 1;
    for (const RefRecord& r : ref.records) w = std::max<std::uint64_t>(w, r.fields.size());
    return w;
}

// The reader settings random inputs are read under, in turn.
Settings setup_for(std::size_t k, char delim, const std::string& input) {
    Settings s;
    s.delim = delim;
    switch (k % 5) {
        case 0:  // every field visible, each row used with its own count
            // With the width of the widest record nothing is cut off, and strict keeps each row's
            // own count where padding would report the full width.
            s.preset = widest(reference(input, delim));
            s.strict = true;
            break;
        case 1:
            s.policy = BadRowPolicy::Skip;
            s.strict = true;
            break;
        case 2:
            s.policy = BadRowPolicy::Warn;
            s.skip = 1 + k % 3;
            break;
        case 3:
            s.policy = BadRowPolicy::Error;
            // k is 3, 8, 13 and so on here, so odd and even alternate and both modes get used.
            s.strict = k % 2 == 0;
            break;
        default: break;
    }
    return s;
}

// A limit of 1 pins row() after each single item, no limit leaves the batch size to the parser,
// and 2 and 7 put the cuts in between.
const std::vector<Read> kEveryRead = {{kAll, false}, {1, true}, {2, false}, {7, true}};

// Every test may force a level; the best one comes back after.
class IsaTest : public ::testing::Test {
protected:
    // Runs after a failed test too, so a level left behind by one does not reach the next.
    void TearDown() override { st::force_isa(st::best_isa()); }
};

using StructuralScan = IsaTest;
using BlockParserTest = IsaTest;

// ---------------------------------------------------------------------------

TEST_F(StructuralScan, ForcedLevelsFallBackToTheBest) {
    std::string ran;
    for (const st::Isa isa : kIsas) {
        st::force_isa(isa);
        const st::Isa active = st::active_isa();
        // A level the processor lacks must turn into the best one, not into some other level.
        EXPECT_TRUE(active == isa || active == st::best_isa()) << isa_name(isa);
        if (active == isa) ran += std::string(ran.empty() ? "" : " ") + isa_name(isa);
    }
    st::force_isa(st::Isa::Portable);
    EXPECT_EQ(st::active_isa(), st::Isa::Portable);  // always available
    RecordProperty("isa_levels", ran);
    std::printf("[ levels   ] %s (best %s)\n", ran.c_str(), isa_name(st::best_isa()));
}

// entries, position and stop are what the call must give. lines and high are compared with the
// state it leaves behind.
struct ScanCase {
    const char* name;
    std::string input;
    bool final;
    char delim;
    std::vector<std::uint32_t> entries;
    std::size_t position;
    st::Stop stop;
    std::uint64_t lines;
    bool high;
};

TEST_F(StructuralScan, HandMadeInputs) {
    using st::Stop;
    // 67 bytes, with the LF at offset 63, the last byte of the first 64-byte word. A call that is
    // not final must stop at 64; a final one goes on and finds the comma at 65.
    const std::string word = std::string(63, 'a') + "\nb,c";
    const ScanCase cases[] = {
        {"fields, then a last line without terminator", "a,b\nc", true, ',', {1, 3 | kEnd}, 5, Stop::End, 1, false},
        {"CR LF ends a record once, at the CR", "a\r\nb\r\n", true, ',', {1 | kEnd, 4 | kEnd}, 6, Stop::End, 2, false},
        {"a lone CR ends a record", "a\rb", true, ',', {1 | kEnd}, 3, Stop::End, 1, false},
        {"blank lines", "\n\r\n\r", true, ',', {0 | kEnd, 1 | kEnd, 3 | kEnd}, 4, Stop::End, 3, false},
        {"a quote inside a field", "x\"y", true, ',', {}, 1, Stop::Irregular, 0, false},
        {"text after a closing quote", "a,\"b\"c", true, ',', {1}, 5, Stop::Irregular, 0, false},
        {"NUL after a record", std::string("a,b\n\0c", 6), true, ',', {1, 3 | kEnd}, 4, Stop::Nul, 1, false},
        {"NUL inside quotes", std::string("\"a,\0\"", 5), true, ',', {}, 3, Stop::Nul, 0, false},
        // The quoted CR LF is no field end but still a line.
        {"quoted delimiter and line break", "\"a,b\r\nc\",d\n", true, ',', {8, 10 | kEnd}, 11, Stop::End, 2, false},
        {"doubled quote", "\"a\"\"b\",c\n", true, ',', {6, 8 | kEnd}, 9, Stop::End, 1, false},
        {"a quote opens after a CR", "a\r\"b\"\n", true, ',', {1 | kEnd, 5 | kEnd}, 6, Stop::End, 2, false},
        {"unterminated quote", "a\n\"b,\nc", true, ',', {1 | kEnd}, 7, Stop::End, 2, false},
        {"empty input", "", true, ',', {}, 0, Stop::End, 0, false},
        {"not final: a part word waits", "a,b\n", false, ',', {}, 0, Stop::End, 0, false},
        {"not final: whole words only", word, false, ',', {63 | kEnd}, 64, Stop::End, 1, false},
        {"final: the tail too", word, true, ',', {63 | kEnd, 65}, 67, Stop::End, 1, false},
        {"non-ASCII delimiter", "\xC3\xA9\xA7\"\xA7\"\n", true, '\xA7', {2, 6 | kEnd}, 7, Stop::End, 1, true},
    };
    each_isa([&](std::size_t) {
        for (const ScanCase& c : cases) {
            SCOPED_TRACE(c.name);
            st::ScanState state;
            std::vector<std::uint32_t> index(c.input.size() + st::kSlack);  // exactly the room promised
            std::uint32_t* out = index.data();
            const st::ScanResult r = st::scan(c.input.data(), 0, c.input.size(), c.final, c.delim, state, out);
            // scan() moves out past the last entry it wrote, so the vector is cut to that length
            // before comparing.
            index.resize(static_cast<std::size_t>(out - index.data()));
            EXPECT_EQ(index, c.entries);
            EXPECT_EQ(r.position, c.position);
            EXPECT_EQ(static_cast<int>(r.stop), static_cast<int>(c.stop));
            EXPECT_EQ(state.lines, c.lines);
            EXPECT_EQ(state.any_high, c.high);
        }
    });
}

// Random bytes at a random offset, scanned in one call and in non-final calls
// of random sizes carrying the state: both as the documented index says.
TEST_F(StructuralScan, RandomInputsInOneCallOrInPieces) {
    const int count = kSanitized ? 150 : 600;
    each_isa([&](std::size_t) {
        // Seeded inside the level loop so that each level sees the same inputs.
        std::mt19937_64 rng(11);
        for (int k = 0; k < count && !HasFailure(); ++k) {
            const char delim = kFastDelims[static_cast<std::size_t>(k) % std::size(kFastDelims)];
            const std::string input = random_bytes(rng, delim, 160, k % 4 == 0);
            // Up to 69 bytes of filler shift the input across more than a whole word, so the scan
            // starts at varied alignments. It begins at off, and the filler must not appear in the
            // result.
            const std::size_t off = rng() % 70;
            const std::string buffer = std::string(off, 'z') + input;
            SCOPED_TRACE("input \"" + escaped(input) + "\" at " + std::to_string(off));
            ScanRef want = scan_reference(input, delim);
            // The scan reports offsets from the start of the buffer, not from where it began. The
            // sums are small, so adding leaves the kEnd bit as it is.
            for (std::uint32_t& e : want.entries) e += static_cast<std::uint32_t>(off);
            for (const bool pieces : {false, true}) {
                SCOPED_TRACE(pieces ? "in pieces" : "one call");
                st::ScanState state;
                std::vector<std::uint32_t> index(input.size() + st::kSlack);
                std::uint32_t* out = index.data();
                std::size_t pos = off;
                st::ScanResult r{pos, st::Stop::End};
                // At least 64 bytes must remain for a non-final call to make progress. The
                // one-in-five exit leaves tails of different lengths to the final call.
                while (pieces && r.stop == st::Stop::End && buffer.size() - pos >= 64 && rng() % 5 != 0) {
                    // Picks an end from pos + 64 up to the buffer's end. With exactly 64 bytes
                    // left the remainder is taken by 1, so to is that end.
                    const std::size_t to = pos + 64 + rng() % (buffer.size() - pos - 63);
                    r = st::scan(buffer.data(), pos, to, false, delim, state, out);
                    if (r.stop != st::Stop::End) break;
                    // A non-final call advances by whole words and leaves less than one word
                    // before to. The next call takes up from that position with the same state and
                    // output pointer.
                    EXPECT_EQ((r.position - pos) % 64, 0u);
                    EXPECT_LT(to - r.position, 64u);
                    pos = r.position;
                }
                // Skipped after an early stop, because r already holds the result and scanning on
                // would add entries behind it.
                if (r.stop == st::Stop::End) r = st::scan(buffer.data(), pos, buffer.size(), true, delim, state, out);
                index.resize(static_cast<std::size_t>(out - index.data()));
                EXPECT_EQ(index, want.entries);
                EXPECT_EQ(r.position, off + want.stop_at);
                EXPECT_EQ(static_cast<int>(r.stop), static_cast<int>(want.stop));
                EXPECT_EQ(state.lines, want.lines);
            }
        }
    });
}

// A character cut off by the end of the input: the scan must not vouch for
// the bytes, whether the end falls on a word edge or not, in one call or after
// whole words scanned without final.
TEST_F(StructuralScan, SequenceCutOffAtTheEndIsNotSimpleUtf8) {
    // The first seven are cut off inside a character; the last three are well formed and guard
    // against a scan that merely says no.
    const char* endings[] = {"\xC3", "\xE6", "\xE6\x97", "\xE0", "\xE0\xA0", "\xED", "\xED\x9F",
                             "\xC3\xA9", "\xE6\x97\xA5", "z"};
    each_isa([&](std::size_t) {
        for (const char* ending : endings) {
            for (const std::size_t size : {std::size_t{63}, std::size_t{64}, std::size_t{65}, std::size_t{128},
                                           std::size_t{192}, std::size_t{640}}) {
                const std::string tail(ending);
                // The start takes 6 bytes, so the filler brings the total to size and the ending
                // holds the very last bytes.
                const std::string input = "a,b\n1," + std::string(size - 6 - tail.size(), 'z') + tail;
                SCOPED_TRACE("\"" + escaped(tail) + "\" ending " + std::to_string(size) + " bytes");
                for (const bool pieces : {false, true}) {
                    st::ScanState state;
                    std::vector<std::uint32_t> index(input.size() + st::kSlack);
                    std::uint32_t* out = index.data();
                    std::size_t pos = 0;
                    // When size is a multiple of 64 this call takes the whole input, and the final
                    // one gets nothing new. The cut-off character must then be found from the
                    // state alone.
                    if (pieces) pos = st::scan(input.data(), 0, input.size(), false, ',', state, out).position;
                    const st::ScanResult r = st::scan(input.data(), pos, input.size(), true, ',', state, out);
                    EXPECT_EQ(r.stop, st::Stop::End);
                    EXPECT_EQ(state.simple_utf8, utf8_ok(input));
                }
            }
        }
    });
}

TEST_F(BlockParserTest, HandMadeInputs) {
    struct Case {
        std::string input;
        Settings setup;
        std::vector<std::string> rows;
        std::vector<Triple> bad;
        const char* error;
        std::uint64_t lines;  // lines_consumed() at the end, without error
    };
    const Settings pad{};
    Settings skip_strict;
    skip_strict.policy = BadRowPolicy::Skip;
    skip_strict.strict = true;
    Settings quote_delim;
    quote_delim.delim = '"';
    Settings cr_delim;
    cr_delim.delim = '\r';
    const Case cases[] = {
        {"", pad, {}, {}, nullptr, 0},
        {"a,b\r\nc\rd,e\n", pad, {"2|1:a|1:b|", "2|1:c|0:|", "2|1:d|1:e|"}, {}, nullptr, 3},
        {"\"x\ny\",z\n\n\"a\"\"b\",\n", pad, {"2|3:x\ny|1:z|", "2|3:a\"b|0:|"}, {}, nullptr, 4},
        {"a\n\"b\"\"\"", pad, {"1|1:a|", "1|2:b\"|"}, {}, nullptr, 2},
        {"a,b\n\nc\nd,e,f\n", skip_strict, {"2|1:a|1:b|"}, {{3, 2, 1}, {4, 2, 3}}, nullptr, 4},
        {"ab\"c,\"d\"e\n", pad, {"2|4:ab\"c|2:de|"}, {}, nullptr, 1},
        {"a\nb\r\n\"c\r\nd", pad, {"1|1:a|", "1|1:b|"}, {}, "Unterminated quoted field starting at line 3", 0},
        {std::string("a\n\"b\0\"\n", 7), pad, {"1|1:a|"}, {}, kNulError, 0},
        // Unquoting writes over the record; its line breaks must still count as read.
        {"a\",\"\n\"\n\"", pad, {"2|2:a\"|1:\n|"}, {}, "Unterminated quoted field starting at line 3", 0},
        {"\"\"\"\n\"\n", pad, {"1|2:\"\n|"}, {}, nullptr, 2},
        // A quote delimiter never opens a quoted section: it always splits.
        {"a\"b\"\"c\n", quote_delim, {"4|1:a|1:b|0:|1:c|"}, {}, nullptr, 1},
        // A CR delimiter ends records before it can split them.
        {"a,b\r\"c\rd\"\n", cr_delim, {"1|3:a,b|", "1|3:c\rd|"}, {}, nullptr, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(escaped(c.input));
        const std::string& input = c.input;
        // Just the rows, bad rows and error are filled in, not the record numbers, so the results
        // are compared one by one here and check_rows() is not used.
        Expected want;
        want.out.rows = c.rows;
        want.out.bad = c.bad;
        if (c.error) want.out.error = c.error;
        const Outcome got = read_rows(input, c.setup, kAll, false);
        EXPECT_EQ(first_difference(want.out.rows, got.rows), "");
        EXPECT_EQ(got.bad, want.out.bad);
        EXPECT_EQ(got.error.value_or("(none)"), want.out.error.value_or("(none)"));
        // read_rows() takes the line count at a clean end, so there is none to compare after an
        // error.
        if (!c.error) {
            EXPECT_EQ(got.lines, c.lines) << "lines_consumed()";
            EXPECT_EQ(reference(input, c.setup.delim).lines, c.lines);
        }
        // The reference agrees with the hand-made answers.
        const Expected model_says = model(reference(input, c.setup.delim), c.setup);
        EXPECT_EQ(first_difference(want.out.rows, model_says.out.rows), "");
        EXPECT_EQ(model_says.out.bad, want.out.bad);
        EXPECT_EQ(model_says.out.error.value_or("(none)"), want.out.error.value_or("(none)"));
    }
}

// Random inputs, fast-path delimiters and those the general rules handle
// ('"', CR, LF), under every setup in turn.
TEST_F(BlockParserTest, RandomInputsMatchTheReference) {
    const std::size_t fast = kSanitized ? 25 : 200;
    std::mt19937_64 rng(5);
    const char delims[] = {',', ';', '\t', '|', '\xA7', '"', '\r', '\n'};
    for (const char delim : delims) {
        const bool general = delim == '"' || delim == '\r' || delim == '\n';
        // A quarter of the cases for the delimiters outside the fast path.
        const std::size_t count = general ? fast / 4 : fast;
        for (std::size_t k = 0; k < count && !HasFailure(); ++k) {
            std::string input;
            if (k % 3 == 0) {
                input = random_bytes(rng, delim, 120, k % 7 == 0);
            } else {
                // The loop below adds stray pieces when k % 3 is 2. When it is 1, the rows stay
                // regular.
                input = rows_of(rng, delim, rng() % 300, Shape{});
                // A stray byte or two that breaks the regular shape.
                for (std::size_t m = k % 3 == 2 ? 2 : 0; m > 0 && !input.empty(); --m) {
                    // A piece count of at most 1 may also give nothing, so some inputs keep their
                    // shape.
                    input.insert(rng() % input.size(), random_bytes(rng, delim, 1, k % 5 == 0));
                }
            }
            compare(input, setup_for(k, delim, input), kEveryRead);
        }
    }
}

// Quotes, line ends, delimiters and multi-byte characters at every offset
// around the first two 64-byte word edges.
TEST_F(BlockParserTest, WordEdges) {
    static constexpr std::string_view kSnippets[] = {"\"", "\"\"", "\"D\"", "D", "\r\n", "\r", "\n", "\"\r\n\"",
                                                     "é", "€", "😀", "a\"b", "\"x\"y", kNul};
    std::mt19937_64 rng(9);
    std::size_t k = 0;
    for (const char delim : {',', '\xA7'}) {
        for (const std::size_t edge : {64u, 128u}) {
            // The longest snippets have 4 bytes, so the range runs from one that ends just before
            // the edge to one that begins after it.
            for (std::size_t at = edge - 4; at <= edge + 4 && !HasFailure(); ++at) {
                for (const std::string_view snippet : kSnippets) {
                    if (kSanitized && (at + k + (delim == ',' ? 0 : 1)) % 2 == 1) {
                        ++k;
                        continue;  // half the cases: each delimiter at each offset still
                    }
                    for (int rep = 0; rep < (kSanitized ? 1 : 2); ++rep, ++k) {
                        // The cut leaves the snippet inside or outside quotes, at random.
                        std::string input = rows_of(rng, delim, at + 8, Shape{}).substr(0, at);
                        input += with_delim(snippet, delim);
                        input += rows_of(rng, delim, rng() % 80, Shape{});
                        compare(input, setup_for(k, delim, input), {{kAll, false}, {2, true}});
                    }
                }
            }
        }
    }
}

// The same around the end of the first 1 MiB read block, with the input
// ending right after it, on it, or well past it. One long record fills most
// of the block, so that only the rows near its end cost time.
TEST_F(BlockParserTest, ReadBlockEdge) {
    constexpr std::size_t kBlock = InputBlocks::kReadSize;
    // Each snippet where its straddle matters: inside a quoted field or in a plain one.
    struct Placed {
        std::string_view snippet;
        bool inside;
        bool sanitized;  // also run under the sanitizers
    };
    static constexpr Placed kPlaced[] = {{"\r\n", false, true}, {"\r\n", true, false}, {"\r", false, false},
                                         {"\"\"", true, true},   {"\"\"", false, false}, {"😀", false, false},
                                         {"a\"b", false, true},   {kNul, false, false}};
    std::mt19937_64 rng(13);
    // Three fields in each row, as in head, which sets the expected width under this strict setup.
    const Shape shape{3, 3, 6, 0};
    // Two long fields and the short third bring this to 8187 bytes before the block's end, so the
    // 8192 or more bytes of rows that follow reach past the edge.
    const std::string head = std::string(kBlock / 2, 'a') + "," + std::string(kBlock / 2 - 8192, 'b') + ",c\r\n";
    std::vector<std::size_t> cuts;
    const std::string base = head + rows_of(rng, ',', 8192, shape, &cuts);
    std::vector<std::size_t> offsets;
    for (std::size_t at = kBlock - 6; at <= kBlock + 4; ++at) {
        if (!kSanitized || at == kBlock - 1 || at == kBlock) offsets.push_back(at);
    }
    Settings setup;
    setup.policy = BadRowPolicy::Skip;
    setup.strict = true;
    std::size_t turn = 0;
    for (const std::size_t at : offsets) {
        for (const Placed& p : kPlaced) {
            if (HasFailure()) return;
            if (kSanitized && !p.sanitized) continue;
            // Takes the last row end that leaves 8 bytes or more before at, room for an opening
            // quote and filler. cuts are counted from the end of head, hence the subtraction and
            // the sum.
            const std::size_t cut =
                head.size() + *std::prev(std::upper_bound(cuts.begin(), cuts.end(), at - 8 - head.size()));
            std::string input = base.substr(0, cut);
            if (p.inside) input += '"';
            // Filler up to exactly at, so that the snippet begins there whether or not a quote was
            // opened.
            input.append(at - input.size(), 'a');
            input += p.snippet;
            if (p.inside) input += '"';
            // The offset also chooses the ending: a final CR LF, nothing at all, or more rows well
            // past the block.
            if (at % 3 == 0) input += "\r\n";
            if (at % 3 == 2) input += "\n" + rows_of(rng, ',', 3000, shape);
            compare(input, setup, {{kAll, false}, {7, true}}, turn++);
        }
    }
}

// Megabytes of rows with quoted line breaks and CR LF, one record longer than
// a read block, a few irregular quotes; clean, unterminated, or with a late NUL.
TEST_F(BlockParserTest, LongInputs) {
    constexpr std::size_t kBlock = InputBlocks::kReadSize;
    static constexpr std::string_view kInside[] = {"D", "\r\n", "\"\"", "a", "\n", "b", "\r", "é"};
    std::mt19937_64 rng(17);
    const Shape shape{3, 3, 8, 400};
    for (const char delim : {',', '\xA7'}) {
        if (kSanitized && delim != ',') continue;
        // The long record begins about 5000 bytes before the end of the first block, so it crosses
        // that edge and goes on past the next one.
        const std::size_t lead = kSanitized ? 100000 : kBlock - 5000;
        std::string input = rows_of(rng, delim, lead, shape);
        // Opens a quoted second field. The pieces added next are all legal inside quotes, so it
        // stays open for more than a block, and the closing text makes a third field that fits the
        // strict width.
        input += with_delim("hD\"", delim);
        while (input.size() < lead + kBlock + 100000) input += with_delim(kInside[rng() % std::size(kInside)], delim);
        input += with_delim("\"Dz\r\n", delim);
        input += rows_of(rng, delim, kSanitized ? 50000 : kBlock / 4, shape);
        Settings setup;
        setup.delim = delim;
        setup.policy = delim == ',' ? BadRowPolicy::Skip : BadRowPolicy::UseRow;
        setup.strict = true;
        for (int variant = 0; variant < (delim == ',' && !kSanitized ? 3 : 1) && !HasFailure(); ++variant) {
            std::string v = input;
            if (variant == 1) v += with_delim("xD\"open\r\nmore\r\n", delim);
            // Lands 50000 to 100000 bytes before the end, in the rows after the long record, so
            // the rows ahead of it must be delivered before the error.
            if (variant == 2) v.insert(v.size() - 100000 + rng() % 50000, kNul);
            // The variant shifts the turn, so the levels swap between memory and stream from one
            // input to the next.
            compare(v, setup, {{kAll, false}, {7, true}}, static_cast<std::size_t>(variant) + (delim == ',' ? 0u : 1u));
        }
    }
}

}  // namespace
