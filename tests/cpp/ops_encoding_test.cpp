/*
 * Checks one-hot and ordinal encoding of text columns, first on small hand-written frames and then
 * on seeded random columns. The hand-written tests fix the output order, the treatment of nulls
 * and which error wins when an input has more than one problem. The random test builds a list of
 * optional texts, turns it into a frame, and compares both encoders with answers worked out from
 * that same list. The list and the frame must therefore describe the same rows at the moment of
 * comparison, including after a row filter.
 */
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "test_support.hpp"
#include "velmor/ops/encoding.hpp"
#include "velmor/ops/null_handling.hpp"

using namespace velmor;
using namespace velmor::testing;

namespace {

// Builds the expected clash message, which is the same whether the name belongs to a frame column
// or was generated earlier in the call.
std::string conflict(const std::string& name) {
    return "encode_categorical: generated column name '" + name + "' conflicts with an existing or generated column.";
}

using Ints = std::vector<std::optional<std::int64_t>>;

}  // namespace

TEST(OneHot, IndicatorsInByteOrder) {
    // The empty text in k is a real category, unlike a null, and z holds nothing but nulls.
    Frame f({text_column("color", {"red", "blue", std::nullopt, "red"}), text_column("k", {"B", "a", "", "\xC3\xA9"}),
             text_column("z", {std::nullopt, std::nullopt, std::nullopt, std::nullopt})});
    Frame out = encode_one_hot_native(f, {"color", "k", "z"});
    // Source columns stay in front, then come the indicators in list order. Within k the first
    // bytes give the order: empty, B (0x42), a (0x61), 0xC3. z has no category, so it adds no
    // column.
    EXPECT_EQ(out.column_names(), (std::vector<std::string>{"color", "k", "z", "color_blue", "color_red", "k_", "k_B",
                                                            "k_a", "k_\xC3\xA9"}));
    EXPECT_EQ(out.column("color_blue").dtype(), DType::INT64);
    // The null in row 2 gives 0 in both color indicators, not a null.
    EXPECT_EQ(int_cells(out.column("color_blue")), (Ints{0, 1, 0, 0}));
    EXPECT_EQ(int_cells(out.column("color_red")), (Ints{1, 0, 0, 1}));
    EXPECT_EQ(int_cells(out.column("k_")), (Ints{0, 0, 1, 0}));
    EXPECT_EQ(int_cells(out.column("k_\xC3\xA9")), (Ints{0, 0, 0, 1}));
    EXPECT_EQ(encode_one_hot_native(f, {}).column_names(), f.column_names());

    // A proper prefix sorts first; bytes above 0x7F sort after ASCII.
    Frame g({text_column("c", {"ab", "\x80", "a", "b", "\xFF", "a"})});
    EXPECT_EQ(encode_one_hot_native(g, {"c"}).column_names(),
              (std::vector<std::string>{"c", "c_a", "c_ab", "c_b", "c_\x80", "c_\xFF"}));
}

TEST(OneHot, ErrorsInStepOrder) {
    Column i("i", DType::INT64);
    i.append_int64(1);
    // Names are chosen to collide: color with text red makes the existing color_red, while a with
    // b_c and a_b with c both make a_b_c.
    Frame f({text_column("color", {"red"}), text_column("color_red", {"x"}), std::move(i),
             text_column("a", {"b_c"}), text_column("a_b", {"c"}), text_column("nul", {std::nullopt})});
    const std::string type_msg =
        "encode_one_hot_native: column 'i' is not STRING dtype. One-Hot encoding only supports STRING columns.";
    expect_error<std::invalid_argument>([&] { encode_one_hot_native(f, {"i"}); }, type_msg);
    // Every type check comes before any name clash.
    expect_error<std::invalid_argument>([&] { encode_one_hot_native(f, {"color", "i"}); }, type_msg);
    // The missing column is listed before i, so its lookup error is reported ahead of the type
    // error.
    expect_error<std::out_of_range>([&] { encode_one_hot_native(f, {"color", "nope", "i"}); }, "Column not found: nope");
    expect_error<std::invalid_argument>([&] { encode_one_hot_native(f, {"color"}); }, conflict("color_red"));
    expect_error<std::invalid_argument>([&] { encode_one_hot_native(f, {"a", "a_b"}); }, conflict("a_b_c"));
    // Listing a column twice generates its names twice, so the second round clashes with the
    // first.
    expect_error<std::invalid_argument>([&] { encode_one_hot_native(f, {"a", "a"}); }, conflict("a_b_c"));
    // An all-null column generates no names, so repeating it cannot clash and the frame keeps its
    // width.
    EXPECT_EQ(encode_one_hot_native(f, {"nul", "nul"}).num_cols(), f.num_cols());
}

TEST(Ordinal, CodesAndNulls) {
    Frame f({text_column("size", {"S", "L", std::nullopt, "M"}), text_column("e", {std::nullopt, std::nullopt, std::nullopt, std::nullopt})});
    // Surplus entries are ignored: XL never occurs in size, and other is not a listed column. The
    // empty mapping for e is enough because that column has no text to look up.
    OrdinalMappings maps = {{"size", {{"S", 0}, {"M", 1}, {"L", -2}, {"XL", 9}}}, {"e", {}}, {"other", {{"q", 1}}}};
    Frame out = encode_ordinal_native(f, {"size", "e"}, maps);
    EXPECT_EQ(out.column_names(), (std::vector<std::string>{"size", "e", "size_ordinal", "e_ordinal"}));
    EXPECT_EQ(out.column("size_ordinal").dtype(), DType::INT64);
    // Codes are taken as given, negatives included, and a null row stays null, where one-hot
    // encoding would write 0.
    EXPECT_EQ(int_cells(out.column("size_ordinal")), (Ints{0, -2, std::nullopt, 1}));
    EXPECT_EQ(int_cells(out.column("e_ordinal")), (Ints{std::nullopt, std::nullopt, std::nullopt, std::nullopt}));
    EXPECT_EQ(encode_ordinal_native(f, {}, {}).column_names(), f.column_names());
}

TEST(Ordinal, ErrorsInStepOrder) {
    Column i("i", DType::INT64);
    i.append_int64(1);
    i.append_int64(2);
    // Several faults are planted together: size lacks a mapping for XL, b lacks one for y,
    // b_ordinal already exists, and i is not text. The expected errors below show which one is
    // found first.
    Frame f({text_column("size", {"S", "XL"}), text_column("b", {"x", "y"}), text_column("b_ordinal", {"", ""}),
             std::move(i)});
    OrdinalMappings maps = {{"size", {{"S", 0}}}, {"b", {{"x", 1}}}};
    const std::string type_msg =
        "encode_ordinal_native: column 'i' is not STRING dtype. Ordinal encoding only supports STRING columns.";
    // The b_ordinal clash is present here too, yet the type error of the later column i wins.
    expect_error<std::invalid_argument>([&] { encode_ordinal_native(f, {"b", "i"}, maps); }, type_msg);
    // XL is unmapped in the first column, but output names are checked for the whole list before
    // any text is looked up.
    expect_error<std::invalid_argument>([&] { encode_ordinal_native(f, {"size", "b"}, maps); }, conflict("b_ordinal"));
    expect_error<std::invalid_argument>([&] { encode_ordinal_native(f, {"size", "size"}, maps); },
                                        conflict("size_ordinal"));
    expect_error<std::invalid_argument>(
        [&] { encode_ordinal_native(f, {"size"}, maps); },
        "encode_ordinal_native: value 'XL' in column 'size' has no mapping entry.");
    // Mapping problems are found column by column in list order.
    expect_error<std::invalid_argument>(
        [&] { encode_ordinal_native(f, {"b_ordinal", "size"}, {{"size", {{"S", 0}}}}); },
        "encode_ordinal_native: no ordinal mapping provided for column 'b_ordinal'.");
    // With the list reversed, the unmapped XL is met before the column that has no mapping.
    expect_error<std::invalid_argument>(
        [&] { encode_ordinal_native(f, {"size", "b_ordinal"}, {{"size", {{"S", 0}}}}); },
        "encode_ordinal_native: value 'XL' in column 'size' has no mapping entry.");
}

TEST(ReserveGeneratedName, RefusesFrameAndEarlierNames) {
    Frame f({text_column("a", {"x"})});
    // The caller owns this set and passes it to successive calls; that is how a later name is
    // checked against earlier ones.
    std::unordered_set<std::string> reserved;
    reserve_generated_name(f, reserved, "a_x");
    expect_error<std::invalid_argument>([&] { reserve_generated_name(f, reserved, "a_x"); }, conflict("a_x"));
    expect_error<std::invalid_argument>([&] { reserve_generated_name(f, reserved, "a"); }, conflict("a"));
    // The two refused calls left the set as it was, holding just a_x.
    EXPECT_EQ(reserved.size(), 1u);
}

// Random text columns, from few categories to thousands, against a sorted set
// of the texts and a plain lookup of each row. The few short categories are
// matched by their bytes as one word: texts of every length up to 7 with zero
// and high bytes, exactly as many categories as are matched that way and one
// more, a long text turning up late, and texts that refer to another column's
// bytes (a row filter's result).
TEST(OneHotAndOrdinal, MatchPlainModels) {
    // The fixed seed makes a failure repeatable. The cases share this generator, so adding a draw
    // or reordering cases changes the data of those that follow.
    std::mt19937 rng(4);
    using Texts = std::vector<std::string>;
    // Texts with a zero byte are built with an explicit length, since a plain literal would end at
    // that byte. Pairs such as "a" and "a\0" differ only in length once padded with zeros.
    const Texts short_ones = {"", "a", std::string(1, '\0'), "ab", std::string("a\0", 2), "\xFF\xFF\xFF", "abcd",
                              "abce", "bcde", "abcde", "abcdef", "abcdefg", std::string("abcdef\0", 7), "\x80\x80\x80\x80\x80\x80\x80"};
    Texts sixteen;
    // The last letter differs for each i, so the sixteen texts are distinct whatever their
    // padding; i = 9 gives "qJ".
    for (int i = 0; i < 16; ++i) sixteen.push_back(std::string(static_cast<std::size_t>(i % 8), 'q') + char('A' + i));
    struct Case {
        std::string name;
        std::function<std::string(std::uint32_t row)> text;
        // When set, the column is not built directly but comes out of a row filter.
        bool shared = false;
    };
    auto pick = [&](const Texts& from) { return from[rng() % from.size()]; };
    // In the numbered cases the digits keep texts distinct while the run of tildes varies the
    // length: v = 25 gives 25 % 21 = 4 tildes, then "25". Zero stands for the empty text.
    const std::vector<Case> cases = {
        {"3 categories", [&](std::uint32_t) { const auto v = rng() % 3; return v == 0 ? std::string() : std::string(v % 21, '~') + std::to_string(v); }},
        {"3000 categories", [&](std::uint32_t) { const auto v = rng() % 3000; return v == 0 ? std::string() : std::string(v % 21, '~') + std::to_string(v); }},
        {"every short length", [&](std::uint32_t) { return pick(short_ones); }},
        {"16 categories", [&](std::uint32_t) { return pick(sixteen); }},
        {"a 17th late", [&](std::uint32_t r) { return r == 3001 ? std::string("late") : pick(sixteen); }},
        {"a long text late", [&](std::uint32_t r) { return r == 3500 ? std::string("a text of many bytes") : pick(short_ones); }},
        {"texts referring to another column's",
         [&](std::uint32_t r) { return r < 2500 ? pick(short_ones) : std::string(40 + rng() % 9, 'x'); }, true},
    };
    for (const auto& test_case : cases) {
        SCOPED_TRACE(test_case.name);
        std::vector<std::optional<std::string>> cells;
        std::vector<std::optional<std::int64_t>> keys;
        for (std::uint32_t r = 0; r < 4000; ++r) {
            std::string text = test_case.text(r);
            const bool dropped = test_case.shared && rng() % 16 == 0;
            // A null key marks a row that the filter below will drop; other rows carry their row
            // number.
            keys.emplace_back(dropped ? std::nullopt : std::optional<std::int64_t>(r));
            if (rng() % 8 == 0) {
                cells.emplace_back();
            } else {
                cells.emplace_back(std::move(text));
            }
        }
        Frame f({text_column("c", cells)});
        if (test_case.shared) {
            // The rows whose key is not null, kept by a filter that makes the texts refer to the source's bytes.
            const Frame source({text_column("c", cells), int_column("key", keys)});
            // Only key is examined for nulls, so rows whose text is null survive and still reach
            // the encoders.
            f = drop_nulls(source, std::vector<std::string>{"key"}).select_columns({"c"});
            std::vector<std::optional<std::string>> kept;
            for (std::size_t r = 0; r < cells.size(); ++r)
                if (keys[r]) kept.push_back(cells[r]);
            // The expected cells must shrink along with the frame, or the comparisons below would
            // be misaligned.
            cells = kept;
            // Stops the case if the filter produced packed texts, because it would then no longer
            // exercise texts held elsewhere.
            ASSERT_FALSE(std::get<TextData>(f.column(0).data()).contiguous());
        }
        // std::string compares bytes as unsigned and puts a prefix first, so this set yields the
        // expected column order.
        std::set<std::string> categories;
        OrdinalMapping mapping;
        for (const auto& c : cells) {
            if (!c) continue;
            categories.insert(*c);
            // The size is read before the insertion, and emplace keeps the first code of a
            // repeated text. An empty text met as the third distinct one gets 0 * 1000 - 2 = -2,
            // so negative codes occur.
            mapping.emplace(*c, static_cast<std::int64_t>(c->size()) * 1000 - static_cast<std::int64_t>(mapping.size()));
        }

        const Frame hot = encode_one_hot_native(f, {"c"});
        std::vector<std::string> names = {"c"};
        for (const auto& k : categories) names.push_back("c_" + k);
        ASSERT_EQ(hot.column_names(), names);
        // Column 0 is the source column, so indicators start at 1 and follow the set's order,
        // which the name check has just confirmed.
        std::size_t k = 1;
        for (const auto& category : categories) {
            Ints want;
            for (const auto& c : cells) want.emplace_back(c && *c == category ? 1 : 0);
            ASSERT_EQ(int_cells(hot.column(k++)), want) << category;
        }

        Ints want_codes;
        for (const auto& c : cells) want_codes.push_back(c ? std::optional<std::int64_t>(mapping.at(*c)) : std::nullopt);
        EXPECT_EQ(int_cells(encode_ordinal_native(f, {"c"}, {{"c", mapping}}).column("c_ordinal")), want_codes);

        // Two texts unmapped: the error names the one met first in row order.
        // (Texts with a zero byte are left out: the message is compared as a C string.)
        auto quotable = [&](std::size_t r) { return cells[r] && cells[r]->find('\0') == std::string::npos; };
        std::size_t first = 0, last = cells.size() - 1;
        while (!quotable(first)) ++first;
        while (!quotable(last)) --last;
        // Works on a copy. If both positions hold the same text, the second erase finds nothing
        // and one text is unmapped.
        OrdinalMapping partial = mapping;
        partial.erase(*cells[last]);
        partial.erase(*cells[first]);
        // Finds the first row whose text is now unmapped. The scan ends at row first at the
        // latest, since that text was erased.
        std::size_t named = 0;
        while (!cells[named] || partial.count(*cells[named]) != 0) ++named;
        expect_error<std::invalid_argument>([&] { encode_ordinal_native(f, {"c"}, {{"c", partial}}); },
                                            "encode_ordinal_native: value '" + *cells[named] +
                                                "' in column 'c' has no mapping entry.");
    }
}
