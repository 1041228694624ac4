/*
 * Checks whitespace trimming, case changes and renaming of frame columns. Tests build frames from
 * text_column and int_column, run the operation and read the result back through text_cells or
 * single cells, comparing columns that must not change with the input frame. The expected values
 * fix an ASCII-only view of text: bytes of multi-byte characters pass through unaltered and are
 * not whitespace. The last test compares the case conversion with a plain byte loop over many
 * lengths and starting bytes.
 */
#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "test_support.hpp"
#include "velmor/ops/text_cleaning.hpp"

using namespace velmor;
using namespace velmor::testing;

namespace {

// Runs one string through a one-cell frame and hands back the title-cased cell, so the table of
// cases can stay pairs of plain strings.
std::string title(const std::string& text) {
    Frame f({text_column("s", {text})});
    return std::get<std::string>(normalize_case(f, std::nullopt, "title").column(0).at(0));
}

}  // namespace

TEST(StripWhitespace, TrimsOnlySelectedStringColumns) {
    // Column s mixes padded, blank, null and inner-space cells with one wrapped in no-break spaces
    // (C2 A0). Only ASCII whitespace at the ends is removed, so the no-break spaces and the two
    // spaces in "a  b" stay.
    Frame f({text_column("s", {"\tab \n", "   ", std::nullopt, "a  b", "\xC2\xA0x\xC2\xA0", "\v\f\rz"}),
             text_column("t", {" keep ", "", "", "", "", ""}), int_column("i", {1, 2, 3, 4, 5, 6})});
    // Naming the integer column in the subset is no error; its data just comes back unchanged.
    Frame out = strip_whitespace(f, std::vector<std::string>{"s", "i"});
    using T = std::vector<std::optional<std::string>>;
    EXPECT_EQ(text_cells(out.column(0)), (T{"ab", "", std::nullopt, "a  b", "\xC2\xA0x\xC2\xA0", "z"}));
    EXPECT_EQ(text_cells(out.column(1)), text_cells(f.column(1)));
    EXPECT_EQ(out.column(2).data(), f.column(2).data());
    EXPECT_EQ(out.column_names(), f.column_names());
    // The input is untouched and an absent subset covers every column.
    EXPECT_EQ(std::get<std::string>(f.column(0).at(0)), "\tab \n");
    EXPECT_EQ(std::get<std::string>(strip_whitespace(f, std::nullopt).column(1).at(0)), "keep");
    // An empty subset selects nothing, so even the padded cells keep their spaces.
    EXPECT_EQ(text_cells(strip_whitespace(f, std::vector<std::string>{}).column(0)), text_cells(f.column(0)));
}

TEST(StripWhitespace, MissingSubsetColumn) {
    Frame f({text_column("s", {"a"})});
    expect_error<std::out_of_range>([&] { strip_whitespace(f, std::vector<std::string>{"s", "nope"}); },
                                    "Column not found: nope");
}

TEST(NormalizeCase, TitleScan) {
    // An ASCII letter is raised when it starts the text or follows an ASCII byte that is neither a
    // letter nor an apostrophe, and is lowered otherwise. A digit therefore starts a new word,
    // "1st" to "1St", while "o'neil" gives "O'neil". A non-ASCII byte counts as part of the word,
    // so the t after the first accented letter stays small.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"hello world", "Hello World"}, {"HELLO-WORLD", "Hello-World"}, {"snake_case", "Snake_Case"},
        {"o'neil", "O'neil"},           {"1st", "1St"},                 {"mcdonald's", "Mcdonald's"},
        {"(hello", "(Hello"},           {"a.b/c\td", "A.B/C\tD"},       {"\xC3\xA9t\xC3\xA9 ok", "\xC3\xA9t\xC3\xA9 Ok"},
        {"", ""},                       {"--x", "--X"},                 {"ABC dEF", "Abc Def"},
    };
    for (const auto& [in, want] : cases) EXPECT_EQ(title(in), want) << in;
}

TEST(NormalizeCase, LowerUpperAsciiOnly) {
    // The characters @ [ ` { sit directly beside the ranges A-Z and a-z in ASCII, so a range check
    // that is off by one would change them.
    Frame f({text_column("s", {"Ab\xC3\xA9Z@[`{", std::nullopt}), int_column("i", {1, 2})});
    auto lower = normalize_case(f, std::nullopt, "lower");
    auto upper = normalize_case(f, std::nullopt, "upper");
    EXPECT_EQ(std::get<std::string>(lower.column(0).at(0)), "ab\xC3\xA9z@[`{");
    EXPECT_EQ(std::get<std::string>(upper.column(0).at(0)), "AB\xC3\xA9Z@[`{");
    EXPECT_TRUE(lower.column(0).is_null(1));
    EXPECT_EQ(upper.column(1).data(), f.column(1).data());
}

TEST(NormalizeCase, Errors) {
    Frame f({text_column("s", {"a"})});
    // Mode names are matched exactly, including their case, and an empty name is rejected like any
    // unknown one.
    for (const std::string bad : {"Lower", "", "TITLE", "capitalize"}) {
        SCOPED_TRACE(bad);
        expect_error<std::invalid_argument>([&] { normalize_case(f, std::nullopt, bad); },
                                            "case must be 'lower', 'upper', or 'title'");
    }
    // The subset is resolved before the case is checked.
    EXPECT_THROW(normalize_case(f, std::vector<std::string>{"x"}, "Lower"), std::out_of_range);
}

TEST(RenameColumns, AllAtOnce) {
    Frame f({int_column("a", {1}), int_column("b", {2}), int_column("c", {3})});
    // Each column's original name is looked up once, so a swap works without a temporary name. The
    // key "zzz" matches no column and is ignored.
    auto swapped = rename_columns(f, {{"a", "b"}, {"b", "a"}, {"zzz", "q"}});
    EXPECT_EQ(swapped.column_names(), (std::vector<std::string>{"b", "a", "c"}));
    EXPECT_EQ(std::get<std::int64_t>(swapped.column("b").at(0)), 1);

    // Column a becomes b and is not carried on to c by the second entry; applying the entries in
    // turn would give c, c, c.
    auto chained = rename_columns(f, {{"a", "b"}, {"b", "c"}});
    EXPECT_EQ(chained.column_names(), (std::vector<std::string>{"b", "c", "c"}));
    // A clash resolves the name to the later column.
    EXPECT_EQ(std::get<std::int64_t>(chained.column("c").at(0)), 3);
    EXPECT_EQ(rename_columns(f, {{"", "x"}}).column_names(), f.column_names());
}

TEST(NormalizeCase, EveryByteAtEveryOffset) {
    // Cells of every length up to 40 cut from a run of all 256 byte values, so
    // every byte meets every position of the word-wise and tail loops.
    std::string all;
    for (int c = 0; c < 256; ++c) all += static_cast<char>(c);
    // Doubling the run lets a cell that starts near byte 255 continue past it: the last start is
    // 252, and 40 bytes from there need 292.
    all += all;
    std::vector<std::optional<std::string>> cells;
    // A step of 7 shares no factor with 8, so the starts run through every remainder modulo 8.
    for (std::size_t start = 0; start < 256; start += 7)
        for (std::size_t len = 0; len <= 40; ++len) cells.emplace_back(all.substr(start, len));
    Frame f({text_column("s", cells)});
    auto lower = text_cells(normalize_case(f, std::nullopt, "lower").column(0));
    auto upper = text_cells(normalize_case(f, std::nullopt, "upper").column(0));
    for (std::size_t i = 0; i < cells.size(); ++i) {
        std::string want_lower = *cells[i];
        std::string want_upper = *cells[i];
        // Bytes from 0x80 up fall outside both letter ranges whether char is signed or not, so the
        // loops leave them alone.
        for (auto& ch : want_lower)
            if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
        for (auto& ch : want_upper)
            if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
        ASSERT_EQ(*lower[i], want_lower) << i;
        ASSERT_EQ(*upper[i], want_upper) << i;
    }
}
