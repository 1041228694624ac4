/*
 * Checks how RecordReader cuts a character stream into raw CSV records, joining physical lines
 * while a quoted section is open, and how it counts lines and reports broken input. Fixed cases
 * push strings through read_all or error_of and compare record text, line totals or messages. For
 * random input, the expected records come from a slow byte-by-byte model, reference_read, which
 * asks reference_complete after each line whether the record may end. The last test covers BOM
 * removal and inputs that cannot be opened.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "test_support.hpp"
#include "csv/record_reader.hpp"

using namespace velmor;
using namespace velmor::testing;

namespace {

// Record text stays raw: quotes and inner line breaks are kept, the final terminator is not. lines
// counts physical lines, so one record with a quoted break adds 2.
struct Records {
    std::vector<std::string> records;
    std::uint64_t lines = 0;
};

// Every read call gets the same counter, which therefore ends as the total for the whole input. If
// read throws, the records collected so far are lost with the exception.
Records read_all(const std::string& input, char delimiter = ',') {
    std::istringstream in(input);
    RecordReader reader(in, delimiter);
    Records out;
    std::string rec;
    while (reader.read(rec, out.lines)) out.records.push_back(rec);
    return out;
}

std::string error_of(const std::string& input) {
    return error_message<std::runtime_error>([&] { read_all(input); });
}

// Straightforward form of the record rules: byte by byte, the completeness
// check re-scanning the whole record after every line.
bool reference_complete(const std::string& rec, char delim) {
    bool quoted = false;
    // True only while nothing but CRs has been seen in the current field. A quote opens a section
    // only then, so the one in ab"c is plain text.
    bool start = true;
    for (std::size_t i = 0; i < rec.size(); ++i) {
        const char c = rec[i];
        if (!quoted) {
            if (c == delim) {
                start = true;
            } else if (c == '\r') {
            } else if (c == '"' && start) {
                quoted = true;
            } else {
                start = false;
            }
        } else if (c == '"') {
            // A doubled quote is a literal quote and both bytes are skipped, so the section stays
            // open even when the pair ends a line.
            if (i + 1 < rec.size() && rec[i + 1] == '"') {
                ++i;
            } else {
                quoted = false;
                // Text may follow a closing quote, and a later quote in that field is then
                // literal: "a"b" is complete.
                start = false;
            }
        }
    }
    return !quoted;
}

Records reference_read(const std::string& input, char delim, bool& unterminated) {
    Records out;
    unterminated = false;
    std::size_t i = 0;
    while (i < input.size()) {
        std::string rec;
        bool first = true;
        std::string pending;
        for (;;) {
            std::string line;
            std::string term = "\n";
            while (i < input.size() && input[i] != '\n' && input[i] != '\r') line += input[i++];
            if (i < input.size()) {
                if (input[i] == '\r' && i + 1 < input.size() && input[i + 1] == '\n') {
                    term = "\r\n";
                    i += 2;
                } else {
                    term = std::string(1, input[i]);
                    ++i;
                }
            } else if (line.empty() && !first) {
                // Input ended right after the terminator of an open record. For "abc plus LF, the
                // first pass leaves the quote open and the second finds no bytes, so no extra line
                // is counted.
                unterminated = true;
                return out;
            }
            ++out.lines;
            // The previous terminator is added only once the record is known to continue, in its
            // original form, so CRLF inside quotes survives and the last terminator is dropped.
            if (!first) rec += pending;
            rec += line;
            pending = term;
            first = false;
            if (reference_complete(rec, delim)) break;
            if (i >= input.size()) {
                unterminated = true;
                return out;
            }
        }
        out.records.push_back(rec);
    }
    return out;
}

}  // namespace

TEST(RecordReader, SplitsLinesAndJoinsQuotedLineBreaks) {
    struct Case {
        std::string input;
        std::vector<std::string> records;
        std::uint64_t lines;
    };
    const Case cases[] = {
        {"", {}, 0},
        {"a\nb\r\nc\rd", {"a", "b", "c", "d"}, 4},
        {"a\n\n", {"a", ""}, 2},
        {"\n", {""}, 1},
        {"\"x\ny\",z\n", {"\"x\ny\",z"}, 2},
        {"\"x\r\ny\",z\r\n", {"\"x\r\ny\",z"}, 2},
        {"\"x\ry\"\r", {"\"x\ry\""}, 2},
        {"ab\"c\nd", {"ab\"c", "d"}, 2},
        {" \"a\nb", {" \"a", "b"}, 2},
        {"a,\"b\"\"\nc\"\n", {"a,\"b\"\"\nc\""}, 2},
        {"\"a\"\"\"\nb", {"\"a\"\"\"", "b"}, 2},
        {"\"a\"b\"\nc", {"\"a\"b\"", "c"}, 2},
        {"x\xEF\xBB\xBF", {"x\xEF\xBB\xBF"}, 1},
    };
    for (const auto& c : cases) {
        const Records got = read_all(c.input);
        EXPECT_EQ(got.records, c.records) << c.input;
        EXPECT_EQ(got.lines, c.lines) << c.input;
    }
}

TEST(RecordReader, DelimiterDecidesWhereAQuoteOpensAField) {
    EXPECT_EQ(read_all("a;\"b\nc\"", ';').records, std::vector<std::string>{"a;\"b\nc\""});
    // With ';' as delimiter the comma is ordinary text, so the quote comes mid-field and cannot
    // join the two lines.
    EXPECT_EQ(read_all("a,\"b\nc", ';').records, (std::vector<std::string>{"a,\"b", "c"}));
    // A quote as delimiter: quotes split fields and never open a section.
    EXPECT_EQ(read_all("a\"b\nc", '"').records, (std::vector<std::string>{"a\"b", "c"}));
}

TEST(RecordReader, ErrorsCarryTheStartLine) {
    EXPECT_EQ(error_of("\"abc\n"), "Unterminated quoted field starting at line 1");
    // The message names the line where the record begins, 10 after nine one-digit lines, not the
    // line where input ran out.
    EXPECT_EQ(error_of("1\n2\n3\n4\n5\n6\n7\n8\n9\n\"abc\ndef\n"), "Unterminated quoted field starting at line 10");
    EXPECT_EQ(error_of("a,\"b\"\""), "Unterminated quoted field starting at line 1");
    const std::string nul = "CSV input contains NUL bytes and appears to be binary or corrupted";
    // The explicit length keeps the bytes after the NUL, where construction from a plain literal
    // would stop.
    EXPECT_EQ(error_of(std::string("a\nb\0c\n", 6)), nul);
    EXPECT_EQ(error_of(std::string("\"a\0\"\n", 5)), nul);
}

TEST(RecordReader, StaysPutAfterFailures) {
    std::istringstream in(std::string("a\n\0b\n", 5));
    RecordReader reader(in, ',');
    std::string rec;
    std::uint64_t line = 0;
    ASSERT_TRUE(reader.read(rec, line));
    // The NUL error repeats on each further call, while the unterminated record below throws once
    // and then reads as end of input.
    EXPECT_THROW(reader.read(rec, line), std::runtime_error);
    EXPECT_THROW(reader.read(rec, line), std::runtime_error);

    std::istringstream in2("\"open\n");
    RecordReader reader2(in2, ',');
    EXPECT_THROW(reader2.read(rec, line), std::runtime_error);
    EXPECT_FALSE(reader2.read(rec, line));
    EXPECT_FALSE(reader2.read(rec, line));
}

TEST(RecordReader, TerminatorsSplitAcrossBlocks) {
    for (std::size_t shift = 0; shift < 3; ++shift) {
        // CR as the last byte of the first block, LF the first of the next.
        std::string input(InputBlocks::kReadSize - 1 - shift, 'x');
        input += "\r\ny\r";
        input += std::string(shift, 'z');
        input += "\nw";
        const Records got = read_all(input);
        // With shift 0 no z separates the second CR from the LF, so they form one terminator and
        // leave x, y and w. Otherwise the z run is a record of its own.
        ASSERT_EQ(got.records.size(), shift == 0 ? 3u : 4u);
        EXPECT_EQ(got.records[0].size(), InputBlocks::kReadSize - 1 - shift);
        EXPECT_EQ(got.records[1], "y");
    }
    // A record spanning many blocks, quoted and unquoted.
    const std::string long_field(5 * InputBlocks::kReadSize + 7, 'q');
    const Records got = read_all(long_field + "\n\"" + long_field + "\n" + long_field + "\"\nend");
    ASSERT_EQ(got.records.size(), 3u);
    EXPECT_EQ(got.records[0], long_field);
    EXPECT_EQ(got.records[1], "\"" + long_field + "\n" + long_field + "\"");
    EXPECT_EQ(got.lines, 4u);
}

TEST(RecordReader, QuotedFieldOfManyLinesCompletes) {
    std::string input = "\"";
    const std::size_t n = 200000;
    // Re-scanning the record after each line would touch about 10^11 bytes here, so completeness
    // has to be tracked incrementally for this to finish quickly.
    for (std::size_t i = 0; i < n; ++i) input += "line\n";
    input += "end\",tail\nnext\n";
    const Records got = read_all(input);
    ASSERT_EQ(got.records.size(), 2u);
    // The 6 bytes left out are the LF ending the first record and "next" with its own LF.
    EXPECT_EQ(got.records[0].size(), input.size() - 6);
    EXPECT_EQ(got.records[1], "next");
    EXPECT_EQ(got.lines, n + 2);
}

TEST(RecordReader, MatchesTheLineByLineRulesOnRandomInput) {
    std::mt19937 rng(12345);
    const char alphabet[] = {'a', ',', '"', '"', '\r', '\n', ' ', ';'};
    for (int round = 0; round < 3000; ++round) {
        std::string input;
        const int len = static_cast<int>(rng() % 24);
        for (int i = 0; i < len; ++i) input += alphabet[rng() % sizeof(alphabet)];
        for (char delim : {',', ';'}) {
            bool unterminated = false;
            const Records want = reference_read(input, delim, unterminated);
            std::istringstream in(input);
            RecordReader reader(in, delim);
            // Declared outside the try block so that records read before a throw can still be
            // compared with the model's.
            Records got;
            std::string rec;
            bool threw = false;
            try {
                while (reader.read(rec, got.lines)) got.records.push_back(rec);
            } catch (const std::runtime_error&) {
                threw = true;
            }
            EXPECT_EQ(threw, unterminated) << input;
            EXPECT_EQ(got.records, want.records) << input;
        }
    }
}

TEST(RecordReader, StripBomAndOpenInput) {
    // The literal is split because a hex escape takes in every hex digit that follows, and 'a' is
    // one.
    EXPECT_EQ(strip_utf8_bom("\xEF\xBB\xBF" "a,b"), "a,b");
    EXPECT_EQ(strip_utf8_bom("\xEF\xBB"), "\xEF\xBB");
    EXPECT_EQ(strip_utf8_bom("\xEF\xBB\xBF\xEF\xBB\xBF"), "\xEF\xBB\xBF");

    InputFile missing;
    expect_error<std::runtime_error>([&] { open_csv_input(missing, "/nonexistent/x.csv"); },
                                     "Cannot open file: /nonexistent/x.csv");
    const std::string dir = std::filesystem::temp_directory_path().string();
    InputFile as_dir;
    expect_error<std::runtime_error>([&] { open_csv_input(as_dir, dir); }, "Cannot open file: " + dir);
}
