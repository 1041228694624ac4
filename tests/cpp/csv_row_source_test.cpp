#include <gtest/gtest.h>

#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "csv/row_source.hpp"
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
    RecordReader reader(in, ',');
    RowSource source(parser, reader);
    std::vector<std::string> names;
    EXPECT_TRUE(source.read_header(names));
    std::vector<BadRow> bad;
    std::vector<std::string> warnings;
    std::string out;
    for (;;) {
        const RowSource::Row status = source.next(policy, &bad, &warnings);
        if (status == RowSource::Row::End) break;
        out += (status == RowSource::Row::Good ? "G@" : "B@") + std::to_string(source.row()) + ":";
        if (status == RowSource::Row::Good) {
            for (const auto f : source.fields()) out.append(f).append("|");
        }
        out += " ";
    }
    for (const BadRow& b : bad) out += "bad " + std::to_string(b.row) + "/" + std::to_string(b.actual) + " ";
    for (const std::string& w : warnings) out += "warn " + w + " ";
    return out;
}

}  // namespace

TEST(RowSource, RowLengthRuleAndBadRowPolicies) {
    // Blank lines are skipped but counted; a quoted line break makes one record,
    // counted once.
    const std::string input = "a,b\n\n1,2\n3\n4,5,6\n\"x\ny\",7\n";
    EXPECT_EQ(rows_of(input, "strict", BadRowPolicy::Skip), "G@3:1|2| B@4: B@5: G@6:x\ny|7| bad 4/1 bad 5/3 ");
    EXPECT_EQ(rows_of(input, "lenient", BadRowPolicy::Skip), "G@3:1|2| G@4:3|| B@5: G@6:x\ny|7| bad 5/3 ");
    EXPECT_EQ(rows_of(input, "lenient", BadRowPolicy::Warn),
              "G@3:1|2| G@4:3|| B@5: G@6:x\ny|7| bad 5/3 warn CSV row 5 has 3 fields; expected 2 ");
    // The schema scan's use of a bad row: as it is, neither padded nor cut.
    EXPECT_EQ(rows_of(input, "strict", BadRowPolicy::UseRow), "G@3:1|2| G@4:3| G@5:4|5|6| G@6:x\ny|7| ");
    expect_error<std::runtime_error>([&] { rows_of(input, "strict", BadRowPolicy::Error); },
                                     "CSV row 4 has 1 fields; expected 2");
}

TEST(RowSource, SkippedRecordsHeaderlessWidthAndUtf8Check) {
    const CsvParser parser{CsvConfig{}};
    std::istringstream in("junk,,,\n\"multi\nline\"\n1,\xFF,x\n2,ok,\xFE\n");
    RecordReader reader(in, ',');
    RowSource source(parser, reader);
    source.skip_records(2);
    EXPECT_EQ(source.row(), 2u);
    // No header: the first data row fixes the width. Position 1 is exempt.
    source.check_utf8(true, {false, true, false});
    ASSERT_EQ(source.next(BadRowPolicy::Error), RowSource::Row::Good);
    EXPECT_EQ(source.expected(), 3u);
    EXPECT_FALSE(source.row_valid_utf8());
    expect_error<std::runtime_error>([&] { source.next(BadRowPolicy::Error); }, "Invalid UTF-8 sequence encountered");
}
