// CsvReader::read and CsvChunkReader against plain readings built only from
// the parser's per-field rules (parse_line, infer_type, parse_value) and
// Column::push_back, over randomly generated messy files and configurations.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <cstring>
#include <filesystem>
#include <functional>
#include <unordered_map>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "velmor/csv/csv_chunk_reader.hpp"
#include "velmor/csv/csv_reader.hpp"
#include "csv/field_text.hpp"
#include "csv/header.hpp"
#include "csv/record_reader.hpp"

using namespace velmor;

namespace {

// A reading flattened to text, so that two readings can be compared as strings and a mismatch
// prints readably. When error is set, run leaves the other two empty.
struct Outcome {
    std::string error;  // empty when the read succeeded
    std::string frame;
    std::string bad;
};

// The leading letter keeps types apart: the string 1 prints as s1, the integer 1 as i1. The null
// flag is asked first, so a "?" means a cell that is not flagged null but holds none of the four
// value types.
std::string cell_repr(const Column& c, std::uint64_t row) {
    if (c.is_null(row)) return "~";
    const CellValue v = c.at(row);
    std::ostringstream out;
    switch (v.index()) {
        case 1: out << 's' << std::get<std::string>(v); break;
        case 2: out << 'i' << std::get<std::int64_t>(v); break;
        case 3: {
            const double d = std::get<double>(v);
            std::uint64_t bits = 0;
            std::memcpy(&bits, &d, sizeof bits);
            // Doubles are compared by their bits, so -0.0 differs from 0.0 and no rounding in the
            // printing can hide a difference. All NaNs are folded into one pattern, as their sign
            // and payload are not part of the comparison.
            out << 'f' << (std::isnan(d) ? 0x7ff8000000000000ULL : bits);
            break;
        }
        case 4: out << (std::get<bool>(v) ? "b1" : "b0"); break;
        default: out << '?';
    }
    return out.str();
}

Outcome describe(const Frame& frame, const std::vector<BadRow>& bad) {
    Outcome out;
    for (const Column& c : frame.columns()) {
        out.frame.append(c.name()).append(":").append(dtype_name(c.dtype())).append("[");
        // Null rows must hold the placeholder of their type.
        const ColumnData& data = c.data();
        for (std::uint64_t r = 0; r < c.size(); ++r) {
            out.frame.append(cell_repr(c, r)).append("|");
            if (!c.is_null(r)) continue;
            // The placeholder is an empty text, a zero or false, depending on the column's
            // storage. A column without storage has nothing to check.
            const bool placeholder = std::visit(
                [r](const auto& v) {
                    using V = std::decay_t<decltype(v)>;
                    if constexpr (std::is_same_v<V, std::monostate>) {
                        return true;
                    } else if constexpr (std::is_same_v<V, TextData>) {
                        return v[r].empty();
                    } else {
                        return !static_cast<bool>(v[r]);
                    }
                },
                data);
            // cell_repr prints a null as "~" whatever lies beneath it, so this mark is what makes
            // a leftover value show up in the comparison.
            if (!placeholder) out.frame += "<placeholder>";
        }
        out.frame += "] ";
    }
    std::ostringstream bad_text;
    for (const BadRow& b : bad) bad_text << b.row << '/' << b.expected << '/' << b.actual << ' ';
    out.bad = bad_text.str();
    return out;
}

// The wording has to equal the readers' own message, because the tests compare error texts in
// full.
std::string bad_row_message(const BadRow& b) {
    std::ostringstream out;
    out << "CSV row " << b.row << " has " << b.actual << " fields; expected " << b.expected;
    return out.str();
}

// The whole-file read as two plain passes, one rule at a time.
std::pair<Frame, std::vector<BadRow>> reference_read(const CsvConfig& config, const std::string& path,
                                                     const std::string& policy) {
    const CsvParser parser(config);
    const bool strict = config.mode == "strict";
    std::vector<BadRow> bad_rows;
    std::vector<std::string> names;
    std::vector<std::uint64_t> selected;
    std::vector<DType> types;
    DtypeHints hints;
    // Set when the hints force the type of every selected column. The first pass then stops early,
    // and the second takes over the reporting of bad rows, so each one is reported by one pass
    // only.
    bool cut_short = false;

    // Shared record handling: false for a skipped empty or bad record.
    const auto handle = [&](const std::string& record, std::vector<std::string>& fields, bool& known,
                            std::uint64_t& expected, std::uint64_t row, bool report) {
        // An empty record is passed over without using up nrows, whereas a bad one does use it up.
        // Both return false, so the callers look at the record again to tell them apart.
        if (record.empty()) return false;
        fields = parser.parse_line(record);
        const std::uint64_t actual = fields.size();
        // Without a header, the first record that is not empty sets the width for the rest.
        if (!known) {
            known = true;
            expected = actual;
            return true;
        }
        if (actual == expected) return true;
        // Outside strict mode a short row is padded with empty fields. A row that is too long is
        // bad in every mode.
        if (actual < expected && !strict) {
            fields.resize(expected);
            return true;
        }
        if (report) {
            const BadRow b{row, expected, actual};
            if (policy == "error") throw std::runtime_error(bad_row_message(b));
            bad_rows.push_back(b);
        }
        return false;
    };

    {
        InputFile in;
        open_csv_input(in, path);
        RecordReader reader(in, config.delimiter);
        std::uint64_t line = 0;
        std::uint64_t row = 0;
        std::string record;
        // Skipping counts raw records, empty ones included, and happens before the header is read.
        // The row number keeps counting: with two records skipped, the header is row 3 and the
        // first data record is row 4.
        for (std::uint64_t k = 0; config.skip_rows && k < *config.skip_rows && reader.read(record, line); ++k) ++row;
        bool known = false;
        std::uint64_t expected = 0;
        if (config.has_header) {
            known = true;
            if (reader.read(record, line)) {
                ++row;
                names = header_names(parser, record);
                expected = names.size();
                // NULL_TYPE is neutral in promote_type, so the first field that is not null
                // decides the starting type.
                types.assign(names.size(), DType::NULL_TYPE);
                selected = resolve_usecols(config, names);
                hints = apply_dtype_hints(config, names, selected, types);
                cut_short = hints.all_forced;
            }
        }
        std::uint64_t used = 0;
        std::vector<std::string> fields;
        while (!cut_short && reader.read(record, line)) {
            ++row;
            // Tested before the record is handled, so a bad row just past the limit is neither
            // reported nor raised as an error.
            if (config.nrows && used >= *config.nrows) break;
            if (!handle(record, fields, known, expected, row, true)) {
                if (!record.empty()) ++used;
                continue;
            }
            // Headerless input learns its columns from its first good row, which is why names,
            // selection and hints are resolved only here.
            if (types.empty()) {
                types.assign(fields.size(), DType::NULL_TYPE);
                names = default_header(fields.size());
                selected = resolve_usecols(config, names);
                hints = apply_dtype_hints(config, names, selected, types);
                // Nothing is lost by leaving at once: the second pass opens the file again and
                // reads this row from the start.
                if (hints.all_forced) {
                    cut_short = true;
                    break;
                }
            }
            // Columns that are not selected are inferred too. Their types go unused, but under
            // strict encoding this is the step that rejects malformed text in them.
            for (std::size_t i = 0; i < types.size() && i < fields.size(); ++i)
                if (!hints.forced[i]) types[i] = CsvParser::promote_type(types[i], parser.infer_type(fields[i]));
            ++used;
        }
    }
    // No header was read and no good row named the columns. A file with only a header goes on
    // instead and yields empty columns.
    if (types.empty()) return {Frame(), bad_rows};
    for (DType& t : types)
        if (t == DType::NULL_TYPE) t = DType::STRING;
    // Built after the loop that turns undecided types into STRING, because a column takes its type
    // on construction. Entry k belongs to selected[k], the pairing the conversion below relies on.
    std::vector<Column> columns;
    for (std::uint64_t p : selected) columns.emplace_back(names[p], types[p]);

    // Conversion needs a fresh start, since even the last row can still have changed a column's
    // type.
    InputFile in;
    open_csv_input(in, path);
    RecordReader reader(in, config.delimiter);
    std::uint64_t line = 0;
    std::uint64_t row = 0;
    std::string record;
    for (std::uint64_t k = 0; config.skip_rows && k < *config.skip_rows && reader.read(record, line); ++k) ++row;
    bool known = false;
    std::uint64_t expected = 0;
    if (config.has_header) {
        // The header is read again only to step over it and keep the row numbers equal to those of
        // the first pass.
        if (reader.read(record, line)) ++row;
        known = true;
        expected = names.size();
    }
    std::uint64_t used = 0;
    std::vector<std::string> fields;
    while (reader.read(record, line)) {
        ++row;
        if (config.nrows && used >= *config.nrows) break;
        // Bad rows are reported here only if the first pass was cut short; otherwise they are
        // already in the list and are just dropped.
        if (!handle(record, fields, known, expected, row, cut_short)) {
            if (!record.empty()) ++used;
            continue;
        }
        for (std::size_t k = 0; k < selected.size(); ++k) {
            const std::uint64_t p = selected[k];
            if (p < fields.size()) {
                columns[k].push_back(parser.parse_value(fields[p], types[p], hints.forced[p]));
            } else {
                columns[k].push_null();
            }
        }
        ++used;
    }
    return {Frame(std::move(columns)), bad_rows};
}

// The chunked reading, one buffered chunk at a time: rows first, then the
// types folded while unlocked, then the columns converted one by one. Every
// chunk's outcome is appended to the result; an error ends it.
std::string reference_chunks(const CsvConfig& config, const std::string& path, const std::string& policy,
                             const std::vector<std::uint64_t>& sizes) {
    const CsvParser parser(config);
    InputFile in;
    open_csv_input(in, path);
    RecordReader reader(in, config.delimiter);
    std::uint64_t line = 0;
    std::uint64_t row = 0;
    std::string record;
    std::vector<std::string> names;
    std::vector<std::uint64_t> selected;
    std::vector<DType> types;
    std::vector<bool> forced;
    // Unset until the width is known, from the header or from the first headerless row that is not
    // empty.
    std::optional<std::uint64_t> expected;
    bool names_known = config.has_header;
    // Becomes true once no selected column is undecided. From then on types are fixed, and a token
    // that does not fit is an error instead of a reason to promote.
    bool locked = false;
    // Good and bad rows both count here, because both use up nrows.
    std::uint64_t consumed = 0;
    std::string out;

    // Under "strict" every field of a good row that inference would decode
    // must be well-formed UTF-8, as in the whole-file read: all but the forced
    // ones, and none when every selected column is forced. Skipped rows and
    // rows before the columns are known are not checked here.
    bool check_all = false;
    bool checking = false;
    // Decodes only for the exception that malformed text raises; the result is thrown away. A
    // field beyond the known columns counts as not forced.
    const auto check = [&](const std::vector<std::string>& fields) {
        if (!check_all || config.encoding_errors != "strict") return;
        for (std::size_t i = 0; i < fields.size(); ++i)
            if (i >= forced.size() || !forced[i]) decode_utf8_field(fields[i], "strict");
    };
    enum class Status { End, Good, Bad };
    const auto good = [&](const std::vector<std::string>& fields) {
        if (checking) check(fields);
        return Status::Good;
    };
    // Advances to the next row that is not empty. A bad row is handed back as a status instead of
    // being passed over, so that the caller can count it against the chunk.
    const auto next_row = [&](const std::string& pol, std::vector<std::string>& fields,
                              std::vector<BadRow>* bad) {
        for (;;) {
            if (!reader.read(record, line)) return Status::End;
            ++row;
            if (record.empty()) continue;
            fields = parser.parse_line(record);
            const std::uint64_t actual = fields.size();
            if (!expected) {
                if (config.has_header) return good(fields);
                expected = actual;
            }
            if (actual == *expected) return good(fields);
            if (actual < *expected && config.mode != "strict") {
                fields.resize(*expected);
                return good(fields);
            }
            const BadRow b{row, *expected, actual};
            if (pol == "error") throw std::runtime_error(bad_row_message(b));
            if (bad != nullptr) bad->push_back(b);
            return Status::Bad;
        }
    };
    // Runs once, as soon as the names are known. The types are reset before the hints are applied
    // to them; the other order would wipe the hints.
    const auto set_up = [&] {
        selected = resolve_usecols(config, names);
        types.assign(names.size(), DType::NULL_TYPE);
        const DtypeHints hints = apply_dtype_hints(config, names, selected, types);
        forced = hints.forced;
        check_all = !hints.all_forced;
    };
    try {
        // Here the header comes first and skip_rows applies to the rows after it, unlike in the
        // whole-file reading above.
        if (config.has_header && reader.read(record, line)) {
            ++row;
            names = header_names(parser, record);
            expected = names.size();
            set_up();
        }
        std::vector<std::string> fields;
        // Skipped rows are read under "error" whatever the caller's policy, so a malformed row
        // among them ends the reading. Empty records do not count as skipped. Without a header,
        // the first skipped row already sets the expected width.
        for (std::uint64_t k = 0; config.skip_rows && k < *config.skip_rows; ++k)
            if (next_row("error", fields, nullptr) == Status::End) break;
        // Headerless input has no forced flags yet, so its checking waits until set_up has run.
        checking = names_known;
        for (const std::uint64_t size : sizes) {
            std::uint64_t quota = size;
            if (config.nrows) {
                if (consumed >= *config.nrows) break;
                // With nrows 10 and chunks of 7, the first quota is 7, the second min(7, 10 - 7) =
                // 3, and the third round stops.
                quota = std::min(size, *config.nrows - consumed);
            }
            std::vector<std::vector<std::string>> rows;
            std::vector<BadRow> bad;
            // Bad rows take up room in the chunk: a quota of 5 with 2 bad rows gives a frame of 3.
            while (rows.size() + bad.size() < quota) {
                const Status st = next_row(policy, fields, &bad);
                if (st == Status::End) break;
                if (st != Status::Good) continue;
                if (!names_known) {
                    // The first good row of headerless input names the columns.
                    names = default_header(fields.size());
                    names_known = true;
                    expected = names.size();
                    set_up();
                    checking = true;
                    // This row came through next_row while checking was still off, so it is
                    // checked here, now that the forced flags exist.
                    check(fields);
                }
                rows.push_back(fields);
            }
            // A chunk made only of bad rows is still delivered, with no rows in its frame; only a
            // chunk with neither kind ends the reading.
            if (rows.empty() && bad.empty()) break;
            if (!rows.empty() && !locked) {
                // The whole chunk is folded before any cell is converted, so a 2.5 in its last row
                // makes the column FLOAT64 from its first row.
                for (const auto& r : rows)
                    for (const std::uint64_t p : selected)
                        if (p < r.size() && !forced[p])
                            types[p] = CsvParser::promote_type(types[p], parser.infer_type(r[p]));
                // One undecided column keeps all of them open: if b is null throughout chunk 1, a
                // may still go from INT64 to FLOAT64 in chunk 2.
                locked = std::none_of(selected.begin(), selected.end(),
                                      [&](std::uint64_t p) { return types[p] == DType::NULL_TYPE; });
            }
            consumed += rows.size() + bad.size();
            std::vector<Column> columns;
            for (const std::uint64_t p : selected) {
                // An undecided column is delivered as STRING, but types keeps NULL_TYPE, so a
                // later chunk can still settle it as something else.
                const DType type = types[p] == DType::NULL_TYPE ? DType::STRING : types[p];
                Column c(names[p], type);
                for (const auto& r : rows) {
                    if (p >= r.size()) {
                        c.push_null();
                        continue;
                    }
                    const CellValue v = parser.parse_value(r[p], type, forced[p]);
                    // Index 0 is the null value. A null that does not come from a null token means
                    // the text did not fit, as abc in an INT64 column. Conversion goes column by
                    // column, so the first selected column with a misfit is named, even if another
                    // column fails in an earlier row.
                    if (v.index() == 0 && locked && !parser.is_null_sentinel(r[p])) {
                        throw std::runtime_error("mismatch " + names[p] + " '" + r[p] + "'");
                    }
                    c.push_back(v);
                }
                columns.push_back(std::move(c));
            }
            // The row count is passed in because an empty column selection leaves no column to
            // take it from.
            const Outcome o = describe(Frame(rows.size(), std::move(columns)), bad);
            out += std::to_string(rows.size()) + " " + o.frame + o.bad + "\n";
        }
    } catch (const std::runtime_error& e) {
        // Appended behind the chunks already described, so the comparison also covers how far the
        // reading got before it failed.
        out += e.what();
    }
    return out;
}

// Runs the real chunk reader and writes its results in the format of reference_chunks, so that the
// two strings can be compared directly.
std::string chunked(const CsvConfig& config, const std::string& path, const std::string& policy,
                    const std::vector<std::uint64_t>& sizes) {
    std::string out;
    try {
        CsvChunkReader reader(config);
        reader.open(path);
        for (const std::uint64_t size : sizes) {
            auto chunk = reader.next_chunk(size, policy);
            if (!chunk) break;
            const Outcome o = describe(chunk->first, chunk->second);
            out += std::to_string(chunk->first.num_rows()) + " " + o.frame + o.bad + "\n";
        }
    } catch (const std::runtime_error& e) {
        const std::string what = e.what();
        const std::string::size_type col = what.find("Type mismatch in chunk for column '");
        // The prefix is 35 characters long and the marker before the value 20, hence the two
        // offsets. For column c0 and token abc the result is: mismatch c0 'abc'.
        if (col == 0) {
            // Shortened to the column and the token.
            const std::string rest = what.substr(35);
            const std::string name = rest.substr(0, rest.find('\''));
            const std::string::size_type v = rest.find("incompatible value '") + 20;
            out += "mismatch " + name + " '" + rest.substr(v, rest.find("'. Please") - v) + "'";
        } else {
            out += what;
        }
    }
    return out;
}

// Turns a std::runtime_error into a comparable result. Other exception types pass through and fail
// the test.
Outcome run(const std::function<std::pair<Frame, std::vector<BadRow>>()>& read) {
    try {
        auto [frame, bad] = read();
        return describe(frame, bad);
    } catch (const std::runtime_error& e) {
        return Outcome{e.what(), "", ""};
    }
}

// Fields that exercise inference: numbers of every shape, words, nulls,
// booleans, quoting, line breaks and invalid UTF-8.
std::string random_field(std::mt19937& rng, char delim) {
    static const std::vector<std::string> pool = {
        "", "", "0", "-0", "+0", "7", "-12", "+5", "007", "-007", "00", "9223372036854775807",
        "-9223372036854775808", "9223372036854775808", "123456789012345678901", "1.5", "-0.0", ".5", "5.",
        "1e5", "1E-3", "2.5e+10", "1e400", "1e-400", "nan", "NaN", "inf", "-INF", "+inf", "Infinity", "+nan",
        "0x1A", "1.2.3", "1,234", "1,234.5", "12,34", "1.000,5", "1 000", " 12 ", " true ", "TRUE", "false",
        "False", "yes", "NA", "na", "null", "abc", "x y", "caf\xC3\xA9", "\xFF", "a\xE2\x82", "\xE2\x82\xAC", "x\xC3", "\xC3", "\xA9z", "\xC5\x82\xC3\xA9",
        "12345678901234567", "123456789012345678", "-99999999", "12345678", "1234567a", "00000000000000000001",
        "0.1234567890123456789", "-1.5e-7", "3.14159", "1e", "e5", "+-5", "--5", "1+1",
        "\"q\"", "\"a,b\"", "\"x\"\"y\"", "\"multi\nline\"", "\"cr\r\nlf\"", "a\"b", "\"\"", "\r"};
    std::string f = pool[rng() % pool.size()];
    if (delim != ',') {
        // Swapping the commas keeps the pool useful for another delimiter: "a,b" still hides a
        // delimiter in quotes, and a bare 1,234 still splits in two and makes its row too wide.
        for (char& c : f)
            if (c == ',') c = delim;
    }
    return f;
}

std::string random_file(std::mt19937& rng, char delim) {
    const int cols = 1 + static_cast<int>(rng() % 4);
    const int rows = static_cast<int>(rng() % 40);
    // Columns lean towards one kind so that types settle late or change late.
    std::vector<std::string> kind(cols);
    static const std::vector<std::string> kinds = {"1", "-3", "2.5", "true", "x", "", "0", "7"};
    for (auto& k : kind) k = kinds[rng() % kinds.size()];
    std::string out;
    const char* eol = (rng() % 4 == 0) ? "\r\n" : "\n";
    // Round -1 writes the header, which is exposed to the same chances of a wrong width or a blank
    // line as the data rows.
    for (int r = -1; r < rows; ++r) {
        int n = cols;
        // With a single column, one field fewer leaves a blank line.
        if (rng() % 12 == 0) n += (rng() % 2 == 0) ? 1 : -1;
        if (rng() % 25 == 0) n = 0;  // blank line
        for (int c = 0; c < n; ++c) {
            if (c != 0) out += delim;
            if (r < 0) {
                out.append("c").append(std::to_string(c));
            } else if (rng() % 3 != 0 && c < cols) {
                // About two cells in three repeat the column's own kind. The bound on c matters
                // because a surplus field has no entry in kind.
                out += kind[c];
            } else {
                out += random_field(rng, delim);
            }
        }
        out += eol;
    }
    // Drops the last byte, so the file ends without a newline, or in a lone carriage return when
    // the line ending has two bytes.
    if (rng() % 5 == 0 && !out.empty()) out.pop_back();
    return out;
}

CsvConfig random_config(std::mt19937& rng) {
    CsvConfig c;
    const auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
    if (pick(5) == 0) c.delimiter = ';';
    c.has_header = pick(4) != 0;
    if (pick(4) == 0) c.mode = "lenient";
    static const std::vector<std::string> errors = {"strict", "strict", "replace", "ignore"};
    c.encoding_errors = errors[pick(4)];
    if (pick(4) == 0) c.null_values = std::vector<std::string>{"NA", "null"};
    if (pick(6) == 0) c.thousands_separator = c.delimiter == ',' ? '.' : ',';
    if (pick(6) == 0) {
        c.decimal_separator = ',';
        // The previous step may have chosen a comma for thousands, which would clash with the
        // decimal comma. The delimiter moves to a semicolon for the same reason.
        c.thousands_separator.reset();
        if (pick(2) == 0) c.thousands_separator = '.';
        c.delimiter = ';';
    }
    if (pick(5) == 0) c.nrows = static_cast<std::uint64_t>(pick(10));
    if (pick(5) == 0) c.skip_rows = static_cast<std::uint64_t>(pick(3));
    // random_file's header has no col_0 or col_1, so names that match no column are tried as well.
    const std::string names[] = {"c0", "c1", "c2", "col_0", "col_1"};
    if (pick(5) == 0) {
        std::vector<std::string> use;
        // Draws zero to two names, so the list can be empty or name a column twice.
        for (int k = pick(3); k > 0; --k) use.push_back(names[pick(5)]);
        c.usecols = use;
    }
    if (pick(4) == 0) {
        static const std::vector<std::string> hint = {"int64", "float64", "bool", "string", "Int64"};
        std::unordered_map<std::string, std::string> d;
        for (int k = 1 + pick(2); k > 0; --k) d[names[pick(5)]] = hint[static_cast<std::size_t>(pick(5))];
        c.dtype = d;
    }
    return c;
}

// A scratch file for one test, unique to this process.
std::string scratch_path(const std::string& tag) {
    return (std::filesystem::temp_directory_path() / ("velmor_" + tag + "_" + std::to_string(::getpid()) + ".csv"))
        .string();
}

void write_file(const std::string& path, const std::string& content) {
    // Binary mode keeps the generated line endings as they are, and the stream closes on return,
    // so the content is in place before a reader opens the file.
    std::ofstream out(path, std::ios::binary);
    out << content;
}

}  // namespace

TEST(CsvReaderReference, RandomFilesMatchThePlainTwoPassReading) {
    std::mt19937 rng(20251215);
    const std::string path = scratch_path("reader_reference");
    static const std::vector<std::string> policies = {"error", "skip", "warn"};
    for (int i = 0; i < 3000; ++i) {
        const CsvConfig config = random_config(rng);
        const std::string content = random_file(rng, config.delimiter);
        write_file(path, content);
        const std::string& policy = policies[rng() % policies.size()];
        const Outcome want = run([&] { return reference_read(config, path, policy); });
        const Outcome got = run([&] { return CsvReader(config).read(path, policy); });
        // Errors are compared first, because a reading that failed has an empty frame and would
        // otherwise show up as a confusing frame mismatch.
        ASSERT_EQ(got.error, want.error) << "case " << i << "\n" << content;
        ASSERT_EQ(got.frame, want.frame) << "case " << i << "\n" << content;
        ASSERT_EQ(got.bad, want.bad) << "case " << i << "\n" << content;
    }
    std::filesystem::remove(path);
}

TEST(CsvReaderReference, LateTypeChangesInLongFiles) {
    // Columns that change type after many rows, so the conversion of the rows
    // already read must hold across the whole file.
    const std::string path = scratch_path("reader_late");
    // With -0 before 2.5, an integer 0 carries no sign, yet cell_repr tells the two zeros apart.
    // In the last pair the early value contains the delimiter, so its rows have three fields and
    // both readings must fail with the same message, first at row 3.
    const std::vector<std::pair<std::string, std::string>> tails = {
        {"5", "2.5"}, {"-0", "2.5"}, {"+7", "1e3"}, {"1.2.3", "4"}, {"1.2.3", "x"}, {"", "true"},
        {"true", "1"}, {"3", "abc"}, {"2.5", "007"}, {"", ""}, {"1,5", "2"}};
    for (const auto& [early, late] : tails) {
        std::string content = "a,b\n";
        for (int r = 0; r < 5000; ++r) {
            // Every 97th row, the very first included, leaves column a empty, so nulls must
            // survive the type change too.
            if (r % 97 != 0) content.append(early);
            content.append(",").append(std::to_string(r)).append("\n");
        }
        // Column b also changes on this last row, from whole numbers to text.
        content.append(late).append(",x\n");
        write_file(path, content);
        for (bool thousands : {false, true}) {
            CsvConfig config;
            if (thousands) config.thousands_separator = ',';
            const Outcome want = run([&] { return reference_read(config, path, "error"); });
            const Outcome got = run([&] { return CsvReader(config).read(path, "error"); });
            EXPECT_EQ(got.error, want.error) << early << " then " << late;
            EXPECT_EQ(got.frame, want.frame) << early << " then " << late;
        }
    }
    std::filesystem::remove(path);
}

TEST(CsvReaderReference, ChunkedRandomFilesMatchThePlainChunkedReading) {
    std::mt19937 rng(20251216);
    const std::string path = scratch_path("chunk_reference");
    static const std::vector<std::string> policies = {"error", "skip", "warn"};
    for (int i = 0; i < 3000; ++i) {
        const CsvConfig config = random_config(rng);
        const std::string content = random_file(rng, config.delimiter);
        write_file(path, content);
        const std::string& policy = policies[rng() % policies.size()];
        std::vector<std::uint64_t> sizes;
        // Sixty chunks of at least one row outlast the at most 39 data rows of a file. The sizes
        // are drawn once and given to both readings, so their chunk borders coincide.
        for (int k = 0; k < 60; ++k) sizes.push_back(1 + rng() % 9);
        const std::string want = reference_chunks(config, path, policy, sizes);
        const std::string got = chunked(config, path, policy, sizes);
        ASSERT_EQ(got, want) << "case " << i << "\n" << content;
    }
    std::filesystem::remove(path);
}
