/*
 * Checks clipping, safe division and text joining of frame columns against literal results, and
 * division also against a row-by-row model. The small tests fix how nulls, NaN, signed zeros and
 * column lists are treated, where the result column goes and which error is reported first. The
 * long division test fills two columns with edge values and null masks, runs the four type
 * pairings through the public function, then calls the portable routine directly. Both routes are
 * judged by the same comparison.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <random>
#include <type_traits>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "ops/divide_rows.hpp"
#include "test_support.hpp"
#include "velmor/ops/numeric.hpp"

using namespace velmor;
using namespace velmor::testing;


TEST(ClipNumeric, IntAndFloatColumns) {
    const double nan = std::nan("");
    // The text column holds "-5", which looks numeric, to show that clipping goes by column type
    // and not by content.
    Frame f({make_column("i", DType::INT64, {std::int64_t{-5}, std::int64_t{5}, std::int64_t{15}, kNull}),
             make_column("f", DType::FLOAT64, {-1.5, nan, 12.0, kNull}),
             make_column("s", DType::STRING, {std::string("-5"), kNull, std::string("x"), std::string("")})});
    // Passing no column list clips the numeric columns and passes the text column through.
    Frame out = clip_numeric(f, 0.0, 10.0, std::nullopt);
    EXPECT_EQ(out.column(0).dtype(), DType::INT64);
    EXPECT_EQ(cells_of(out.column(0)), (Cells{std::int64_t{0}, std::int64_t{5}, std::int64_t{10}, kNull}));
    auto fv = cells_of(out.column(1));
    EXPECT_EQ(std::get<double>(fv[0]), 0.0);
    // NaN lies neither below nor above a bound, so it passes through and does not become null.
    EXPECT_TRUE(std::isnan(std::get<double>(fv[1])));
    EXPECT_EQ(std::get<double>(fv[2]), 10.0);
    EXPECT_TRUE(out.column(1).is_null(3));
    EXPECT_EQ(cells_of(out.column(2)), cells_of(f.column(2)));

    // Reversed bounds give upper everywhere; NaN bounds do nothing for floats.
    EXPECT_EQ(cells_of(clip_numeric(f, 5.0, 1.0, std::nullopt).column(0)),
              (Cells{std::int64_t{1}, std::int64_t{1}, std::int64_t{1}, kNull}));
    // The list names only f. Column i would need the bounds as integers, and NaN has no integer
    // value.
    EXPECT_EQ(std::get<double>(clip_numeric(f, nan, nan, std::vector<std::string>{"f"}).column(1).at(0)), -1.5);
    // Only one bound.
    EXPECT_EQ(cells_of(clip_numeric(f, std::nullopt, 0.0, std::nullopt).column(0)),
              (Cells{std::int64_t{-5}, std::int64_t{0}, std::int64_t{0}, kNull}));
    EXPECT_EQ(cells_of(clip_numeric(f, std::nullopt, std::nullopt, std::nullopt).column(0)), cells_of(f.column(0)));
    // An empty list selects no column, unlike an absent list, which selects the numeric ones.
    EXPECT_EQ(cells_of(clip_numeric(f, 0.0, 1.0, std::vector<std::string>{}).column(0)), cells_of(f.column(0)));
    // Null rows keep the placeholder.
    EXPECT_EQ(std::get<ValueBuffer<std::int64_t>>(clip_numeric(f, 3.0, 4.0, std::nullopt).column(0).data())[3], 0);
}

TEST(ClipNumeric, IntegerBoundErrors) {
    Frame ints({make_column("i", DType::INT64, {std::int64_t{1}})});
    Frame floats({make_column("f", DType::FLOAT64, {2.0})});
    const std::string lower_msg = "lower must be a finite integral value within int64 range.";
    const std::string upper_msg = "upper must be a finite integral value within int64 range.";
    expect_error<std::invalid_argument>([&] { clip_numeric(ints, 0.5, std::nullopt, std::nullopt); }, lower_msg);
    // Both bounds are bad, and lower is reported first.
    expect_error<std::invalid_argument>([&] { clip_numeric(ints, 0.5, 0.5, std::nullopt); }, lower_msg);
    // This bound is 2^63, one more than the largest int64, and a double holds it exactly.
    expect_error<std::invalid_argument>([&] { clip_numeric(ints, 0.0, 9223372036854775808.0, std::nullopt); },
                                        upper_msg);
    expect_error<std::invalid_argument>(
        [&] { clip_numeric(ints, std::nullopt, std::numeric_limits<double>::infinity(), std::nullopt); }, upper_msg);
    // Bounds are converted even for an empty INT64 column, never without one.
    Frame empty_ints({Column("i", DType::INT64)});
    expect_error<std::invalid_argument>([&] { clip_numeric(empty_ints, 0.5, std::nullopt, std::nullopt); },
                                        lower_msg);
    // The same kind of fractional bound is fine for a FLOAT64 column: 2.0 is raised to 2.5.
    EXPECT_EQ(std::get<double>(clip_numeric(floats, 2.5, std::nullopt, std::nullopt).column(0).at(0)), 2.5);
    // The bad bound goes unnoticed because no INT64 column is selected.
    EXPECT_NO_THROW(clip_numeric(ints, 0.5, std::nullopt, std::vector<std::string>{}));
    // The bound -2^63 is the smallest int64 and exact as a double, so the low end of the range is
    // accepted.
    EXPECT_EQ(std::get<std::int64_t>(clip_numeric(ints, -9223372036854775808.0, std::nullopt, std::nullopt)
                                         .column(0)
                                         .at(0)),
              1);
    // A valid first name does not help: an unknown name later in the list still fails the call.
    expect_error<std::out_of_range>([&] { clip_numeric(ints, 0.0, 1.0, std::vector<std::string>{"i", "x"}); },
                                    "Column not found: x");
}

TEST(SafeDivide, ValuesAndPlacement) {
    // Only row 0 can be divided. The others have, in order, a zero divisor, a null numerator, a
    // null divisor and a negative zero divisor, and they take the fill value.
    Frame f({make_column("n", DType::INT64, {std::int64_t{1}, std::int64_t{4}, kNull, std::int64_t{6}, std::int64_t{3}}),
             make_column("d", DType::FLOAT64, {2.0, 0.0, 3.0, kNull, -0.0}),
             make_column("s", DType::STRING, {std::string("a"), kNull, kNull, kNull, kNull})});
    // The name q is new, so the result is appended after the existing columns.
    Frame out = safe_divide_columns(f, "n", "d", "q", 0.0);
    ASSERT_EQ(out.column_names(), (std::vector<std::string>{"n", "d", "s", "q"}));
    EXPECT_EQ(out.column(3).dtype(), DType::FLOAT64);
    EXPECT_EQ(cells_of(out.column(3)), (Cells{0.5, 0.0, 0.0, 0.0, 0.0}));

    // Naming an existing column replaces it in its place, even when it is the numerator. The fill
    // of -1.0 cannot be mistaken for a zero quotient.
    Frame replaced = safe_divide_columns(f, "n", "d", "n", -1.0);
    ASSERT_EQ(replaced.column_names(), f.column_names());
    EXPECT_EQ(cells_of(replaced.column(0)), (Cells{0.5, -1.0, -1.0, -1.0, -1.0}));
    EXPECT_EQ(cells_of(replaced.column(1)), cells_of(f.column(1)));

    const double nan = std::nan("");
    // Row 0 divides by integer zero and gets the fill, here NaN, while row 2 gets NaN because its
    // numerator is NaN.
    Frame g({make_column("a", DType::FLOAT64, {1.0, 1.0, nan}), make_column("b", DType::INT64,
                                                                          {std::int64_t{0}, std::int64_t{3}, std::int64_t{1}})});
    auto special = cells_of(safe_divide_columns(g, "a", "b", "q", nan).column(2));
    EXPECT_TRUE(std::isnan(std::get<double>(special[0])));
    EXPECT_EQ(std::get<double>(special[1]), 1.0 / 3.0);
    EXPECT_TRUE(std::isnan(std::get<double>(special[2])));
    // A NaN divisor is not zero, so the result is NaN and not the fill value 7.0.
    Frame h({make_column("a", DType::FLOAT64, {1.0}), make_column("b", DType::FLOAT64, {nan})});
    EXPECT_TRUE(std::isnan(std::get<double>(safe_divide_columns(h, "a", "b", "q", 7.0).column(2).at(0))));
}

// Long columns of edge values in all four pairings of types, through the
// four-rows-at-a-time path and the portable one, against IEEE division
// worked out here row by row.
TEST(SafeDivide, LongColumnsMatchRowByRowDivision) {
    // That is 339 rows, or 84 groups of four and 3 left over, so the tail after the last full
    // group is tested too.
    constexpr std::size_t kRows = 64 * 5 + 19;  // whole mask words and a partial one
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const std::int64_t big = std::numeric_limits<std::int64_t>::max();
    const std::int64_t small = std::numeric_limits<std::int64_t>::min();
    // Integers that a double cannot hold, rounded either way, and the halves' edges.
    const std::vector<std::int64_t> int_edges = {0, 1, -1, 3, big, small, small + 1, (std::int64_t{1} << 53) + 1,
                                                 (std::int64_t{1} << 53) + 3, -((std::int64_t{1} << 53) + 1),
                                                 big - 1024, big - 511, 0xFFFFFFFF, 0x100000000, -0x80000000,
                                                 0x7FFFFFFF, -0x100000001, 0x123456789ABCDEF};
    // 5e-324 is the smallest positive double: it must be divided by, not treated as zero, and 1.0
    // over it overflows to infinity.
    const std::vector<double> double_edges = {0.0, -0.0, 1.0, -3.5, nan, inf, -inf, 5e-324, 1e308, 0.1, 7.0};
    std::mt19937_64 rng(17);
    std::vector<std::int64_t> ints(kRows);
    std::vector<double> doubles(kRows);
    NullMask int_nulls(kRows, false), double_nulls(kRows, false);
    for (std::size_t r = 0; r < kRows; ++r) {
        ints[r] = rng() % 3 == 0 ? static_cast<std::int64_t>(rng()) : int_edges[rng() % int_edges.size()];
        doubles[r] = rng() % 4 == 0 ? std::ldexp(static_cast<double>(rng() % 1000) - 500, static_cast<int>(rng() % 40) - 20)
                                    : double_edges[rng() % double_edges.size()];
        // The two masks are drawn independently, and null rows still hold ordinary values
        // underneath, so code that ignored a mask would give a visible quotient.
        int_nulls.set(r, rng() % 9 == 0);
        double_nulls.set(r, rng() % 11 == 0);
    }
    const double fill = -2.25;
    // The parameters num and den are generic so that one model serves the four pairings of integer
    // and double vectors.
    auto expect_rows = [&](const double* out, auto num, auto den, const NullMask& nn, const NullMask& dn,
                           const char* what) {
        std::size_t wrong = 0;
        for (std::size_t r = 0; r < kRows; ++r) {
            const double d = static_cast<double>(den[r]);
            // Integers are converted to double before dividing, as the model defines the result.
            // The test d == 0.0 also holds for negative zero.
            const double want = nn[r] || dn[r] || d == 0.0 ? fill : static_cast<double>(num[r]) / d;
            // Any NaN is accepted for an expected NaN, since its bits may differ. Other values
            // must match bit for bit, which tells 0.0 from -0.0.
            const bool same = std::isnan(want) ? std::isnan(out[r])
                                               : std::bit_cast<std::uint64_t>(want) == std::bit_cast<std::uint64_t>(out[r]);
            // The count rises on every mismatch, but only the first three are printed, to keep a
            // broad failure readable.
            if (!same && wrong++ < 3) ADD_FAILURE() << what << " row " << r << ": " << out[r] << " want " << want;
        }
        EXPECT_EQ(wrong, 0u) << what;
    };
    // Element type and dtype are derived together from the vector, so the buffer and the column's
    // declared type cannot disagree.
    auto column_of = [](const char* name, const auto& values, const NullMask& nulls) {
        using V = std::decay_t<decltype(values[0])>;
        ValueBuffer<V> buffer(values.size());
        std::copy(values.begin(), values.end(), buffer.begin());
        return Column(name, std::is_same_v<V, double> ? DType::FLOAT64 : DType::INT64, std::move(buffer), nulls);
    };
    const Frame frame({column_of("i", ints, int_nulls), column_of("f", doubles, double_nulls)});
    for (const auto& [num, den] : std::vector<std::pair<std::string, std::string>>{
             {"i", "i"}, {"i", "f"}, {"f", "i"}, {"f", "f"}}) {
        const Frame out = safe_divide_columns(frame, num, den, "q", fill);
        // The pointer reads the storage of out, so it is valid only within this pass of the loop.
        // Column 2 is q, after i and f.
        const double* q = std::get<ValueBuffer<double>>(out.column(2).data()).data();
        const NullMask& nn = num == "i" ? int_nulls : double_nulls;
        const NullMask& dn = den == "i" ? int_nulls : double_nulls;
        const std::string what = num + "/" + den;
        // The pairing is known only at run time while the vectors differ in type, so each
        // combination needs its own call.
        if (num == "i") {
            den == "i" ? expect_rows(q, ints, ints, nn, dn, what.c_str()) : expect_rows(q, ints, doubles, nn, dn, what.c_str());
        } else {
            den == "i" ? expect_rows(q, doubles, ints, nn, dn, what.c_str())
                       : expect_rows(q, doubles, doubles, nn, dn, what.c_str());
        }
    }
    std::vector<double> portable(kRows);
    // Calling the routine by name tests it whichever path safe_divide_columns takes on this
    // machine. The second call reuses the buffer and overwrites it.
    divide_rows::divide_portable(ints.data(), doubles.data(), int_nulls, double_nulls, fill, portable.data());
    expect_rows(portable.data(), ints, doubles, int_nulls, double_nulls, "portable i/f");
    divide_rows::divide_portable(doubles.data(), ints.data(), double_nulls, int_nulls, fill, portable.data());
    expect_rows(portable.data(), doubles, ints, double_nulls, int_nulls, "portable f/i");
}

TEST(SafeDivide, Errors) {
    Frame f({make_column("n", DType::INT64, {std::int64_t{1}}), make_column("b", DType::BOOL, {true}),
             make_column("s", DType::STRING, {std::string("1")})});
    const std::string type_msg = "safe_divide_columns native path requires INT64 or FLOAT64 columns";
    expect_error<std::invalid_argument>([&] { safe_divide_columns(f, "n", "b", "q", 0.0); }, type_msg);
    expect_error<std::invalid_argument>([&] { safe_divide_columns(f, "s", "n", "q", 0.0); }, type_msg);
    // Neither column exists, and the numerator is the one reported.
    expect_error<std::out_of_range>([&] { safe_divide_columns(f, "x", "y", "q", 0.0); }, "Column not found: x");
    // Column b has an unsupported type, yet the missing divisor is reported: both lookups come
    // before the type check.
    expect_error<std::out_of_range>([&] { safe_divide_columns(f, "b", "y", "q", 0.0); }, "Column not found: y");
}

TEST(CombineColumns, RenderingAndNulls) {
    Frame f({make_column("s", DType::STRING, {std::string("a"), kNull, std::string("")}),
             make_column("n", DType::NULL_TYPE, {kNull, kNull, kNull}),
             make_column("i", DType::INT64, {std::int64_t{3}, kNull, std::int64_t{-7}}),
             make_column("f", DType::FLOAT64, {2.0, kNull, 1e-7}),
             make_column("b", DType::BOOL, {true, kNull, false})});
    Frame out = combine_columns(f, {"s", "n", "i"}, "-", "ab");
    // A null among other values joins as empty text with its separators kept: "a", "", "3" gives
    // "a--3". A row is null only when its listed cells are all null. In row 2 the text is empty
    // but not null, so "", "", "-7" gives "---7".
    EXPECT_EQ(cells_of(out.column(5)), (Cells{std::string("a--3"), kNull, std::string("---7")}));
    EXPECT_EQ(cells_of(combine_columns(f, {"f", "b", "f"}, ", ", "x").column(5)),
              (Cells{std::string("2.0, True, 2.0"), kNull, std::string("9.9999999999999995e-08, False, 9.9999999999999995e-08")}));
    // With no columns listed there is no value in any row, so the result is null throughout.
    EXPECT_EQ(cells_of(combine_columns(f, {}, "-", "x").column(5)), (Cells{kNull, kNull, kNull}));

    // Doubles are written with up to 17 significant digits, and a whole number without an exponent
    // gets ".0". So 1e16, with 17 digits, is written out in full, while 1e20 turns to exponent
    // form and gets no suffix.
    const std::vector<std::pair<double, std::string>> floats = {
        {3.0, "3.0"}, {2.5, "2.5"}, {0.1, "0.10000000000000001"}, {1e20, "1e+20"}, {-0.0, "-0.0"},
        {std::nan(""), "nan"}, {std::numeric_limits<double>::infinity(), "inf"}, {-1e300, "-1.0000000000000001e+300"},
        {123456789012345678.0, "1.2345678901234568e+17"}, {1e16, "10000000000000000.0"}};
    for (const auto& [v, want] : floats) {
        Frame g({make_column("f", DType::FLOAT64, {v})});
        EXPECT_EQ(std::get<std::string>(combine_columns(g, {"f"}, "", "o").column(1).at(0)), want) << want;
    }
}

TEST(CombineColumns, NamesAndErrors) {
    Frame f({make_column("a", DType::INT64, {std::int64_t{1}})});
    // A column may be listed twice. An output name already in use is appended as a second column,
    // where safe_divide_columns would replace the first.
    Frame out = combine_columns(f, {"a", "a"}, "+", "a");
    ASSERT_EQ(out.column_names(), (std::vector<std::string>{"a", "a"}));
    // Looking up the duplicated name finds the new text column, not the INT64 original.
    EXPECT_EQ(out.column("a").dtype(), DType::STRING);
    EXPECT_EQ(std::get<std::string>(out.column("a").at(0)), "1+1");
    expect_error<std::out_of_range>([&] { combine_columns(f, {"a", "zz"}, "", "o"); }, "Column not found: zz");
    // An empty frame with a fixed row count still gets its all-null column.
    Frame rows_only(4);
    // There is no column to take a length from, so the count must come from the frame itself.
    EXPECT_EQ(combine_columns(rows_only, {}, "-", "o").num_rows(), 4u);
}
