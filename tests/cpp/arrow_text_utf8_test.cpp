#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "test_support.hpp"
#include "velmor/arrow/text_utf8.hpp"

using namespace velmor;
using namespace velmor::testing;

namespace {

std::uint64_t reference_first_invalid(const std::vector<std::string>& rows) {
    for (std::size_t r = 0; r < rows.size(); ++r)
        if (!reference_utf8(rows[r])) return r;
    return rows.size();
}

// Rows of accented text, about 300 KB in all: several runs of rows checked together.
std::vector<std::string> accented_rows(std::size_t n) {
    const std::string words[] = {"caf\xC3\xA9", "na\xC3\xAFve", "\xC5\x81\xC3\xB3\x64\xC5\xBA", "plain", ""};
    std::vector<std::string> rows;
    for (std::size_t i = 0; i < n; ++i) rows.push_back(words[i % 5] + (i % 3 ? " x" : ""));
    return rows;
}

}  // namespace

TEST(ArrowTextUtf8, FindsTheFirstBadRowInAnyRunOfRows) {
    // A character split between two rows (alone or with empty rows between),
    // a stray byte, a truncated last row: placed at rows whose bytes fall on
    // and around every run edge, and beyond, so that earlier runs pass whole.
    const std::vector<std::string> base = accented_rows(40000);
    std::vector<std::uint64_t> starts{0};
    for (const auto& t : base) starts.push_back(starts.back() + t.size());
    std::vector<std::size_t> places = {0, 1, base.size() - 4, base.size() - 3};
    for (std::uint64_t edge = 1 << 16; edge < starts.back(); edge += 1 << 16) {
        const auto r = static_cast<std::size_t>(std::lower_bound(starts.begin(), starts.end(), edge) - starts.begin());
        for (std::size_t d = 0; d < 6; ++d) places.push_back(r - 3 + d);
    }
    std::size_t checked = 0;
    for (std::size_t at : places) {
        std::vector<std::vector<std::string>> variants(4, base);
        variants[0][at] += "\xC3";
        variants[0][at + 1] = "\xA9" + variants[0][at + 1];
        variants[1][at] = "\xE2\x82";
        variants[1][at + 1] = "";
        variants[1][at + 2] = "\xAC" + variants[1][at + 2];
        variants[2][at] += "\xFF";
        variants[3].resize(at + 1);
        variants[3][at] += "\xF0\x9F\x98";
        for (const auto& rows : variants) {
            const TextData texts(rows);
            ASSERT_TRUE(texts.contiguous());
            const std::uint64_t expected = reference_first_invalid(rows);
            ASSERT_LT(expected, rows.size());
            ASSERT_EQ(arrow::first_invalid_utf8_row(texts), expected) << at;
            ++checked;
        }
    }
    EXPECT_GT(checked, 20u);
    EXPECT_EQ(arrow::first_invalid_utf8_row(TextData(base)), base.size());
}

TEST(ArrowTextUtf8, WellFormedTextsWithEmptyRowsAnywherePass) {
    // Leading, middle and trailing empty rows, and rows that are one long
    // text of several runs.
    std::vector<std::string> rows(5);
    for (const auto& t : accented_rows(30000)) rows.push_back(t);
    rows.insert(rows.end(), 7, "");
    rows.push_back(std::string(200000, 'a') + "\xC3\xA9");
    rows.insert(rows.end(), 3, "");
    EXPECT_EQ(arrow::first_invalid_utf8_row(TextData(rows)), rows.size());
    rows.back() = "\xC3";
    EXPECT_EQ(arrow::first_invalid_utf8_row(TextData(rows)), rows.size() - 1);
    EXPECT_EQ(arrow::first_invalid_utf8_row(TextData()), 0u);
    EXPECT_EQ(arrow::first_invalid_utf8_row(TextData(std::vector<std::string>(3))), 3u);
}
