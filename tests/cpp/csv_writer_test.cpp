/*
 * Checks the text CsvWriter produces, from single fields up to whole files. The field tests call
 * quote_field, escape_formula_field and cell_to_string directly, while the file tests build a
 * Frame, write it to a temporary directory through write_to_string and compare the bytes read
 * back. Floats are held to printf's "%.17g" over several value ranges, and one large frame ties
 * write to cell_to_string cell by cell. The remaining tests cover failures to open or write, a
 * column whose type and storage disagree, and the writer's independence from the caller's config.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <optional>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "test_support.hpp"
#include "velmor/csv/csv_writer.hpp"

using namespace velmor;
using namespace velmor::testing;

namespace {

namespace fs = std::filesystem;

std::string read_file(const std::string& path) {
    // Binary mode keeps CRLF and other terminator bytes from being translated, which the byte
    // comparisons depend on.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

std::string write_to_string(const CsvWriter& writer, const Frame& frame) {
    TempDir dir("velmor_csv_writer_");
    const std::string path = dir.file("out.csv");
    writer.write(frame, path);
    // The file is read into the return value before the local TempDir is destroyed.
    return read_file(path);
}

CsvWriteConfig with_escape() {
    CsvWriteConfig config;
    config.escape_formulas = true;
    return config;
}

}  // namespace

TEST(CsvWriterTest, QuoteFieldQuotesOnlyForDelimiterLineBreaksAndQuotes) {
    struct Case {
        char delimiter;
        std::string text;
        std::string expected;
    };
    // Each inner quote is doubled and one pair is put around the field: the text with four quotes
    // comes out with 4 * 2 + 2 = 10. Spaces, tabs, apostrophes and bytes that are not valid UTF-8
    // do not force quoting. The last row uses a delimiter above 0x7F, which has to match whether
    // char is signed or not.
    const std::vector<Case> cases = {
        {',', "", ""},
        {',', "plain text", "plain text"},
        {',', "a,b", "\"a,b\""},
        {',', "\"say \"\"hi\"", "\"\"\"say \"\"\"\"hi\"\"\""},
        {',', "line\nbreak", "\"line\nbreak\""},
        {',', "cr\r", "\"cr\r\""},
        {',', "\"", "\"\"\"\""},
        {',', " tab\t'single' ", " tab\t'single' "},
        {',', "caf\xc3\xa9 \xff", "caf\xc3\xa9 \xff"},
        {';', "a,b", "a,b"},
        {';', "a;b", "\"a;b\""},
        {'\t', "a\tb", "\"a\tb\""},
        {'\xe9', "x\xe9y", "\"x\xe9y\""},
    };
    for (const auto& c : cases) {
        CsvWriteConfig config;
        config.delimiter = c.delimiter;
        EXPECT_EQ(CsvWriter(config).quote_field(c.text), c.expected) << c.text;
    }
}

TEST(CsvWriterTest, EscapeFormulaFieldLooksAtTheFirstByteOnly) {
    const CsvWriter on(with_escape());
    // The escape triggers are =, +, -, @, tab and CR in first position. A leading space or
    // apostrophe, as in the next list, already keeps the text from matching.
    for (const std::string text : {"=SUM(A1)", "+1", "-5", "@x", "\tx", "\rx", "="}) {
        EXPECT_EQ(on.escape_formula_field(text), "'" + text) << text;
    }
    for (const std::string text : {"", " =1", "a=b", "'=x", "1-2"}) {
        EXPECT_EQ(on.escape_formula_field(text), text) << text;
    }
    EXPECT_EQ(CsvWriter(CsvWriteConfig{}).escape_formula_field("=SUM(A1)"), "=SUM(A1)");
}

TEST(CsvWriterTest, CellToStringRendersEachTypeAndNull) {
    Frame frame;
    frame.add_column(make_column("s", DType::STRING, {std::string("=a,b"), std::string("-5"), CellValue{}}));
    frame.add_column(make_column("i", DType::INT64, {std::int64_t{-5}, std::numeric_limits<std::int64_t>::min(),
                                                     CellValue{}}));
    frame.add_column(make_column("b", DType::BOOL, {true, false, CellValue{}}));
    // A column of this type is filled through push_null alone, with three entries to match the
    // height of the other columns.
    Column nulls("n", DType::NULL_TYPE);
    for (int i = 0; i < 3; ++i) nulls.push_null();
    frame.add_column(nulls);

    const CsvWriter writer(with_escape());
    EXPECT_EQ(writer.cell_to_string(frame, 0, 0), "\"'=a,b\"");  // escaped first, quoted second
    EXPECT_EQ(writer.cell_to_string(frame, 1, 0), "'-5");
    EXPECT_EQ(writer.cell_to_string(frame, 0, 1), "-5");  // numbers are never escaped
    EXPECT_EQ(writer.cell_to_string(frame, 1, 1), "-9223372036854775808");
    EXPECT_EQ(writer.cell_to_string(frame, 0, 2), "true");
    EXPECT_EQ(writer.cell_to_string(frame, 1, 2), "false");
    // In a frame of several columns a null is an empty field whatever the column type. A frame
    // with a single column renders it differently, as a later test shows.
    for (std::uint64_t col = 0; col < 4; ++col) EXPECT_EQ(writer.cell_to_string(frame, 2, col), "");
    // Valid rows are 0 to 2 and valid columns 0 to 3, so both calls go exactly one past the end.
    EXPECT_THROW(writer.cell_to_string(frame, 3, 0), std::out_of_range);
    EXPECT_THROW(writer.cell_to_string(frame, 0, 4), std::out_of_range);
}

TEST(CsvWriterTest, FloatsUseSeventeenSignificantDigits) {
    // Seventeen significant digits are enough to restore any double, at the price of forms like
    // 0.10000000000000001. As with %g, the exponent form starts at 1e17, where the exponent
    // reaches the precision, and below 1e-4. Negative zero keeps its sign.
    const std::vector<std::pair<double, std::string>> cases = {
        {1.0, "1"},
        {1.5, "1.5"},
        {2.5, "2.5"},
        {0.1, "0.10000000000000001"},
        {100.0, "100"},
        {1e20, "1e+20"},
        {1e-5, "1.0000000000000001e-05"},
        {-0.0, "-0"},
        {0.0, "0"},
        {-3.0, "-3"},
        {9007199254740991.0, "9007199254740991"},
        {9007199254740992.0, "9007199254740992"},
        {1e16, "10000000000000000"},
        {1e17, "1e+17"},
        {-123456789.5, "-123456789.5"},
        {123456789012345678.0, "1.2345678901234568e+17"},
        {std::numeric_limits<double>::denorm_min(), "4.9406564584124654e-324"},
        {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
        {std::numeric_limits<double>::infinity(), "inf"},
        {-std::numeric_limits<double>::infinity(), "-inf"},
        {std::numeric_limits<double>::quiet_NaN(), "nan"},
    };
    Column col("f", DType::FLOAT64);
    std::string expected_file = "f\n";
    for (const auto& [value, text] : cases) {
        col.push_back(value);
        expected_file += text + "\n";
    }
    Frame frame;
    frame.add_column(col);
    const CsvWriter writer(CsvWriteConfig{});
    for (std::uint64_t row = 0; row < cases.size(); ++row) {
        EXPECT_EQ(writer.cell_to_string(frame, row, 0), cases[row].second);
    }
    // A float that looks like a delimiter is still written bare.
    CsvWriteConfig dot;
    dot.delimiter = '.';
    EXPECT_EQ(CsvWriter(dot).cell_to_string(frame, 1, 0), "1.5");
    EXPECT_EQ(write_to_string(writer, frame), expected_file);
}

TEST(CsvWriterTest, FloatsMatchPrintfOnRandomValues) {
    // Random bit patterns plus whole numbers around the integer shortcut's limits.
    std::mt19937_64 rng(11);
    Column col("f", DType::FLOAT64);
    std::string expected = "f\n";
    char buf[64];
    for (int k = 0; k < 50000; ++k) {
        double v = 0;
        switch (k % 3) {
            case 0: {
                const std::uint64_t bits = rng();
                std::memcpy(&v, &bits, sizeof v);
                // A NaN with its sign bit set can print as "-nan" in printf, so NaNs are replaced
                // and left to the fixed cases.
                if (std::isnan(v)) v = 0.25;
                break;
            }
            // The random shift of 0 to 63 spreads the whole numbers over all bit lengths. Without
            // a shift the top bit may be set, which makes the value negative.
            case 1: v = static_cast<double>(static_cast<std::int64_t>(rng() >> (rng() % 64))); break;
            // Multiples of 2^40 to 2^59, negated, reach past 1e17 into the exponent form. A zero
            // factor gives -0.0, which must print as "-0".
            default: v = -std::ldexp(static_cast<double>(rng() % 4096), 40 + static_cast<int>(rng() % 20)); break;
        }
        col.push_back(v);
        std::snprintf(buf, sizeof buf, "%.17g", v);
        expected += std::string(buf) + "\n";
    }
    Frame frame;
    frame.add_column(col);
    EXPECT_EQ(write_to_string(CsvWriter(CsvWriteConfig{}), frame), expected);
}

namespace {

// Writes the values as one float column and compares every line with
// snprintf's "%.17g"; reports the first few values that differ.
void expect_floats_match_printf(const std::vector<double>& values, const std::string& label) {
    Column col("f", DType::FLOAT64);
    col.reserve(values.size());
    for (double v : values) col.push_back(v);
    Frame frame;
    frame.add_column(col);
    const std::string written = write_to_string(CsvWriter(CsvWriteConfig{}), frame);
    // Skips the header line, so pos is at the first value.
    std::size_t pos = written.find('\n') + 1;
    int mismatches = 0;
    char buf[64];
    for (double v : values) {
        const std::size_t end = written.find('\n', pos);
        // A fatal assertion leaves only the function it stands in, which must return void, so a
        // missing line ends this comparison but not the calling test.
        ASSERT_NE(end, std::string::npos) << label;
        std::snprintf(buf, sizeof buf, "%.17g", v);
        const std::string_view got(written.data() + pos, end - pos);
        if (got != buf && ++mismatches <= 5) {
            // The buffer is shared: the %.17g text needs at most 24 characters and a NUL, so it
            // fits in the first 32 bytes, and the exact hex form goes into the second half.
            std::snprintf(buf + 32, 32, "%a", v);
            ADD_FAILURE() << label << ": " << (buf + 32) << " written as " << got << ", printf gives " << buf;
        }
        pos = end + 1;
    }
    EXPECT_EQ(mismatches, 0) << label;
    // Having consumed one line per value, pos must be at the end of the file; anything beyond it
    // would be surplus output.
    EXPECT_EQ(pos, written.size()) << label;
}

}  // namespace

TEST(CsvWriterTest, FloatsMatchPrintfAcrossEveryRange) {
#if defined(__SANITIZE_ADDRESS__)
    // Instrumented code runs much slower, so far fewer values are tried per case.
    const int per_case = 40000;
#else
    const int per_case = 600000;
#endif
    std::mt19937_64 rng(2024);
    std::uniform_real_distribution<double> unit(1.0, 10.0);
    std::vector<double> values;
    values.reserve(static_cast<std::size_t>(per_case));
    // Refills the shared vector and checks it as one file. All cases draw from the same generator,
    // so adding, removing or reordering a case changes the values of those after it.
    const auto run = [&](const std::string& label, const std::function<double()>& make) {
        values.clear();
        for (int i = 0; i < per_case; ++i) values.push_back(make());
        expect_floats_match_printf(values, label);
    };
    run("random bit patterns", [&] {
        const std::uint64_t bits = rng();
        double v;
        std::memcpy(&v, &bits, sizeof v);
        return std::isnan(v) ? 1.25 : v;
    });
    run("subnormals", [&] {
        // Keeps 52 random fraction bits and a random sign and leaves the exponent field zero. That
        // yields subnormals or a signed zero but never a NaN, so no replacement is needed.
        const std::uint64_t bits = (rng() & ((std::uint64_t{1} << 52) - 1)) | (rng() & (std::uint64_t{1} << 63));
        double v;
        std::memcpy(&v, &bits, sizeof v);
        return v;
    });
    // Full-precision values in every decade the fast path covers and beyond.
    run("each decade", [&] { return (rng() % 2 ? -1 : 1) * unit(rng) * std::pow(10.0, static_cast<int>(rng() % 46) - 25); });
    // Few significant digits, as prices and measurements have: here the
    // shortest form and the 17-digit form often differ.
    run("short decimals", [&] {
        // Up to eight digits divided by 10^0 to 10^11, for example 12345678 / 10^4 = 1234.5678.
        const double whole = static_cast<double>(rng() % 100000000);
        return whole / std::pow(10.0, static_cast<int>(rng() % 12));
    });
    // Around 2^53 and the fractions just below it.
    run("near 2^53", [&] {
        // The base runs from 2^50 to 2^54 and the offset from -500 to 500 in quarters. Doubles are
        // 0.25 apart just above 2^50 but 4 apart above 2^54, so there the sum is rounded to a
        // neighbour.
        const double base = std::ldexp(1.0, 50 + static_cast<int>(rng() % 5));
        return base + static_cast<double>(static_cast<std::int64_t>(rng() % 4001) - 2000) * 0.25;
    });
    // Exact binary fractions with an 18th significant digit of exactly 5:
    // the 17-digit rounding is a tie, resolved to even.
    run("ties", [&] {
        const int frac_bits = 1 + static_cast<int>(rng() % 12);
        const double scale = std::ldexp(1.0, -frac_bits);
        const double whole = static_cast<double>(rng() % (std::uint64_t{1} << (52 - frac_bits)));
        // The sum is a whole number small enough to be exact, and scaling by a power of two is
        // exact too. An odd numerator over 2^n has n decimals, the last being 5: with 4 bits, a
        // 14-digit integer part gives the 18 digits of a tie.
        return (whole + static_cast<double>(rng() % 2 == 0 ? 1 : rng() % (std::uint64_t{1} << frac_bits))) * scale;
    });
    // The first two are ties at the 18th digit: ...345.125 goes down to .12 and ...345.375 up to
    // .38, both even. Other values sit on either side of powers of ten, where the digit count or
    // the notation changes.
    expect_floats_match_printf({123456789012345.125, 123456789012345.375, 1e-11, 9.9999999999999994e-12, 1e-4, 9.9999999999999991e-5,
                                1e16 - 2, 1e17 - 16, 0.3, 2.0 / 3.0, 5e-324, -1.5e-7},
                               "chosen values");
}

TEST(CsvWriterTest, WritesHeaderAndRowsWithNullsAsEmptyFields) {
    Frame frame;
    frame.add_column(make_column("a", DType::INT64, {std::int64_t{1}, CellValue{}}));
    frame.add_column(make_column("b", DType::STRING, {std::string("x"), std::string("y")}));
    EXPECT_EQ(write_to_string(CsvWriter(CsvWriteConfig{}), frame), "a,b\n1,x\n,y\n");

    Frame texts;
    texts.add_column(make_column("t", DType::STRING, {std::string(""), CellValue{}, std::string("\"say \"hi\"\"")}));
    // Alone on a line an empty field is "", or the reader would skip the line.
    EXPECT_EQ(write_to_string(CsvWriter(CsvWriteConfig{}), texts), "t\n\"\"\n\"\"\n\"\"\"say \"\"hi\"\"\"\"\"\n");
    // The frame has a single column, so cell_to_string applies the same rule as write and returns
    // a quoted empty field for the null.
    EXPECT_EQ(CsvWriter(CsvWriteConfig{}).cell_to_string(texts, 1, 0), "\"\"");
}

TEST(CsvWriterTest, EscapesTextCellsAndHeadersButNotNumbers) {
    Frame frame;
    frame.add_column(make_column("=x", DType::STRING, {std::string("=SUM(A1)"), std::string("-5"), std::string("=a,b")}));
    frame.add_column(make_column("a,b", DType::INT64, {std::int64_t{-5}, std::int64_t{0}, std::int64_t{7}}));
    // Header names go through the same escaping and quoting as text cells. The text "-5" gains an
    // apostrophe while the integer -5 beside it stays bare.
    EXPECT_EQ(write_to_string(CsvWriter(with_escape()), frame),
              "'=x,\"a,b\"\n'=SUM(A1),-5\n'-5,0\n\"'=a,b\",7\n");

    // An apostrophe delimiter makes the added prefix itself force quoting.
    CsvWriteConfig apostrophe = with_escape();
    apostrophe.delimiter = '\'';
    apostrophe.write_header = false;
    EXPECT_EQ(write_to_string(CsvWriter(apostrophe), frame), "\"'=SUM(A1)\"'-5\n\"'-5\"'0\n\"'=a,b\"'7\n");
}

TEST(CsvWriterTest, LineTerminatorIsWrittenByteForByte) {
    Frame frame;
    frame.add_column(make_column("a", DType::BOOL, {true, CellValue{}}));
    frame.add_column(make_column("b", DType::INT64, {std::int64_t{2}, std::int64_t{3}}));
    // The terminator follows the header and every row, including the last. An empty one runs the
    // lines together, and one with a NUL needs explicit lengths: 5 + 8 + 4 = 17 bytes for the
    // three lines.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"\r\n", "a,b\r\ntrue,2\r\n,3\r\n"},
        {"", "a,btrue,2,3"},
        {"<EOL>", "a,b<EOL>true,2<EOL>,3<EOL>"},
        {std::string("\0\n", 2), std::string("a,b\0\ntrue,2\0\n,3\0\n", 17)},
    };
    for (const auto& [terminator, expected] : cases) {
        CsvWriteConfig config;
        config.line_terminator = terminator;
        EXPECT_EQ(write_to_string(CsvWriter(config), frame), expected);
    }
}

TEST(CsvWriterTest, FramesWithoutRowsOrColumns) {
    CsvWriteConfig no_header;
    no_header.write_header = false;
    Frame empty_rows;
    empty_rows.add_column(Column("a", DType::INT64));
    // Without rows only the header can produce output, so switching it off leaves an empty file.
    EXPECT_EQ(write_to_string(CsvWriter(no_header), empty_rows), "");
    EXPECT_EQ(write_to_string(CsvWriter(CsvWriteConfig{}), empty_rows), "a\n");

    CsvWriteConfig crlf;
    crlf.line_terminator = "\r\n";
    // No columns, no lines: a lone terminator would not read back.
    EXPECT_EQ(write_to_string(CsvWriter(crlf), Frame(2)), "");
    EXPECT_EQ(write_to_string(CsvWriter(CsvWriteConfig{}), Frame()), "");
}

TEST(CsvWriterTest, WriteMatchesCellByCellRenderingOnLargeFrames) {
    // Several MiB of output with fields crossing buffer boundaries and one text
    // far larger than any buffer.
    std::mt19937_64 rng(7);
    const std::vector<std::string> texts = {"plain", "", "a,b", "q\"uo\"te", "line\nbreak", "=1+2", "-x",
                                            "caf\xc3\xa9", " lead", std::string(300, '"')};
    const std::uint64_t rows = 150000;
    Column s("s", DType::STRING), i("i", DType::INT64), f("f", DType::FLOAT64), b("b", DType::BOOL);
    Column n("n", DType::NULL_TYPE);
    for (std::uint64_t r = 0; r < rows; ++r) {
        const bool null = rng() % 20 == 0;
        if (null) {
            s.push_null();
            i.push_null();
            f.push_null();
            b.push_null();
        } else {
            // When row 77777 is not null it gets 3 MiB of x with the comma as its very last byte,
            // so the need for quotes shows only after the entire text has been scanned.
            s.push_back(r == 77777 ? std::string(3u << 20, 'x') + "," : texts[rng() % texts.size()]);
            i.push_back(static_cast<std::int64_t>(rng()));
            f.push_back(std::ldexp(static_cast<double>(rng() % 1000000) - 500000.0, static_cast<int>(rng() % 80) - 40));
            b.push_back(rng() % 2 == 0);
        }
        // This column is null in every row, so each line ends with a comma and an empty field.
        n.push_null();
    }
    Frame frame;
    for (Column* c : {&s, &i, &f, &b, &n}) frame.add_column(*c);

    for (const CsvWriteConfig& config : {CsvWriteConfig{}, with_escape()}) {
        const CsvWriter writer(config);
        std::string expected = "s,i,f,b,n\n";
        for (std::uint64_t r = 0; r < rows; ++r) {
            for (std::uint64_t c = 0; c < frame.num_cols(); ++c) {
                if (c != 0) expected += ',';
                expected += writer.cell_to_string(frame, r, c);
            }
            expected += '\n';
        }
        const std::string written = write_to_string(writer, frame);
        // Sizes are compared first and the contents through a plain bool, so a mismatch does not
        // dump megabytes into the test log.
        ASSERT_EQ(written.size(), expected.size());
        EXPECT_TRUE(written == expected);
    }
}

TEST(CsvWriterTest, OpenFailuresCreateNothing) {
    TempDir dir("velmor_csv_writer_");
    Frame frame;
    frame.add_column(make_column("a", DType::INT64, {std::int64_t{1}}));
    const CsvWriter writer(CsvWriteConfig{});

    const std::string missing = dir.file("no_such_dir") + "/out.csv";
    expect_error<std::runtime_error>([&] { writer.write(frame, missing); },
                                     "Could not open file for writing: " + missing);
    // The missing parent directory must not be created as a side effect of the failed open.
    EXPECT_FALSE(fs::exists(dir.file("no_such_dir")));

    expect_error<std::runtime_error>([&] { writer.write(frame, dir.path().string()); },
                                     "Could not open file for writing: " + dir.path().string());
    // A failed write to a directory path must not leave any helper file inside it either.
    EXPECT_TRUE(fs::is_empty(dir.path()));
}

TEST(CsvWriterTest, WriteFailureIsReported) {
    // On Linux this device accepts an open but fails each write with "no space left". Systems
    // without it skip the test.
    if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    const CsvWriter writer(CsvWriteConfig{});
    Frame small;
    small.add_column(make_column("a", DType::INT64, {std::int64_t{1}}));
    // One short row stays in the buffer, so the error appears only when the remaining data is
    // flushed at the end.
    expect_error<std::runtime_error>([&] { writer.write(small, "/dev/full"); }, "Failed to write CSV file: /dev/full");
    // Larger than the writer's buffer, so the failure comes from a write before the final flush.
    Column big("t", DType::STRING);
    for (int r = 0; r < 100000; ++r) big.push_back(std::string("some text of moderate length"));
    Frame large;
    large.add_column(big);
    expect_error<std::runtime_error>([&] { writer.write(large, "/dev/full"); }, "Failed to write CSV file: /dev/full");
}

TEST(CsvWriterTest, InconsistentColumnErrorLeavesTheOldFile) {
    Frame frame;
    frame.add_column(make_column("a", DType::INT64, {std::int64_t{1}, std::int64_t{2}}));
    // The null is in row 0 and the mismatched text in row 1, so reading cell (0, 1) succeeds while
    // writing the whole frame has to fail.
    frame.add_column(make_column("b", DType::STRING, {CellValue{}, std::string("x")}));
    frame.column_mut(1).set_dtype(DType::INT64);  // storage no longer matches the type

    TempDir dir("velmor_csv_writer_");
    const std::string path = dir.file("old.csv");
    // The temporary stream is destroyed at the end of the statement, which flushes and closes the
    // file before the writer touches the path.
    std::ofstream(path, std::ios::binary) << "old";
    const CsvWriter writer(CsvWriteConfig{});
    EXPECT_EQ(writer.cell_to_string(frame, 0, 1), "");  // a null cell is never read
    expect_error<std::logic_error>([&] { writer.write(frame, path); },
                                   "Column type inconsistency: dtype does not match data variant");
    EXPECT_EQ(read_file(path), "old");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);  // no leftovers
}

TEST(CsvWriterTest, WriterKeepsItsOwnCopyOfTheConfig) {
    CsvWriteConfig config;
    const CsvWriter writer(config);
    // Changed after the writer was built. A writer that held a reference would now use ';' and
    // drop the header.
    config.delimiter = ';';
    config.write_header = false;
    Frame frame;
    frame.add_column(make_column("a", DType::INT64, {std::int64_t{1}}));
    frame.add_column(make_column("b", DType::INT64, {std::int64_t{2}}));
    EXPECT_EQ(write_to_string(writer, frame), "a,b\n1,2\n");
}
