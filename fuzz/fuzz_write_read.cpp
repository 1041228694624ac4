// Write then read: a frame written with CsvWriter and read back with
// CsvReader keeps its columns and values, apart from the intended losses of
// CSV (no types): empty text reads as null, text that looks like numbers or
// booleans reads as them, integral floats read as int64, a negative NaN as
// text, a column without values as text. Unusual writer settings (any
// delimiter, any line terminator) only have to write without failing.
//
// Option bytes after the frame's (see frame_case.hpp):
//  6  0-1 delimiter , ; tab |   2-3 line end LF, CRLF, CR, LF
//     4 no header   5 escape formulas
//  7  nonzero: write only, with this byte as delimiter and bytes 8-9 as line end

#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "fuzz_support.hpp"
#include "frame_case.hpp"
#include "read_case.hpp"
#include "velmor/csv/csv_reader.hpp"
#include "velmor/csv/csv_writer.hpp"

namespace {

using velmor::CellValue;
using velmor::DType;

std::string lower(std::string s) {
    for (char& ch : s) {
        if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
    }
    return s;
}

// Reference conversions of the text the reader infers from, written from the
// documented syntax with std::from_chars, independent of the library.
bool ref_int(std::string_view text, std::int64_t& out) {
    std::string t = fuzz::trim_ascii(text);
    std::string_view s = t;
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    if (s.empty()) return false;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
    return ec == std::errc() && p == s.data() + s.size();
}

// 0 no, 1 yes, 2 out of range below (the reader then gives a zero or a subnormal)
int ref_float(std::string_view text, double& out) {
    const std::string t = fuzz::trim_ascii(text);
    const std::string l = lower(t);
    if (l == "inf" || l == "+inf") return out = INFINITY, 1;
    if (l == "-inf") return out = -INFINITY, 1;
    if (l == "nan") return out = NAN, 1;
    std::string_view s = t;
    bool negative = false;
    if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
        negative = s.front() == '-';
        s.remove_prefix(1);
    }
    if (s.empty() || !(std::isdigit(static_cast<unsigned char>(s.front())) || s.front() == '.')) return 0;
    if (s.size() > 1 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) return 0;
    double v = 0;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v, std::chars_format::general);
    if (p != s.data() + s.size()) return 0;
    if (ec == std::errc::result_out_of_range) return l.find("e-") != std::string::npos ? 2 : 0;
    if (ec != std::errc()) return 0;
    out = negative ? -v : v;
    return 1;
}

bool ref_bool(std::string_view text, bool& out) {
    const std::string l = lower(fuzz::trim_ascii(text));
    if (l == "true") return out = true, true;
    if (l == "false") return out = false, true;
    return false;
}

// A sign, digits and two or more full stops: suggests no type and reads as null.
bool ambiguous_number(std::string_view text) {
    std::string t = fuzz::trim_ascii(text);
    std::string_view s = t;
    if (!s.empty() && (s.front() == '+' || s.front() == '-')) s.remove_prefix(1);
    int dots = 0, digits = 0;
    for (char ch : s) {
        if (ch == '.') ++dots;
        else if (ch >= '0' && ch <= '9') ++digits;
        else return false;
    }
    return dots >= 2 && digits >= 1;
}

std::string escaped(const std::string& text, bool escape) {
    if (escape && !text.empty() && std::string_view("=+-@\t\r").find(text.front()) != std::string_view::npos) {
        return "'" + text;
    }
    return text;
}

std::string g17(double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.17g", v);
    return buf;
}

std::string where(const velmor::Column& col, std::uint64_t row) {
    return "column " + col.name() + " row " + std::to_string(row);
}

// One source text cell read back under the column type the reader chose.
void check_text_cell(const std::string& text, DType read_type, const CellValue& got, const std::string& at) {
    if (text.empty()) {
        fuzz::check(got.index() == 0, at + ": empty text did not read as null");
        return;
    }
    if (read_type == DType::STRING) {
        fuzz::check(got == CellValue(text), at + ": text '" + text + "' read as " + fuzz::describe_cell(got));
        return;
    }
    std::int64_t i = 0;
    double d = 0;
    bool b = false;
    if (read_type == DType::INT64 && ref_int(text, i)) {
        fuzz::check(got == CellValue(i), at + ": '" + text + "' read as " + fuzz::describe_cell(got));
    } else if (read_type == DType::FLOAT64 && ref_float(text, d) == 1) {
        fuzz::check(got.index() == 3 && (fuzz::same_double(std::get<double>(got), d) ||
                                         (std::isnan(d) && std::isnan(std::get<double>(got)))),
                    at + ": '" + text + "' read as " + fuzz::describe_cell(got));
    } else if (read_type == DType::FLOAT64 && ref_float(text, d) == 2) {
        fuzz::check(got.index() == 3 && std::fabs(std::get<double>(got)) < 2.3e-308,
                    at + ": '" + text + "' read as " + fuzz::describe_cell(got));
    } else if (read_type == DType::BOOL && ref_bool(text, b)) {
        fuzz::check(got == CellValue(b), at + ": '" + text + "' read as " + fuzz::describe_cell(got));
    } else {
        // Text that does not parse under the column's type: only what suggests
        // no type of its own (an ambiguous number) or an integer the float
        // syntax rejects (such as +-5) may be in such a column, as a null.
        const bool allowed = ambiguous_number(text) || (read_type == DType::FLOAT64 && ref_int(text, i));
        fuzz::check(allowed && got.index() == 0,
                    at + ": '" + text + "' in a " + std::string(velmor::dtype_name(read_type)) +
                        " column read as " + fuzz::describe_cell(got));
    }
}

void check_column(const velmor::Column& src, const velmor::Column& back, const std::vector<std::uint64_t>& rows,
                  bool escape) {
    bool has_value = false, negative_nan = false, all_integral = true;
    for (std::uint64_t r : rows) {
        if (src.is_null(r)) continue;
        const CellValue v = src.at(r);
        if (v.index() == 1 && std::get<std::string>(v).empty()) continue;
        has_value = true;
        if (const double* d = std::get_if<double>(&v)) {
            negative_nan = negative_nan || (std::isnan(*d) && std::signbit(*d));
            all_integral = all_integral && std::isfinite(*d) && std::trunc(*d) == *d;
        }
    }
    const DType t = back.dtype();
    if (!has_value) {
        fuzz::check(t == DType::STRING, "column " + src.name() + " without values read back as " +
                                            std::string(velmor::dtype_name(t)));
    }
    for (std::uint64_t k = 0; k < rows.size(); ++k) {
        const std::uint64_t r = rows[k];
        const CellValue got = fuzz::cell(back, k);
        const std::string at = where(src, r);
        if (src.is_null(r)) {
            fuzz::check(got.index() == 0, at + ": null read back as " + fuzz::describe_cell(got));
            continue;
        }
        const CellValue v = src.at(r);
        switch (src.dtype()) {
            case DType::STRING:
                check_text_cell(escaped(std::get<std::string>(v), escape), t, got, at);
                break;
            case DType::INT64:
            case DType::BOOL:
                fuzz::check(t == src.dtype() && got == v, at + ": " + fuzz::describe_cell(v) + " read back as " +
                                                              fuzz::describe_cell(got));
                break;
            case DType::FLOAT64: {
                const double d = std::get<double>(v);
                if (t == DType::FLOAT64) {
                    fuzz::check(got.index() == 3 && fuzz::same_double(std::get<double>(got), d),
                                at + ": " + fuzz::describe_cell(v) + " read back as " + fuzz::describe_cell(got));
                } else if (t == DType::INT64) {
                    fuzz::check(all_integral && got.index() == 2 &&
                                    static_cast<double>(std::get<std::int64_t>(got)) == d,
                                at + ": " + fuzz::describe_cell(v) + " read back as " + fuzz::describe_cell(got));
                } else {
                    fuzz::check(t == DType::STRING && negative_nan && got == CellValue(g17(d)),
                                at + ": " + fuzz::describe_cell(v) + " read back as " + fuzz::describe_cell(got) +
                                    " in a " + std::string(velmor::dtype_name(t)) + " column");
                }
                break;
            }
            default:
                break;
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const fuzz::ScratchFile file("write");
    fuzz::FrameCase fc = fuzz::build_frame_case(data, size);
    const std::uint8_t* opt = fc.options;

    velmor::CsvWriteConfig wc;
    if (opt[7] != 0) {
        wc.delimiter = static_cast<char>(opt[7]);
        wc.line_terminator.clear();
        for (int i = 8; i < 10; ++i) {
            if (opt[i] != 0) wc.line_terminator.push_back(static_cast<char>(opt[i]));
        }
        wc.escape_formulas = opt[6] & 32;
        wc.write_header = (opt[6] & 16) == 0;
        velmor::CsvWriter(wc).write(fc.frame, file.path());
        return 0;
    }

    // Names the reader accepts back: unique and non-empty even after trimming.
    std::vector<velmor::Column> columns = fc.frame.columns();
    for (std::size_t i = 0; i < columns.size(); ++i) columns[i].set_name(columns[i].name() + "#" + std::to_string(i));
    const velmor::Frame frame(std::move(columns));

    static constexpr char kDelims[] = {',', ';', '\t', '|'};
    static const char* const kEnds[] = {"\n", "\r\n", "\r", "\n"};
    wc.delimiter = kDelims[opt[6] & 3];
    wc.line_terminator = kEnds[(opt[6] >> 2) & 3];
    wc.write_header = (opt[6] & 16) == 0;
    wc.escape_formulas = opt[6] & 32;
    velmor::CsvWriter(wc).write(frame, file.path());

    velmor::CsvConfig rc;
    rc.delimiter = wc.delimiter;
    rc.has_header = wc.write_header;
    rc.trim_headers = false;
    velmor::Frame back;
    try {
        back = velmor::CsvReader(rc).read(file.path(), "error").first;
    } catch (const std::runtime_error& e) {
        fuzz::fail(std::string("written file does not read back: ") + e.what());
    }
    fuzz::check_frame_consistent(back, "read back");

    // Every row comes back, a one-column frame's null or empty cells included.
    std::vector<std::uint64_t> rows;
    for (std::uint64_t r = 0; r < frame.num_rows(); ++r) rows.push_back(r);
    if (!wc.write_header && rows.empty()) {
        fuzz::check(back.num_cols() == 0 && back.num_rows() == 0, "empty headerless file read back with data");
        return 0;
    }
    fuzz::check(back.num_cols() == frame.num_cols(), "column count changed from " + std::to_string(frame.num_cols()) +
                                                         " to " + std::to_string(back.num_cols()));
    fuzz::check(back.num_rows() == rows.size(), "row count changed from " + std::to_string(rows.size()) + " to " +
                                                    std::to_string(back.num_rows()));
    for (std::uint64_t j = 0; j < frame.num_cols(); ++j) {
        const velmor::Column& src = frame.column(j);
        const velmor::Column& col = back.column(j);
        if (wc.write_header) {
            // Names are escaped like cells, and a first name led by a
            // byte-order mark keeps it.
            const std::string name = escaped(src.name(), wc.escape_formulas);
            fuzz::check(col.name() == name, "column name '" + src.name() + "' read back as '" + col.name() + "'");
        } else {
            fuzz::check(col.name() == "col_" + std::to_string(j), "headerless column named " + col.name());
        }
        check_column(src, col, rows, wc.escape_formulas);
    }
    return 0;
}
