/*
 * Runs CSV text through CsvReader and compares each outcome with expected text. A table case is
 * written to a temporary file and read with its own config and bad-row policy. The frame and the
 * bad rows are then flattened to strings, so one comparison covers names, types, values and nulls.
 * A std::runtime_error takes the same route through its message. The schema scan has its own table
 * and flattening, and separate tests cover paths that cannot be opened and input with a very large
 * field and many rows.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "test_support.hpp"
#include "velmor/csv/csv_chunk_reader.hpp"
#include "velmor/csv/csv_reader.hpp"

using namespace velmor;
using namespace velmor::testing;

namespace {

// Owns one file on disk: the constructor writes it and the destructor deletes it by path, so the
// object must stay in scope for as long as the path is read.
class TempFile {
public:
    explicit TempFile(const std::string& content) {
        // The process id in the name keeps test processes that run at the same time apart, and the
        // counter keeps files of one process apart.
        static int counter = 0;
        path_ = (std::filesystem::temp_directory_path() /
                 ("velmor_csv_reader_test_" + std::to_string(::getpid()) + "_" + std::to_string(counter++) + ".csv"))
                    .string();
        // Binary mode keeps CR and LF bytes exactly as the case spells them. The stream is flushed
        // and closed when the constructor ends, so the content is complete before path() can be
        // used.
        std::ofstream out(path_, std::ios::binary);
        out << content;
    }
    ~TempFile() { std::filesystem::remove(path_); }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// Turns one cell into text. The null check comes first, so the switch handles only cells with a
// value. A string cell holding the word null would print the same as a null cell.
std::string cell_text(const Column& c, std::uint64_t row) {
    if (c.is_null(row)) return "null";
    const CellValue v = c.at(row);
    // The case numbers are positions in the CellValue variant. If its alternatives are reordered,
    // std::get throws std::bad_variant_access here, so both must change together.
    switch (v.index()) {
        case 1: return std::get<std::string>(v);
        case 2: return std::to_string(std::get<std::int64_t>(v));
        case 3: {
            char buf[64];
            // %g prints up to six significant digits and drops trailing zeros: 2.5 prints as 2.5,
            // but 2.0 prints as 2. This is why a float64 column is expected as [1.5|2].
            std::snprintf(buf, sizeof buf, "%g", std::get<double>(v));
            return buf;
        }
        case 4: return std::get<bool>(v) ? "true" : "false";
        default: return "?";
    }
}

// "name:type=[a|b]" per column, joined by spaces.
std::string dump(const Frame& f) {
    std::string out;
    for (const auto& c : f.columns()) {
        // The text is empty only before the first column, so this puts a space between columns and
        // none in front. A frame without columns gives an empty string, which several cases
        // expect.
        if (!out.empty()) out += ' ';
        out += c.name() + ":" + std::string(dtype_name(c.dtype())) + "=[";
        for (std::uint64_t r = 0; r < c.size(); ++r) {
            // The separator depends on the row index, not on the text so far, so empty strings
            // stay visible: [|null] is an empty string followed by a null.
            if (r != 0) out += "|";
            out += cell_text(c, r);
        }
        out += "]";
    }
    return out;
}

// Writes {row,expected,actual} for each bad row: {3,2,1} means that row 3 should have 2 fields and
// has 1.
std::string dump_bad(const std::vector<BadRow>& rows) {
    std::string out;
    for (const auto& b : rows)
        out += "{" + std::to_string(b.row) + "," + std::to_string(b.expected) + "," + std::to_string(b.actual) + "}";
    return out;
}

// One table row. The cases are filled by position, so the order of these fields matters. The last
// two have defaults and can be left out when no bad row and no error is expected.
struct ReadCase {
    std::string name;
    std::string content;
    // A null function leaves the config at its defaults.
    std::function<void(CsvConfig&)> configure;
    std::string policy;
    std::string frame;  // or the error message when error is true
    // Not compared when error is true, but it must still be written as "" there so that the flag
    // after it can be reached.
    std::string bad = "";
    bool error = false;
};

// Reads each case and checks either the result or the exception. Failures are reported with the
// case name and don't stop the loop. An exception that isn't a std::runtime_error leaves the loop,
// so later cases don't run.
void run_read_cases(const std::vector<ReadCase>& cases) {
    for (const auto& c : cases) {
        TempFile file(c.content);
        CsvConfig config;
        if (c.configure) c.configure(config);
        const CsvReader reader(config);
        try {
            auto [frame, bad] = reader.read(file.path(), c.policy);
            // Reached only when read returned normally, so a case that should have thrown fails
            // here.
            EXPECT_FALSE(c.error) << c.name << ": expected error " << c.frame;
            EXPECT_EQ(dump(frame), c.frame) << c.name;
            EXPECT_EQ(dump_bad(bad), c.bad) << c.name;
        } catch (const std::runtime_error& e) {
            // The message is added so that an unexpected error explains itself. For an expected
            // error the frame field holds the full message, which must match exactly.
            EXPECT_TRUE(c.error) << c.name << ": " << e.what();
            EXPECT_EQ(std::string(e.what()), c.frame) << c.name;
        }
    }
}

}  // namespace

// Without a hint the values decide the type. A column with 1 and true becomes string, 007 also
// keeps its column as string, and a column with no values at all is string. In an int64 column
// 1.2.3 becomes null instead of changing the type.
TEST(CsvReaderRead, TypesValuesAndShapes) {
    // Some cases differ only in detail. A BOM is dropped before a header, but without a header it
    // stays in the first value and makes that column string. With null_values set to NA, the text
    // na is null too, while an empty field in a string column is an empty string and no longer
    // null.
    run_read_cases({
        {"empty file", "", nullptr, "error", ""},
        {"header only", "a,b\n", nullptr, "error", "a:string=[] b:string=[]"},
        {"header only, no newline", "a,b", nullptr, "error", "a:string=[] b:string=[]"},
        {"mixed numbers", "a,b,c\n1,2.5,x\n3,,\"y,z\"\n", nullptr, "error",
         "a:int64=[1|3] b:float64=[2.5|null] c:string=[x|y,z]"},
        {"int and bool is text", "a\n1\ntrue\n", nullptr, "error", "a:string=[1|true]"},
        {"ambiguous number nulls", "a\n1\n1.2.3\n", nullptr, "error", "a:int64=[1|null]"},
        {"all null column", "a,b\n,1\n,2\n", nullptr, "error", "a:string=[null|null] b:int64=[1|2]"},
        {"leading zeros", "a\n007\n8\n", nullptr, "error", "a:string=[007|8]"},
        {"bools", "a\nTRUE\n false\n\n", nullptr, "error", "a:bool=[true|false]"},
        {"headerless", "1,x\n2,y\n", [](CsvConfig& c) { c.has_header = false; }, "error",
         "col_0:int64=[1|2] col_1:string=[x|y]"},
        {"bom before header", "\xEF\xBB\xBF" "a\n1\n", nullptr, "error", "a:int64=[1]"},
        {"bom stays without header", "\xEF\xBB\xBF" "1\n2\n", [](CsvConfig& c) { c.has_header = false; }, "error",
         "col_0:string=[\xEF\xBB\xBF" "1|2]"},
        {"crlf and multi-line field", "a,b\r\n\"x\r\ny\",1\r\n", nullptr, "error", "a:string=[x\r\ny] b:int64=[1]"},
        {"usecols order and repeat", "a,b,c\n1,2,3\n", [](CsvConfig& c) { c.usecols = std::vector<std::string>{"c", "a", "c"}; },
         "error", "c:int64=[3] a:int64=[1] c:int64=[3]"},
        {"usecols empty", "a,b\n1,2\n", [](CsvConfig& c) { c.usecols = std::vector<std::string>{}; }, "error", ""},
        {"unknown hint is string", "a,b\n1,2\n",
         [](CsvConfig& c) { c.dtype = std::unordered_map<std::string, std::string>{{"a", "Int64"}}; }, "error",
         "a:string=[1] b:int64=[2]"},
        {"forced float", "a,b\n1,x\n,y\n",
         [](CsvConfig& c) { c.dtype = std::unordered_map<std::string, std::string>{{"a", "float64"}}; }, "error",
         "a:float64=[1|null] b:string=[x|y]"},
        {"null values", "a,b\nNA,\n1,na\n", [](CsvConfig& c) { c.null_values = std::vector<std::string>{"NA"}; },
         "error", "a:int64=[null|1] b:string=[|null]"},
        {"thousands", "a\n\"1,234\"\n5\n", [](CsvConfig& c) { c.thousands_separator = ','; }, "error",
         "a:int64=[1234|5]"},
        {"semicolon and decimal comma", "a;b\n1,5;x\n2;y\n",
         [](CsvConfig& c) {
             // With fields split at the semicolon, the comma is free to be the decimal mark: the
             // row 1,5;x gives 1.5 and x.
             c.delimiter = ';';
             c.decimal_separator = ',';
         },
         "error", "a:float64=[1.5|2] b:string=[x|y]"},
        {"replace decoding", "a\nx\xFFy\n", [](CsvConfig& c) { c.encoding_errors = "replace"; }, "error",
         "a:string=[x\xEF\xBF\xBDy]"},
        {"ignore decoding", "a,b\nx\xFFy,\xFF\n", [](CsvConfig& c) { c.encoding_errors = "ignore"; }, "error",
         "a:string=[xy] b:string=[null]"},
        {"trim headers off", " a ,b\n1,2\n", [](CsvConfig& c) { c.trim_headers = false; }, "error",
         " a :int64=[1] b:int64=[2]"},
    });
}

// Row numbers count records, not lines, and include the header, blank records and skipped ones. In
// the skip rows case the junk line is 1, the quoted two-line record 2, the header 3 and the good
// row 4, so the short row is reported as 5.
TEST(CsvReaderRead, RowLengthPoliciesAndCounting) {
    // Record 2 fits, record 3 is one field short and record 4 is one field too long.
    const std::string ragged = "a,b\n1,2\n3\n4,5,6\n";
    // Lenient mode fills a short row with nulls, but a row that is too long is still bad.
    auto lenient = [](CsvConfig& c) { c.mode = "lenient"; };
    // Only the exact policy "error" throws; "Error" collects bad rows as "skip" does. The nrows
    // limit counts bad rows as well: with 2, the rows 1,2 and 3 use it up and 4,5 is not returned.
    run_read_cases({
        {"strict skip", ragged, nullptr, "skip", "a:int64=[1] b:int64=[2]", "{3,2,1}{4,2,3}"},
        {"strict warn", ragged, nullptr, "warn", "a:int64=[1] b:int64=[2]", "{3,2,1}{4,2,3}"},
        {"other policy", ragged, nullptr, "Error", "a:int64=[1] b:int64=[2]", "{3,2,1}{4,2,3}"},
        {"strict error", ragged, nullptr, "error", "CSV row 3 has 1 fields; expected 2", "", true},
        {"lenient pads", ragged, lenient, "skip", "a:int64=[1|3] b:int64=[2|null]", "{4,2,3}"},
        {"lenient error", ragged, lenient, "error", "CSV row 4 has 3 fields; expected 2", "", true},
        {"blank line counts", "a,b\n\n1,2,3\n", nullptr, "skip", "a:string=[] b:string=[]", "{3,2,3}"},
        {"skip rows", "junk\n\"multi\nline\"\na,b\n1,2\n1\n", [](CsvConfig& c) { c.skip_rows = 2; }, "skip",
         "a:int64=[1] b:int64=[2]", "{5,2,1}"},
        {"skip rows past end", "a\n1\n", [](CsvConfig& c) { c.skip_rows = 5; }, "error", ""},
        {"nrows counts bad rows", "a,b\n1,2\n3\n4,5\n6,7\n", [](CsvConfig& c) { c.nrows = 2; }, "skip",
         "a:int64=[1] b:int64=[2]", "{3,2,1}"},
        {"nrows zero", "a,b\n1,2\n", [](CsvConfig& c) { c.nrows = 0; }, "error", "a:string=[] b:string=[]"},
        {"nrows zero headerless", "1,2\n",
         [](CsvConfig& c) {
             // Without a header the columns come from the first row. With no row to read there are
             // none, while the case with a header still gets its two empty columns.
             c.nrows = 0;
             c.has_header = false;
         },
         "error", ""},
        {"headerless expected from first row", "\n1,2\n3\n", [](CsvConfig& c) { c.has_header = false; }, "skip",
         "col_0:int64=[1] col_1:int64=[2]", "{3,2,1}"},
        {"all forced reports in value pass", ragged,
         [](CsvConfig& c) {
             // Both columns have a hint, so no type has to be inferred. The bad rows must come out
             // exactly as in the inferred case.
             c.dtype = std::unordered_map<std::string, std::string>{{"a", "int64"}, {"b", "int64"}};
         },
         "skip", "a:int64=[1] b:int64=[2]", "{3,2,1}{4,2,3}"},
        {"all forced error", ragged,
         [](CsvConfig& c) {
             // With the error policy the first bad row, record 3, must still be the one reported.
             c.dtype = std::unordered_map<std::string, std::string>{{"a", "int64"}, {"b", "int64"}};
         },
         "error", "CSV row 3 has 1 fields; expected 2", "", true},
    });
}

TEST(CsvReaderRead, Failures) {
    // A hint makes conversion strict: x in a forced int64 column throws, where inference would
    // leave an unusable number as null.
    auto forced_a = [](CsvConfig& c) { c.dtype = std::unordered_map<std::string, std::string>{{"a", "int64"}}; };
    // The inputs with NUL bytes pass an explicit length, since a string built from the bare
    // literal would end at the first NUL.
    run_read_cases({
        {"forced token", "a,b\n1,2\nx,3\n", forced_a, "error", "CsvReadError: Invalid token 'x' for forced int64 column",
         "", true},
        {"strict utf8 in unselected column", "a,b\n1,\xFF\n",
         [](CsvConfig& c) { c.usecols = std::vector<std::string>{"a"}; }, "error",
         "Invalid UTF-8 sequence encountered", "", true},
        {"all forced skips unselected columns", "a,b\n1,\xFF\n",
         [](CsvConfig& c) {
             // Each selected column has a hint here, and then the invalid byte in column b raises
             // nothing. The earlier case with the same input and no hint must throw for it.
             c.usecols = std::vector<std::string>{"a"};
             c.dtype = std::unordered_map<std::string, std::string>{{"a", "int64"}};
         },
         "error", "a:int64=[1]"},
        {"strict utf8 in forced column", "a,b\n\xFF,1\n", forced_a, "error", "Invalid UTF-8 sequence encountered", "",
         true},
        {"nul", std::string("a\n1\0\n", 5), nullptr, "error",
         "CSV input contains NUL bytes and appears to be binary or corrupted", "", true},
        {"binary", std::string("\x7f" "ELF\x02\x01\x01\0\0\0\n", 11), nullptr, "error",
         "CSV input contains NUL bytes and appears to be binary or corrupted", "", true},
        {"unterminated", "a\n1\n\"x\ny\n", nullptr, "error", "Unterminated quoted field starting at line 3", "", true},
        {"duplicate header", "a,b,a\n", nullptr, "error", "Duplicate column name: a", "", true},
        {"empty header line", "\n1\n", nullptr, "error", "CSV header contains an empty column name", "", true},
        {"usecols missing", "a,b\n", [](CsvConfig& c) { c.usecols = std::vector<std::string>{"d"}; }, "error",
         "Column not found: d", "", true},
        {"dtype not selected", "a,b,c\n",
         [](CsvConfig& c) {
             // Column c exists in the header but is not selected, and a hint for it is an error
             // instead of being ignored.
             c.usecols = std::vector<std::string>{"a", "b"};
             c.dtype = std::unordered_map<std::string, std::string>{{"c", "int64"}};
         },
         "error", "dtype specified for non-selected column: c", "", true},
        {"header error before bad rows", "a,a\n1\n", nullptr, "error", "Duplicate column name: a", "", true},
    });
}

TEST(CsvReaderRead, MissingFileDirectoryAndNulInPath) {
    const CsvReader reader{CsvConfig{}};
    // This file has to exist: if the path were cut at the NUL, the open would succeed and the
    // check would notice.
    const TempFile real("a\n1\n");
    // A path with a NUL must not open the file named by the bytes before it.
    const std::string with_nul = real.path() + std::string("\0.txt", 5);
    for (const std::string& path : {std::string("/nonexistent/none.csv"),
                                   std::filesystem::temp_directory_path().string(), with_nul}) {
        // what() is a C string: it shows the path up to a NUL.
        const std::string message = "Cannot open file: " + path.substr(0, path.find('\0'));
        expect_error<std::runtime_error>([&] { reader.read(path, "error"); }, message);
        expect_error<std::runtime_error>([&] { reader.scan_schema(path, "error"); }, message);
        CsvChunkReader chunks{CsvConfig{}};
        expect_error<std::runtime_error>([&] { chunks.open(path); }, message);
        // A failed open must leave the chunk reader closed, so asking for a chunk reports that
        // state.
        expect_error<std::runtime_error>([&] { chunks.next_chunk(1, "error"); }, "CsvChunkReader is not open");
    }
}

TEST(CsvReaderRead, LargeFieldsAndManyRowsAcrossBlocks) {
    std::string big(3 * 65536 + 17, 'x');
    // These two bytes form one UTF-8 character deep inside the field. They replace two x bytes, so
    // the length stays the same.
    big[70000] = '\xC3';
    big[70001] = '\xA9';
    std::string content = "a,b\n1,\"" + big + "\"\n";
    // The quoted comma must not split the field. The last row has i = 19999, which is divisible by
    // 7, so its text is t0,q at row index 20000, after the large row at index 0.
    for (int i = 0; i < 20000; ++i) content += std::to_string(i) + ",\"t" + std::to_string(i % 7) + ",q\"\n";
    TempFile file(content);
    auto [frame, bad] = CsvReader(CsvConfig{}).read(file.path(), "error");
    ASSERT_EQ(frame.num_rows(), 20001u);
    EXPECT_EQ(std::get<std::string>(frame.column(1).at(0)), big);
    EXPECT_EQ(std::get<std::string>(frame.column(1).at(20000)), "t0,q");
    EXPECT_EQ(std::get<std::int64_t>(frame.column(0).at(20000)), 19999);
}

// The scan treats rows differently from read. A row that is too long still supplies its first
// fields: x,1,2.5 under two headers gives string and int64. Only "warn" returns a message for it
// and only "error" throws.
TEST(CsvReaderScanSchema, SamplesAndWarns) {
    struct Case {
        std::string content;
        std::function<void(CsvConfig&)> configure;
        std::string policy;
        std::string result;  // "name:type ..." then " | warnings", or the error
    };
    // Each column ends with a space and the bar is always written, so an empty file gives just the
    // bar. Warnings follow it.
    auto dump_scan = [](const std::pair<SchemaTypes, std::vector<std::string>>& r) {
        std::string out;
        for (const auto& [n, t] : r.first) out += n + ":" + t + " ";
        out += "|";
        for (const auto& w : r.second) out += " " + w;
        return out;
    };
    // Blank lines don't use up the sample: with sample_size 2 the x after two blank lines is still
    // seen and makes the column string. Unlike read, the scan drops a BOM without a header too.
    const Case cases[] = {
        {"", nullptr, "error", "|"},
        {"a,b\n1,2,3\n4,x\n", nullptr, "warn", "a:int64 b:string | CSV row 2 has 3 fields; expected 2"},
        {"a,b\n1,2,3\n4,x\n", nullptr, "skip", "a:int64 b:string |"},
        {"a,b\n1,2,3\n", nullptr, "error", "CSV row 2 has 3 fields; expected 2"},
        {"a,b\nx,1,2.5\n", nullptr, "other", "a:string b:int64 |"},
        {"a,b\n1\n", [](CsvConfig& c) { c.mode = "x"; }, "error", "a:int64 b:string |"},
        {"a\n1\nx\n", [](CsvConfig& c) { c.sample_size = 1; }, "error", "a:int64 |"},
        {"a\n1\n\n\nx\n", [](CsvConfig& c) { c.sample_size = 2; }, "error", "a:string |"},
        {"\xEF\xBB\xBF" "1,x\n2,y\n", [](CsvConfig& c) { c.has_header = false; }, "error", "col_0:int64 col_1:string |"},
        {"\n1\n", [](CsvConfig& c) { c.has_header = false; }, "error", "col_0:int64 |"},
        {"1\nx\n",
         [](CsvConfig& c) {
             // The first record sets the columns and is sampled even when sample_size is 0: the 1
             // gives int64 and the x is not seen.
             c.has_header = false;
             c.sample_size = 0;
         },
         "error", "col_0:int64 |"},
        {"a,b\n1,2\n",
         [](CsvConfig& c) {
             // None of these four settings changes the scan. In read, the unknown column in
             // usecols would throw.
             c.usecols = std::vector<std::string>{"zz"};
             c.dtype = std::unordered_map<std::string, std::string>{{"q", "int64"}};
             c.skip_rows = 1;
             c.nrows = 0;
         },
         "error", "a:int64 b:int64 |"},
        {"\xEF\xBB\xBF" "a\n1\n", nullptr, "error", "a:int64 |"},
        {"a,a\n", nullptr, "error", "Duplicate column name: a"},
    };
    for (const auto& c : cases) {
        TempFile file(c.content);
        CsvConfig config;
        if (c.configure) c.configure(config);
        std::string got;
        try {
            got = dump_scan(CsvReader(config).scan_schema(file.path(), c.policy));
        } catch (const std::runtime_error& e) {
            got = e.what();
        }
        EXPECT_EQ(got, c.result) << c.content;
    }
    // The sample stops early: the unterminated quote after it is never seen.
    std::string content = "a\n";
    // The 150 rows must cover the default sample_size. With a larger default the scan would reach
    // the open quote and throw.
    for (int i = 0; i < 150; ++i) content += "1\n";
    content += "\"open\n";
    TempFile file(content);
    EXPECT_EQ(dump_scan(CsvReader(CsvConfig{}).scan_schema(file.path(), "error")), "a:int64 |");
}
