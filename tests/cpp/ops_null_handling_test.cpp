/*
 * Tests row selection, text-to-double parsing, exact double-to-integer conversion, and dropping
 * and filling nulls. Tables and small frames pin down conversions, error messages and the order of
 * checks. Randomized tests then compare the faster paths with simple models: stream extraction for
 * parsing, and row-by-row or cell-by-cell rebuilding for the frame operations. Row counts cluster
 * around multiples of 64, where the word-based code changes from one mask word to the next.
 * Generators use fixed seeds, so a failing input comes back on the next run.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <locale>
#include <random>
#include <sstream>
#include <stdexcept>

#include "ops/masked_fill.hpp"
#include "test_support.hpp"
#include "velmor/ops/null_handling.hpp"
#include "velmor/ops/row_selection.hpp"
#include "velmor/ops/value_rules.hpp"

using namespace velmor;
using namespace velmor::testing;

namespace {

// These three texts separate a value of the wrong kind from a number the column type cannot hold,
// so the tests can tell which check refused the fill.
const std::string kIncompatible = "Fill value is incompatible with target column type";
const std::string kNonFiniteFloat = "Non-finite numeric fill values are not permitted for float columns.";
const std::string kLossyInt = "Lossy or non-finite numeric fill values are not permitted for integer columns.";

// a: INT64, b: STRING, c: FLOAT64, d: BOOL; one null per column in different rows.
Frame mixed_frame() {
    // Rows 1, 2 and 3 hold the nulls of a, b and d in turn, and c has no null at all. Row 0 is
    // thus the one complete row, which the drop tests rely on.
    return Frame({
        make_column("a", DType::INT64, {std::int64_t{1}, kNull, std::int64_t{3}, std::int64_t{4}}),
        make_column("b", DType::STRING, {std::string("w"), std::string("x"), kNull, std::string("z")}),
        make_column("c", DType::FLOAT64, {1.5, 2.5, 3.5, 4.5}),
        make_column("d", DType::BOOL, {true, false, true, kNull}),
    });
}

}  // namespace

TEST(TakeRows, RepeatsReordersAndKeepsNulls) {
    const Frame f = mixed_frame();
    // Row numbers count from 0, may repeat and need not ascend. Row 1 is null in a, so both of its
    // copies must be null there.
    const Frame t = take_rows(f, {3, 1, 1});
    expect_cells(t.column(0), DType::INT64, {std::int64_t{4}, kNull, kNull});
    expect_cells(t.column(1), DType::STRING, {std::string("z"), std::string("x"), std::string("x")});
    expect_cells(t.column(3), DType::BOOL, {kNull, false, false});
    EXPECT_EQ(take_rows(Frame({make_column("n", DType::NULL_TYPE, {kNull, kNull})}), {1}).num_rows(), 1u);
    EXPECT_EQ(take_rows(Frame(), {}).num_cols(), 0u);
}

// parse_double_text beyond its special tokens must match formatted stream
// extraction under the classic locale with the whole text consumed.
TEST(ParseDoubleText, AgreesWithClassicStreamExtraction) {
    auto oracle = [](const std::string& t, double& v) {
        std::istringstream in(t);
        in.imbue(std::locale::classic());
        in >> v;
        // eof() holds only if extraction ran to the end of the text. For "1x" it stops at the x
        // without failing, so the missing eof is what rejects the text; a trailing space is
        // rejected the same way.
        return !in.fail() && in.eof();
    };
    std::mt19937 rng(7);
    const std::string alphabet = "0123456789.eE+- \tx,";
    // These cases sit where random texts of at most six characters seldom or never land:
    // underflow, the largest finite double, thirty digits, and signs or exponents with no digits
    // after them.
    std::vector<std::string> texts = {"1.e5", "-.5", "1e-400", "2.4703282292062328e-324", "1.7976931348623159e308",
                                      "123456789012345678901234567890", " \n+1", ".", "-", "1e+"};
    for (int i = 0; i < 100000; ++i) {
        std::string t;
        for (auto len = rng() % 7; len > 0; --len) t += alphabet[rng() % alphabet.size()];
        texts.push_back(t);
    }
    for (const auto& t : texts) {
        double a = 0, b = 0;
        const bool ok = oracle(t, b);
        // ASSERT stops at the first mismatch instead of flooding the log from a list this long.
        // Acceptance is compared before the value, because the value matters only for an accepted
        // text.
        ASSERT_EQ(parse_double_text(t, a), ok) << "'" << t << "'";
        if (ok) {
            ASSERT_EQ(a, b) << "'" << t << "'";
        }
    }
}

// The word-at-a-time reading must give parse_double_text's answer whatever
// bytes follow the text in its buffer.
TEST(ParseDoubleText, PaddedReadingAgreesWhateverFollows) {
    std::mt19937 rng(11);
    // The digits appear four times, making 40 of the 46 characters digits. Long runs of digits
    // with perhaps one dot are then common, and signs, spaces and exponents stay rare.
    const std::string alphabet = "0123456789012345678901234567890123456789..-+ e";
    // Lengths cluster around eight bytes, the size of a 64-bit word: "12345678" fills one exactly,
    // and "-1234567.8" runs past it.
    std::vector<std::string> texts = {"",      ".",        "-",        "+.",       "5.",        ".5",        "-0.0",
                                      "+0",    "12345678", "1234567.", ".1234567", "-1234567.8", "99999999", "1.2.3",
                                      "-.",    "0.000000", "1234.5678"};
    for (int i = 0; i < 200000; ++i) {
        std::string t;
        for (auto len = rng() % 11; len > 0; --len) t += alphabet[rng() % alphabet.size()];
        texts.push_back(t);
    }
    for (const auto& t : texts) {
        for (const char* after : {"\0\0\0\0\0\0\0\0\0", "123456789", "........."}) {
            // The explicit length copies the zero bytes too, where a plain C string would end at
            // the first. Each literal has ten bytes with its terminator, so kDecimalReadAhead must
            // not exceed ten. Digits or dots placed here would change the result if the reader
            // took them as part of the text.
            std::string buffer = t + std::string(after, kDecimalReadAhead);
            double want = 0, got = 0;
            const bool ok = parse_double_text(t, want);
            ASSERT_EQ(parse_double_text_padded(buffer.data(), t.size(), got), ok) << "'" << t << "'";
            if (ok) {
                // Comparing bits separates -0.0 from 0.0, which == treats as equal; "-0.0" in the
                // list depends on it.
                ASSERT_EQ(std::bit_cast<std::uint64_t>(got), std::bit_cast<std::uint64_t>(want)) << "'" << t << "'";
            }
        }
    }
}

TEST(ExactDoubleToInt64, Bounds) {
    // -2^63 is exactly the smallest int64 and is accepted, while +2^63 in the list below is one
    // above the largest and is refused. The first argument becomes the opening of the error
    // message.
    EXPECT_EQ(exact_double_to_int64("x", -9223372036854775808.0), std::numeric_limits<std::int64_t>::min());
    EXPECT_EQ(exact_double_to_int64("x", -0.0), 0);
    for (double bad : {9223372036854775808.0, 0.5, std::nan(""), -HUGE_VAL}) {
        expect_error<std::invalid_argument>([&] { exact_double_to_int64("Some value", bad); },
                                            "Some value must be a finite integral value within int64 range.");
    }
}

TEST(DropNulls, SubsetChoosesTheColumnsThatCount) {
    const Frame f = mixed_frame();
    // Without a subset each column counts, so just row 0 survives.
    const Frame all = drop_nulls(f, std::nullopt);
    expect_cells(all.column(0), DType::INT64, {std::int64_t{1}});
    expect_cells(all.column(3), DType::BOOL, {true});

    // Naming a twice changes nothing. Only row 1 goes, and the nulls of b and d in the kept rows 2
    // and 3 stay as they are.
    const Frame by_a = drop_nulls(f, std::vector<std::string>{"a", "a"});
    expect_cells(by_a.column(0), DType::INT64, {std::int64_t{1}, std::int64_t{3}, std::int64_t{4}});
    expect_cells(by_a.column(1), DType::STRING, {std::string("w"), kNull, std::string("z")});
    expect_cells(by_a.column(3), DType::BOOL, {true, true, kNull});

    EXPECT_EQ(drop_nulls(f, std::vector<std::string>{"c"}).num_rows(), 4u);
}

TEST(DropNulls, Errors) {
    const Frame f = mixed_frame();
    // An empty subset is refused even for a frame with no columns. It does not mean "no columns
    // count", unlike the empty list given to fill_nulls further down.
    expect_error<std::invalid_argument>([&] { drop_nulls(Frame(), std::vector<std::string>{}); },
                                        "drop_nulls subset cannot be empty");
    // Checked even though column c has no nulls at all.
    expect_error<std::out_of_range>([&] { drop_nulls(f, std::vector<std::string>{"c", "zz"}); },
                                    "Column not found: zz");
}

TEST(DropNulls, DegenerateFrames) {
    // Each row has a null in a different column, so no row is left, yet names and types must
    // survive in the empty result.
    const Frame every_row_null({make_column("a", DType::INT64, {kNull, std::int64_t{1}}),
                                make_column("b", DType::STRING, {std::string("s"), kNull})});
    const Frame none_left = drop_nulls(every_row_null, std::nullopt);
    EXPECT_EQ(none_left.num_rows(), 0u);
    EXPECT_EQ(none_left.column_names(), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(none_left.column(1).dtype(), DType::STRING);

    const Frame with_null_type({make_column("a", DType::INT64, {std::int64_t{1}}),
                                make_column("n", DType::NULL_TYPE, {kNull})});
    // The NULL_TYPE cell counts as a null like any other, so its row goes unless the subset leaves
    // that column out.
    EXPECT_EQ(drop_nulls(with_null_type, std::nullopt).num_rows(), 0u);
    EXPECT_EQ(drop_nulls(with_null_type, std::vector<std::string>{"a"}).num_rows(), 1u);

    // A frame can have rows without columns. Dropping from it gives zero rows, although there is
    // no cell that could be null.
    const Frame no_columns = drop_nulls(Frame(5), std::nullopt);
    EXPECT_EQ(no_columns.num_cols(), 0u);
    EXPECT_EQ(no_columns.num_rows(), 0u);

    // However many rows: no memory in proportion to them, and the subset is still checked.
    const Frame most = drop_nulls(Frame(~std::uint64_t{0}), std::nullopt);
    EXPECT_EQ(most.shape(), (std::pair<std::uint64_t, std::uint64_t>{0, 0}));
    expect_error<std::out_of_range>([] { drop_nulls(Frame(~std::uint64_t{0}), std::vector<std::string>{"a"}); },
                                    "Column not found: a");
    expect_error<std::invalid_argument>([] { drop_nulls(Frame(~std::uint64_t{0}), std::vector<std::string>{}); },
                                        "drop_nulls subset cannot be empty");
}

// The fill cell by column type and value kind, for a column holding one null.
TEST(FillNulls, FillCellTable) {
    // An empty error means the fill must succeed and give expected. Otherwise the fill must throw
    // that message, and expected is just a filler.
    struct Case {
        DType dtype;
        CellValue value;
        CellValue expected;  // the filled cell, unless error is set
        std::string error;
    };
    const double nan = std::nan(""), inf = HUGE_VAL;
    // Text for a number may have leading spaces and a sign but nothing after the digits: " +42"
    // works and "42 " does not. Doubles going into INT64 must be whole and in range, so 9.3e18
    // fails against a maximum near 9.22e18. For BOOL, numbers count as true unless they equal
    // zero, which makes NaN true and -0.0 false.
    const std::vector<Case> cases = {
        {DType::STRING, std::string("t"), std::string("t"), ""},
        {DType::STRING, std::int64_t{-7}, std::string("-7"), ""},
        {DType::STRING, 2.5, std::string("2.500000"), ""},
        {DType::STRING, inf, std::string("inf"), ""},
        {DType::STRING, false, std::string("false"), ""},
        {DType::INT64, 3.0, std::int64_t{3}, ""},
        {DType::INT64, -9223372036854775808.0, std::numeric_limits<std::int64_t>::min(), ""},
        {DType::INT64, 3.5, kNull, kLossyInt},
        {DType::INT64, nan, kNull, kLossyInt},
        {DType::INT64, 9.3e18, kNull, kLossyInt},
        {DType::INT64, std::string(" +42"), std::int64_t{42}, ""},
        {DType::INT64, std::string("42 "), kNull, kIncompatible},
        {DType::INT64, std::string(""), kNull, kIncompatible},
        {DType::INT64, std::string("  "), kNull, kIncompatible},
        {DType::INT64, std::string("+"), kNull, kIncompatible},
        {DType::INT64, std::string("0x10"), kNull, kIncompatible},
        {DType::INT64, true, std::int64_t{1}, ""},
        {DType::FLOAT64, std::int64_t{7}, 7.0, ""},
        {DType::FLOAT64, std::string("1e2"), 100.0, ""},
        {DType::FLOAT64, std::string(" 2.5"), 2.5, ""},
        {DType::FLOAT64, std::string("2.5 "), kNull, kIncompatible},
        {DType::FLOAT64, std::string("abc"), kNull, kIncompatible},
        {DType::FLOAT64, std::string("NaN"), kNull, kNonFiniteFloat},
        {DType::FLOAT64, std::string("inf"), kNull, kNonFiniteFloat},
        {DType::FLOAT64, -inf, kNull, kNonFiniteFloat},
        {DType::FLOAT64, true, 1.0, ""},
        {DType::BOOL, std::string("TRUE"), true, ""},
        {DType::BOOL, std::string("1"), true, ""},
        {DType::BOOL, std::string("False"), false, ""},
        {DType::BOOL, std::string("yes"), kNull, kIncompatible},
        {DType::BOOL, std::string(" true"), kNull, kIncompatible},
        {DType::BOOL, std::int64_t{2}, true, ""},
        {DType::BOOL, std::int64_t{0}, false, ""},
        {DType::BOOL, -0.0, false, ""},
        {DType::BOOL, nan, true, ""},
        {DType::NULL_TYPE, std::string("x"), kNull, kIncompatible},
        {DType::NULL_TYPE, std::int64_t{1}, kNull, kIncompatible},
        {DType::NULL_TYPE, 1.0, kNull, kIncompatible},
        {DType::NULL_TYPE, true, kNull, kIncompatible},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("dtype " + std::to_string(static_cast<int>(c.dtype)) + " value " + show(c.value));
        const Frame f({make_column("k", c.dtype, {kNull})});
        if (!c.error.empty()) {
            expect_error<std::invalid_argument>([&] { fill_nulls(f, c.value, std::nullopt); }, c.error);
            continue;
        }
        expect_cells(fill_nulls(f, c.value, std::nullopt).column(0), c.dtype, {c.expected});
    }
}

TEST(FillNulls, OnlyConsideredColumnsAndOnlyNullCells) {
    const Frame f = mixed_frame();
    // The fill is converted for each column separately, so the integer 0 becomes 0 in a and the
    // text "0" in b. Column d is not listed and keeps its null.
    const Frame filled = fill_nulls(f, std::int64_t{0}, std::vector<std::string>{"a", "b", "a"});
    expect_cells(filled.column(0), DType::INT64, {std::int64_t{1}, std::int64_t{0}, std::int64_t{3}, std::int64_t{4}});
    expect_cells(filled.column(1), DType::STRING,
                 {std::string("w"), std::string("x"), std::string("0"), std::string("z")});
    expect_cells(filled.column(3), DType::BOOL, {true, false, true, kNull});
    expect_same_frame(f, mixed_frame());

    // A null fill changes nothing and skips the type checks, so even a NULL_TYPE column is
    // accepted below.
    expect_same_frame(fill_nulls(f, kNull, std::nullopt), f);
    expect_same_frame(fill_nulls(f, std::int64_t{9}, std::vector<std::string>{}), f);
    expect_same_frame(fill_nulls(Frame({make_column("n", DType::NULL_TYPE, {kNull})}), kNull, std::nullopt),
                      Frame({make_column("n", DType::NULL_TYPE, {kNull})}));
    // Column names are still looked up when the fill is null.
    expect_error<std::out_of_range>([&] { fill_nulls(f, kNull, std::vector<std::string>{"q"}); },
                                    "Column not found: q");
}

// A fill equal to what the null rows already hold (0) may share the values;
// any other fill, -0.0 included, must be written.
TEST(FillNulls, FillEqualToThePlaceholderKeepsEveryValue) {
    // 200 rows take three full 64-row words and 8 rows of a fourth, so a partly used last word is
    // covered.
    const std::uint64_t n = 200;
    NullMask mask(n, false);
    ValueBuffer<std::int64_t> ints(n, 0);
    ValueBuffer<double> floats(n, 0.0);
    for (std::uint64_t r = 0; r < n; ++r) {
        // Row 100 gets a genuine 0 that is not null, equal to the placeholder in the null rows.
        ints[r] = static_cast<std::int64_t>(r) - 100;
        floats[r] = static_cast<double>(r) / 4;
    }
    // The nulls lie on both sides of the first word boundary, inside a later word, and at the
    // first and last rows. Their values are set back to 0 because the loop above wrote numbers
    // there, and the shared-value case needs the placeholder.
    for (std::uint64_t r : {0, 63, 64, 65, 150, 199}) {
        mask.set(r, true);
        ints[r] = 0;
        floats[r] = 0.0;
    }
    const Frame f({Column("i", DType::INT64, ints, mask), Column("x", DType::FLOAT64, floats, mask)});
    const Frame before = f.clone();

    auto expect_filled = [&](const Frame& got, const std::string& name, const CellValue& fill) {
        // Expected cells are read from f each time, so f must stay unchanged for the later calls
        // to be right; the comparison with before checks that.
        const Column& source = f.column(name);
        Cells want;
        for (std::uint64_t r = 0; r < n; ++r) want.push_back(mask[r] ? fill : source.at(r));
        expect_cells(got.column(name), source.dtype(), want);
        // Correct values alone are not enough: the result's mask must also be cleared, even when
        // the values are shared with the source.
        EXPECT_FALSE(got.column(name).null_mask().has_nulls()) << name;
    };
    const Frame zero = fill_nulls(f, std::int64_t{0}, std::nullopt);
    expect_filled(zero, "i", std::int64_t{0});
    expect_filled(zero, "x", 0.0);
    const Frame minus_zero = fill_nulls(f, -0.0, std::vector<std::string>{"x"});
    expect_filled(minus_zero, "x", -0.0);
    // signbit is needed because -0.0 == 0.0. Keeping the placeholder instead of writing the fill
    // would leave the sign bit clear.
    for (std::uint64_t r : {0, 63, 199}) EXPECT_TRUE(std::signbit(std::get<double>(minus_zero.column("x").at(r))));
    expect_filled(fill_nulls(f, std::int64_t{7}, std::nullopt), "i", std::int64_t{7});

    // Results and source stay independent when either side changes.
    Column shared = zero.column("i");
    // Growing a copy of the result must leave both the result and the source frame as they were,
    // even if all three began with the same values in memory.
    shared.push_back(std::int64_t{1});
    expect_same_frame(f, before);
    expect_filled(zero, "i", std::int64_t{0});
}

// The one-pass fill, with vector blends and in its portable form, against a
// row-by-row model, into buffers of exactly the rows (ASan catches any access
// past them): row counts around 64-row words and 4-row lanes; nulls sparse,
// everywhere, at word and lane edges, or in every other word only.
TEST(MaskedFill, BothFormsMatchARowByRowModel) {
    std::mt19937_64 rng(5);
    // 131 is two words plus three rows, a tail shorter than a lane of four; 5 and 65 each leave a
    // single row over.
    for (std::uint64_t n : {1, 3, 4, 5, 63, 64, 65, 128, 131, 1000}) {
        for (int pattern = 0; pattern < 4; ++pattern) {
            NullMask mask(n, false);
            std::vector<std::uint64_t> src(n);
            for (std::uint64_t r = 0; r < n; ++r) {
                // Pattern 2 marks the first and last rows of each word and the last row of each
                // lane. Pattern 3 leaves even-numbered words without nulls and marks about half
                // the rows of odd ones, so words with and without nulls alternate.
                const bool null = pattern == 0   ? rng() % 20 == 0
                                  : pattern == 1 ? true
                                  : pattern == 2 ? r % 64 == 0 || r % 64 == 63 || r % 4 == 3
                                                 : (r / 64) % 2 == 1 && rng() % 2 == 0;
                mask.set(r, null);
                // Null rows get random bits as well, so a source value copied where the fill
                // belongs shows up.
                src[r] = rng();
            }
            const std::uint64_t fill = rng();
            std::vector<std::uint64_t> want(n);
            for (std::uint64_t r = 0; r < n; ++r) want[r] = mask[r] ? fill : src[r];
            for (auto copy : {&masked_fill::copy8, &masked_fill::copy8_portable}) {
                // Starting from the complement of the fill means a null row that was never written
                // cannot pass for a filled one.
                std::vector<std::uint64_t> got(n, ~fill);
                copy(src.data(), mask, fill, got.data());
                EXPECT_EQ(got, want) << "rows " << n << ", pattern " << pattern;
            }
        }
    }
}

TEST(FillNulls, ValueIsCheckedBeforeRowsInColumnOrder) {
    // No nulls and no rows: the value is still checked for each considered column.
    const Frame no_nulls({make_column("a", DType::INT64, {std::int64_t{1}})});
    expect_error<std::invalid_argument>([&] { fill_nulls(no_nulls, std::string("x"), std::nullopt); }, kIncompatible);
    // With no rows there is nothing to fill, but the infinite value must still be refused for the
    // FLOAT64 column.
    const Frame empty({make_column("a", DType::FLOAT64, {})});
    expect_error<std::invalid_argument>([&] { fill_nulls(empty, HUGE_VAL, std::nullopt); }, kNonFiniteFloat);

    // 2.5 fails the INT64 column (lossy) before the NULL_TYPE one (incompatible), and the other way round.
    const Frame ab({make_column("i", DType::INT64, {kNull}), make_column("n", DType::NULL_TYPE, {kNull})});
    expect_error<std::invalid_argument>([&] { fill_nulls(ab, 2.5, std::nullopt); }, kLossyInt);
    const Frame ba({make_column("n", DType::NULL_TYPE, {kNull}), make_column("i", DType::INT64, {kNull})});
    expect_error<std::invalid_argument>([&] { fill_nulls(ba, 2.5, std::nullopt); }, kIncompatible);
}

namespace {

// The rows accepted by keep, rebuilt cell by cell through at().
Frame rows_by_cells(const Frame& f, const std::vector<std::uint64_t>& rows) {
    // Reads one cell at a time and builds new columns, so the model does not use the row-copying
    // code under test. Name and type come from the source column, which keeps them right when no
    // rows are chosen.
    std::vector<Column> out;
    for (const Column& c : f.columns()) {
        Cells cells;
        for (auto r : rows) cells.push_back(c.is_null(r) ? kNull : c.at(r));
        out.push_back(make_column(c.name(), c.dtype(), cells));
    }
    return Frame(std::move(out));
}

// Columns of every storage type; i and b null at about rate, t at half of it,
// f never. Texts run from empty to past 16 bytes.
Frame random_frame(std::mt19937_64& rng, std::uint64_t rows, double rate) {
    // Draws from 0 to 999 and compares with p * 1000: 0.02 gives 20 chances in 1000, 0 never gives
    // a null and 1 always does.
    const auto null_at = [&](double p) { return static_cast<double>(rng() % 1000) < p * 1000; };
    Cells i, t, f, b;
    for (std::uint64_t r = 0; r < rows; ++r) {
        i.push_back(null_at(rate) ? kNull : CellValue{static_cast<std::int64_t>(rng() % 100)});
        std::string s(rng() % 40, ' ');
        for (auto& ch : s) ch = static_cast<char>('a' + rng() % 26);
        t.push_back(null_at(rate / 2) ? kNull : CellValue{s});
        // Multiples of 1/8 are exact in binary, so copied values can be compared without rounding.
        f.push_back(CellValue{static_cast<double>(rng() % 1000) / 8});
        b.push_back(null_at(rate) ? kNull : CellValue{rng() % 2 == 0});
    }
    return Frame({make_column("i", DType::INT64, i), make_column("t", DType::STRING, t),
                  make_column("f", DType::FLOAT64, f), make_column("b", DType::BOOL, b)});
}

}  // namespace

// Row counts around word edges, from no nulls (long kept runs across words) to
// all nulls, whole frame and one column, against a model that reads cells.
TEST(DropNulls, MatchesCellByCellModel) {
    std::mt19937_64 rng(17);
    for (std::uint64_t rows : {0, 1, 63, 64, 65, 127, 129, 1000}) {
        for (double rate : {0.0, 0.02, 0.5, 1.0}) {
            const Frame f = random_frame(rng, rows, rate);
            // The empty Subset means that all columns count, while the second one considers t
            // alone.
            for (const Subset& subset : {Subset{}, Subset{std::vector<std::string>{"t"}}}) {
                std::vector<std::uint64_t> kept;
                for (std::uint64_t r = 0; r < rows; ++r) {
                    // Column 1 is t, which counts in both cases. The other columns are added only
                    // without a subset, so with {"t"} a row that is null in i or b is kept.
                    bool null = f.column(1).is_null(r);
                    if (!subset)
                        for (const Column& c : f.columns()) null = null || c.is_null(r);
                    if (!null) kept.push_back(r);
                }
                SCOPED_TRACE(std::to_string(rows) + " rows, null rate " + std::to_string(rate));
                // Comparing whole frames also checks that kept rows stay in order and that nulls
                // outside the subset survive.
                expect_same_frame(drop_nulls(f, subset), rows_by_cells(f, kept));
            }
        }
    }
}

// Runs of following rows, repeats and jumps back, against the same model.
TEST(TakeRows, MatchesCellByCellModel) {
    std::mt19937_64 rng(23);
    const Frame f = random_frame(rng, 300, 0.1);
    std::vector<std::uint64_t> rows;
    while (rows.size() < 500) {
        const std::uint64_t start = rng() % 300;
        // About one draw in five takes a run of 1 to 40 following rows and the rest take a single
        // row, so long copies mix with jumps.
        const std::uint64_t run = rng() % 5 == 0 ? 1 + rng() % 40 : 1;
        // The bound cuts a run at the end of the frame: start 295 with run 40 gives rows 295 to
        // 299. The last run may carry the list past 500 entries, which does no harm.
        for (std::uint64_t r = start; r < std::min<std::uint64_t>(300, start + run); ++r) rows.push_back(r);
    }
    // Ends on the frame's last row, so the final copy reaches the end of each source column.
    rows.push_back(299);
    expect_same_frame(take_rows(f, rows), rows_by_cells(f, rows));
}
