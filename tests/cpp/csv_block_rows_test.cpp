#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "csv/block_parser.hpp"
#include "test_support.hpp"

using namespace velmor;
using namespace velmor::testing;

namespace {

// Every row of input after its header, as "status@row:fields" with fields
// joined by '|', then the bad rows and warnings the source reported.
std::string rows_of(const std::string& input, const std::string& mode, BadRowPolicy policy) {
    CsvConfig config;
    config.mode = mode;
    const CsvParser parser(config);
    std::istringstream in(input);
    BlockParser source(parser, in);
    std::vector<std::string> names;
    EXPECT_TRUE(source.read_header(names));
    std::vector<BadRow> bad;
    std::vector<std::string> warnings;
    std::string out;
    RowBatch batch;
    for (;;) {
        // One row or bad row at a time, so each is shown with its number.
        const std::uint64_t bad_here = source.next_rows(batch, 1, policy, &bad, &warnings);
        if (batch.rows == 0 && bad_here == 0) break;
        out += (batch.rows == 1 ? "G@" : "B@") + std::to_string(source.row()) + ":";
        if (batch.rows == 1) {
            for (std::size_t j = 0; j < batch.width; ++j) out.append(batch.field(0, j)).append("|");
            if (batch.counts[0] != batch.width) out += "(" + std::to_string(batch.counts[0]) + ")";
        }
        out += " ";
    }
    for (const BadRow& b : bad) out += "bad " + std::to_string(b.row) + "/" + std::to_string(b.actual) + " ";
    for (const std::string& w : warnings) out += "warn " + w + " ";
    return out;
}

}  // namespace

TEST(BlockRows, RowLengthRuleAndBadRowPolicies) {
    // Blank lines are skipped but counted; a quoted line break makes one record,
    // counted once.
    const std::string input = "a,b\n\n1,2\n3\n4,5,6\n\"x\ny\",7\n";
    EXPECT_EQ(rows_of(input, "strict", BadRowPolicy::Skip), "G@3:1|2| B@4: B@5: G@6:x\ny|7| bad 4/1 bad 5/3 ");
    EXPECT_EQ(rows_of(input, "lenient", BadRowPolicy::Skip), "G@3:1|2| G@4:3|| B@5: G@6:x\ny|7| bad 5/3 ");
    EXPECT_EQ(rows_of(input, "lenient", BadRowPolicy::Warn),
              "G@3:1|2| G@4:3|| B@5: G@6:x\ny|7| bad 5/3 warn CSV row 5 has 3 fields; expected 2 ");
    // The schema scan's use of a bad row: as it is, neither padded nor cut
    // (only the fields below the width are kept; the count tells the rest).
    EXPECT_EQ(rows_of(input, "strict", BadRowPolicy::UseRow), "G@3:1|2| G@4:3||(1) G@5:4|5|(3) G@6:x\ny|7| ");
    expect_error<std::runtime_error>([&] { rows_of(input, "strict", BadRowPolicy::Error); },
                                     "CSV row 4 has 1 fields; expected 2");
}

TEST(BlockRows, SkippedRecordsHeaderlessWidthAndUtf8Check) {
    const CsvParser parser{CsvConfig{}};
    std::istringstream in("junk,,,\n\"multi\nline\"\n1,\xFF,x\n2,ok,\xFE\n");
    BlockParser source(parser, in);
    source.skip_records(2);
    EXPECT_EQ(source.row(), 2u);
    // No header: the first data row fixes the width, and ends its batch.
    // Position 1 is exempt.
    source.check_utf8(true, {false, true, false});
    RowBatch batch;
    source.next_rows(batch, 100, BadRowPolicy::Error);
    ASSERT_EQ(batch.rows, 1u);
    EXPECT_EQ(source.expected(), 3u);
    EXPECT_FALSE(batch.valid_utf8);
    expect_error<std::runtime_error>([&] { source.next_rows(batch, 100, BadRowPolicy::Error); },
                                     "Invalid UTF-8 sequence encountered");
}

TEST(BlockRows, LongRecordsSplitAcrossScanBlocksAndBufferRefills) {
    // Rows built from known fields, long enough that fields, quotes, line ends
    // and UTF-8 sequences fall at every offset of the reader's scan blocks and
    // across its buffer refills; each row must give back its fields and say
    // exactly whether they are well-formed UTF-8.
    std::mt19937 rng(5150);
    const auto pick = [&](std::size_t n) { return static_cast<std::size_t>(rng() % n); };
    static const std::vector<std::string> pieces = {"a", "word", " ", "\xC3\xA9", "\xC5\x82", "\xE2\x82\xAC", "7",
                                                    "\xF0\x9F\x98\x80"};
    static const std::vector<std::string> broken = {"\xFF", "\xC3", "\xA9", "\xE2\x82", "\xC0\xAF"};
    struct Row {
        std::vector<std::string> fields;
        bool valid = true;
    };
    std::vector<Row> rows;
    std::string input = "h\n";
    for (int r = 0; r < 4000; ++r) {
        Row row;
        const std::size_t width = 1 + pick(6);
        std::string line;
        for (std::size_t c = 0; c < width; ++c) {
            std::string f;
            const std::size_t parts = pick(4) == 0 ? pick(90) : pick(12);
            for (std::size_t k = 0; k < parts; ++k) f += pieces[pick(pieces.size())];
            if (pick(40) == 0) {
                f.insert(pick(f.size() + 1), broken[pick(broken.size())]);
                row.valid = false;
            }
            std::string cell = f;
            switch (pick(8)) {
                case 0: cell = "\"" + f + "\""; break;  // quoted, nothing to unescape
                case 1:
                    f += ",\"";
                    cell = "\"" + f.substr(0, f.size() - 1) + "\"\"\"";  // a delimiter and a doubled quote inside
                    break;
                case 2:
                    f.insert(0, "x\n");
                    cell = "\"" + f + "\"";  // a line break inside
                    break;
                default: break;
            }
            if (c != 0) line += ',';
            line += cell;
            row.fields.push_back(f);
        }
        line += pick(10) == 0 ? "\r\n" : "\n";
        if (row.fields.size() == 1 && row.fields[0].empty()) continue;  // a blank line is no row
        input += line;
        rows.push_back(row);
    }

    for (const bool from_memory : {false, true}) {
        CsvConfig config;
        config.has_header = false;
        const CsvParser parser(config);
        std::istringstream in(input);
        std::optional<BlockParser> parsed;
        if (from_memory) {
            parsed.emplace(parser, std::string_view(input));
        } else {
            parsed.emplace(parser, in);
        }
        BlockParser& source = *parsed;
        std::vector<std::string> names;
        ASSERT_TRUE(source.read_header(names));
        // Every row as read, each in its own batch (so the UTF-8 flag is the
        // row's), and its first field: the header fixes a width of one.
        RowBatch batch;
        for (std::size_t r = 0; r < rows.size(); ++r) {
            source.next_rows(batch, 1, BadRowPolicy::UseRow);
            ASSERT_EQ(batch.rows, 1u) << "row " << r;
            ASSERT_EQ(batch.counts[0], rows[r].fields.size()) << "row " << r;
            ASSERT_EQ(batch.field(0, 0), rows[r].fields[0]) << "row " << r;
            ASSERT_EQ(batch.valid_utf8, rows[r].valid) << "row " << r << " memory " << from_memory;
        }
        source.next_rows(batch, 1, BadRowPolicy::UseRow);
        EXPECT_EQ(batch.rows, 0u);
    }
}

TEST(BlockRows, Utf8FlagOfThreeByteFormsAtEveryLevel) {
    // Each form sits at every offset around a 64-byte word edge, so its bytes
    // and the carries between words are checked on the scan's masks.
    struct Form {
        std::string bytes;
        bool valid;
    };
    const std::vector<Form> forms = {
        {"\xE2\x82\xAC", true},      {"\xE0\xA0\x80", true},  {"\xED\x9F\xBF", true},  {"\xEF\xBF\xBF", true},
        {"\xC3\xA9", true},          {"\xE0\x80\x80", false}, {"\xE0\x9F\xBF", false}, {"\xED\xA0\x80", false},
        {"\xED\xBF\xBF", false},     {"\xE2\x82", false},     {"\xE2", false},         {"\x82\xAC", false},
        {"\xC0\xAF", false},         {"\xF0\x9F\x98\x80", true}, {"\xF5\x80\x80\x80", false}};
    const structural::Isa best = structural::best_isa();
    for (const structural::Isa isa :
         {structural::Isa::Portable, structural::Isa::Sse2, structural::Isa::Avx2, structural::Isa::Avx512}) {
        structural::force_isa(isa);
        for (const Form& form : forms) {
            for (std::size_t at = 56; at < 72; ++at) {
                const std::string input = "h\n" + std::string(at - 2, 'a') + form.bytes + "b\n";
                CsvConfig config;
                const CsvParser parser(config);
                BlockParser source(parser, std::string_view(input));
                std::vector<std::string> names;
                ASSERT_TRUE(source.read_header(names));
                RowBatch batch;
                source.next_rows(batch, 10, BadRowPolicy::Skip);
                ASSERT_EQ(batch.rows, 1u);
                EXPECT_EQ(batch.valid_utf8, form.valid) << "offset " << at << " level " << static_cast<int>(isa);
            }
        }
    }
    structural::force_isa(best);
}
