/*
 * Checks how a Frame keeps its columns, row count and name index consistent, mostly through small
 * frames with literal results. Selection is tested for clipping, nulls and columns whose parts
 * disagree, and describe for its figures per type, with the distinct text count compared to a
 * std::set. The last test holds Frame::Reading guards on a frame and expects changes to be refused
 * until the last guard is gone.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <limits>
#include <random>
#include <set>
#include <stdexcept>

#include "test_support.hpp"
#include "velmor/frame.hpp"

using namespace velmor;
using namespace velmor::testing;

// A default Frame takes its row count from the first column added; later ones must match it. A
// refused column leaves the frame as it was.
TEST(Frame, RowCountRules) {
    Frame f;
    EXPECT_EQ(f.shape(), (std::pair<std::uint64_t, std::uint64_t>{0, 0}));
    f.add_column(int_column("a", {1, 2, 3}));
    EXPECT_EQ(f.shape(), (std::pair<std::uint64_t, std::uint64_t>{3, 1}));
    expect_error<std::invalid_argument>([&] { f.add_column(int_column("b", {1, 2, 3, 4})); },
                                        "Column 'b' has row count 4; expected 3");
    // This column has both a taken name and a wrong length; the name is reported, so it is checked
    // first.
    expect_error<std::invalid_argument>(
        [&] { f.add_column(int_column("a", {1})); },
        "Column 'a' already exists in Frame. Drop or rename it before adding.");
    EXPECT_EQ(f.num_cols(), 1u);

    // Built from a column list, even an empty one, the row count is already fixed at 0, unlike in
    // a default Frame.
    Frame empty{std::vector<Column>{}};
    expect_error<std::invalid_argument>([&] { empty.add_column(int_column("x", {1, 2})); },
                                        "Column 'x' has row count 2; expected 0");

    // A frame can have rows without columns. Ten rows from row 1 are cut to the 4 that exist.
    Frame five(5);
    EXPECT_EQ(five.select_rows(1, 10).shape(), (std::pair<std::uint64_t, std::uint64_t>{4, 0}));
}

// add_column refuses a repeated name, but the constructor and select_columns accept one. Lookup by
// name then finds the last such column, and dtypes, keyed by name, keeps a single entry.
TEST(Frame, LookupsAndRepeatedNames) {
    std::vector<Column> cols;
    cols.push_back(int_column("x", {1}));
    cols.push_back(Column("x", DType::STRING, std::vector<std::string>{"s"}, NullMask{false}));
    Frame f(std::move(cols));
    EXPECT_EQ(f.column("x").dtype(), DType::STRING);
    EXPECT_EQ(f.column_names(), (std::vector<std::string>{"x", "x"}));
    EXPECT_EQ(f.dtypes().size(), 1u);
    EXPECT_EQ(f.dtypes().at("x"), "string");
    expect_error<std::out_of_range>([&] { f.column(std::string("nope")); }, "Column not found: nope");
    expect_error<std::out_of_range>([&] { f.column(std::uint64_t{2}); }, "Column index out of range");
    expect_error<std::out_of_range>([&] { f.column_mut(2); }, "Column index out of range");

    Frame g;
    g.add_column(int_column("a", {1, 2}));
    Frame sel = g.select_columns({"a", "a"});
    EXPECT_EQ(sel.num_cols(), 2u);
    EXPECT_EQ(sel.column_index("a"), 1u);
    // Selecting no columns still keeps the row count of 2.
    Frame none = g.select_columns({});
    EXPECT_EQ(none.shape(), (std::pair<std::uint64_t, std::uint64_t>{2, 0}));
}

TEST(Frame, SelectRowsKeepsTypesAndNulls) {
    Frame f;
    f.add_column(int_column("a", {1, std::nullopt, 3}));
    Column n("n", DType::NULL_TYPE);
    for (int i = 0; i < 3; ++i) n.push_null();
    f.add_column(std::move(n));
    Frame s = f.select_rows(1, 5);
    EXPECT_EQ(s.num_rows(), 2u);
    EXPECT_TRUE(s.column(std::uint64_t{0}).is_null(0));
    EXPECT_EQ(std::get<std::int64_t>(s.column(std::uint64_t{0}).at(1)), 3);
    EXPECT_EQ(s.column(std::uint64_t{1}).dtype(), DType::NULL_TYPE);
    EXPECT_TRUE(s.column(std::uint64_t{1}).is_null(1));
    // A start equal to the row count is allowed and gives no rows; one past it is an error even
    // when zero rows are asked for.
    EXPECT_EQ(f.select_rows(3, 1).num_rows(), 0u);
    expect_error<std::out_of_range>([&] { f.select_rows(4, 0); }, "Row start index out of range");
}

TEST(Frame, SelectRowsCopiesCellByCellSemantics) {
    // Columns built from given parts: a null row holding a stray value, and a
    // NULL_TYPE column whose mask says "not null". The copy stores what
    // push_null stores.
    Column i("i", DType::INT64, ValueBuffer<std::int64_t>{7, 8}, NullMask{true, false});
    // The mask claims that row 0 holds a value, but a column of this type has none to give, so the
    // copy marks it null.
    Column n("n", DType::NULL_TYPE, ColumnData{}, NullMask{false, true});
    Frame f(std::vector<Column>{i, n});
    Frame s = f.select_rows(0, 2);
    // The stray 7 under the null is replaced by 0, not carried along.
    EXPECT_EQ(std::get<ValueBuffer<std::int64_t>>(s.column(std::uint64_t{0}).data())[0], 0);
    EXPECT_TRUE(s.column(std::uint64_t{1}).is_null(0));

    // An inconsistent column fails only when a non-null row is read.
    Column bad("x", DType::STRING);
    // The null has to come first: selecting row 0 alone then passes, while selecting both rows
    // reaches the string stored under an INT64 tag.
    bad.push_null();
    bad.push_back(CellValue(std::string("s")));
    bad.set_dtype(DType::INT64);
    Frame g(std::vector<Column>{bad});
    EXPECT_EQ(g.select_rows(0, 1).num_rows(), 1u);
    EXPECT_TRUE(g.select_rows(0, 1).column(std::uint64_t{0}).is_null(0));
    EXPECT_EQ(g.select_rows(2, 0).num_rows(), 0u);
    expect_error<std::logic_error>([&] { g.select_rows(0, 2); },
                                   "Column type inconsistency: dtype does not match data variant");
}

TEST(Frame, CloneIsDeepAndMemoryUsageSumsColumns) {
    Frame f;
    f.add_column(int_column("a", {1, 2}));
    Frame c = f.clone();
    // Growing the clone's column must leave the original at 2 rows.
    c.column_mut(0).push_back(CellValue(std::int64_t{3}));
    EXPECT_EQ(f.column(std::uint64_t{0}).size(), 2u);
    EXPECT_EQ(f.memory_usage(), sizeof(Frame) + f.column(std::uint64_t{0}).memory_usage());
}

TEST(Describe, StatisticsByType) {
    Frame f;
    f.add_column(int_column("i", {1, 2, std::nullopt, 4}));
    const double inf = std::numeric_limits<double>::infinity();
    // count covers non-null cells, including NaN and infinity, while mean, min and max use only
    // the finite ones. Here just 1.5 is left, so all three are 1.5; the 0.0 lies under a null, and
    // reading it would pull min down to 0.
    f.add_column(Column("f", DType::FLOAT64, ValueBuffer<double>{1.5, std::nan(""), inf, 0.0},
                        NullMask{false, false, false, true}));
    f.add_column(Column("b", DType::BOOL, BoolData{true, false, true, false},
                        NullMask{false, false, false, true}));
    // The third cell is an empty text but not a null, so it counts as a distinct value: "a" and ""
    // make 2.
    f.add_column(Column("s", DType::STRING, std::vector<std::string>{"a", "a", "", ""},
                        NullMask{false, false, false, true}));
    f.add_column(Column("n", DType::NULL_TYPE, std::monostate{}, NullMask{true, true, true, true}));
    auto d = f.describe();
    ASSERT_EQ(d.size(), 4u);
    EXPECT_EQ(d[0].first, "i");
    ColumnSummary want_i{{"count", 3}, {"nulls", 1}, {"non_finite", 0}, {"mean", 7.0 / 3.0}, {"min", 1}, {"max", 4}};
    EXPECT_EQ(d[0].second, want_i);
    ColumnSummary want_f{{"count", 3}, {"nulls", 1}, {"non_finite", 2}, {"mean", 1.5}, {"min", 1.5}, {"max", 1.5}};
    EXPECT_EQ(d[1].second, want_f);
    ColumnSummary want_b{{"count", 3}, {"nulls", 1}, {"true", 2}, {"false", 1}, {"true_ratio", 2.0 / 3.0}};
    EXPECT_EQ(d[2].second, want_b);
    ColumnSummary want_s{{"count", 3}, {"nulls", 1}, {"unique", 2}};
    EXPECT_EQ(d[3].second, want_s);

    Frame empty;
    empty.add_column(int_column("e", {std::nullopt}));
    // Without values, mean, min and max are 0 rather than NaN, which would not compare equal even
    // to itself.
    ColumnSummary want_e{{"count", 0}, {"nulls", 1}, {"non_finite", 0}, {"mean", 0}, {"min", 0}, {"max", 0}};
    EXPECT_EQ(empty.describe()[0].second, want_e);
}

// The distinct count of texts against a set, from a handful of values to
// thousands (a table grown many times), with nulls and empty texts.
TEST(Describe, UniqueTextsMatchASet) {
    std::mt19937 rng(9);
    for (std::uint32_t domain : {2u, 60u, 20000u}) {
        std::vector<std::optional<std::string>> cells;
        std::set<std::string> distinct;
        for (int r = 0; r < 6000; ++r) {
            if (rng() % 10 == 0) {
                cells.emplace_back();
                continue;
            }
            const auto v = static_cast<std::uint32_t>(rng() % domain);
            // The prefix of 0 to 18 bytes varies the length, and the number keeps texts for
            // different v distinct: 20 gives one \x90 and then "20". Zero stands for the empty
            // text.
            std::string t = v == 0 ? std::string() : std::string(v % 19, '\x90') + std::to_string(v);
            distinct.insert(t);
            cells.emplace_back(std::move(t));
        }
        Frame f;
        f.add_column(text_column("s", cells));
        // Relies on "unique" being the last entry in a text column's summary.
        EXPECT_EQ(f.describe()[0].second.back(), (std::pair<std::string, double>{"unique", static_cast<double>(distinct.size())}));
    }
}

TEST(Frame, MutatorsRefuseWhileTheFrameIsRead) {
    const std::string in_use = "Frame is in use by another call and cannot be changed";
    Frame f;
    f.add_column(int_column("a", {1, 2}));
    EXPECT_FALSE(f.in_use());
    {
        // Guards nest: when inner ends, outer still holds the frame, so changes stay refused.
        const Frame::Reading outer(f);
        {
            const Frame::Reading inner(f);
            expect_error<std::runtime_error>([&] { f.add_column(int_column("b", {3, 4})); }, in_use);
        }
        // One reader still holds it; even an add that would fail anyway is refused first.
        EXPECT_TRUE(f.in_use());
        expect_error<std::runtime_error>([&] { f.add_column(int_column("a", {3})); }, in_use);
        // column_mut is refused at the call itself, because the reference it returns could change
        // the column later.
        expect_error<std::runtime_error>([&] { f.column_mut(0); }, in_use);
        expect_error<std::runtime_error>([&] { f.rebuild_index(); }, in_use);
        EXPECT_EQ(f.column_names(), (std::vector<std::string>{"a"}));

        // Copies and moves are other frames, not read by anyone.
        Frame copy = f;
        EXPECT_FALSE(copy.in_use());
        copy.add_column(int_column("c", {5, 6}));
        Frame moved = std::move(copy);
        EXPECT_FALSE(moved.in_use());
        moved.add_column(int_column("d", {7, 8}));
        EXPECT_EQ(moved.num_cols(), 3u);
        // Assigning from f only reads it, so this is allowed under the guard, and the target does
        // not take over f's readers.
        moved = f;
        EXPECT_FALSE(moved.in_use());
    }
    EXPECT_FALSE(f.in_use());
    f.add_column(int_column("b", {3, 4}));
    EXPECT_EQ(f.column_names(), (std::vector<std::string>{"a", "b"}));
}
