/*
 * Checks cast_types, which converts the columns named in a mapping and returns the new frame
 * together with a list of rejected cells. The error policy decides what a rejected cell does:
 * REPORT makes it null and records it, COERCE makes it null silently, and RAISE throws. One table
 * runs source and target types through the first two policies by way of cast_one. The remaining
 * tests use whole frames, where the order of failures, unmapped columns and bad target names
 * matter.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>

#include "test_support.hpp"
#include "velmor/ops/cast.hpp"

using namespace velmor;
using namespace velmor::testing;

namespace {

CellValue s(const char* text) { return std::string(text); }
// Fixes the cell's alternative as int64, so that a plain literal such as 3 cannot end up as
// another number type.
CellValue i(std::int64_t v) { return v; }

// Reduces failures to tuples, which compare with ==, so one assertion covers their content, count
// and order. The target type is left out.
std::vector<std::tuple<std::uint64_t, std::string, std::string>> failure_keys(const std::vector<CastFailure>& f) {
    std::vector<std::tuple<std::uint64_t, std::string, std::string>> out;
    for (const auto& x : f) out.emplace_back(x.row, x.column, x.value);
    return out;
}

// One column c cast to target; returns the result column and the failures under REPORT.
std::pair<Column, std::vector<CastFailure>> cast_one(DType dtype, const Cells& cells, const std::string& target,
                                                     CastErrors errors = CastErrors::REPORT) {
    auto [frame, failures] = cast_types(Frame({make_column("c", dtype, cells)}), {{"c", target}}, errors);
    // The pair takes its own column because frame ends with this function. The failures need
    // std::move, as a structured binding is not moved implicitly here.
    return {frame.column(0), std::move(failures)};
}

}  // namespace

// Every source type against every target: the result cells and which texts fail.
TEST(CastTypes, SourceTargetMatrix) {
    struct Case {
        DType source;
        Cells in;
        std::string target;
        Cells out;
        std::vector<std::string> failed;  // text forms of the rejected cells, in row order
    };
    const double nan = std::nan(""), inf = HUGE_VAL;
    // A null input stays null and is not a failure: the first case ends with four nulls in its
    // output but three failed texts. Matching values are not enough for a cast, since 3.0 to int64
    // and true to int64 are both rejected. Losing precision is no failure either: 9007199254740993
    // is 2^53 + 1, which has no exact double and becomes 9007199254740992.
    const std::vector<Case> cases = {
        {DType::STRING, {s("12"), s("+7"), s(" 3"), s("3 "), s("1.5"), s(""), s("+-4"), kNull}, "int64",
         {i(12), i(7), i(3), kNull, kNull, kNull, i(-4), kNull}, {"3 ", "1.5", ""}},
        {DType::STRING, {s("1e2"), s("NaN"), s("inf"), s(" .5"), s("x")}, "float64", {100.0, kNull, kNull, 0.5, kNull},
         {"NaN", "inf", "x"}},
        {DType::STRING, {s("TRUE"), s("0"), s("yes"), s(" true")}, "bool", {true, false, kNull, kNull}, {"yes", " true"}},
        {DType::STRING, {s(" a "), kNull}, "string", {s(" a "), kNull}, {}},
        {DType::INT64, {i(-12), i(0), kNull}, "string", {s("-12"), s("0"), kNull}, {}},
        {DType::INT64, {i(std::numeric_limits<std::int64_t>::min())}, "int64",
         {i(std::numeric_limits<std::int64_t>::min())}, {}},
        {DType::INT64, {i(9007199254740993), i(-3)}, "float64", {9007199254740992.0, -3.0}, {}},
        {DType::INT64, {i(1), i(0), i(2), i(-1)}, "bool", {true, false, kNull, kNull}, {"2", "-1"}},
        {DType::FLOAT64, {2.5, 1e-7, -0.0, nan, -inf}, "string",
         {s("2.500000"), s("0.000000"), s("-0.000000"), s("nan"), s("-inf")}, {}},
        {DType::FLOAT64, {3.0, kNull, -inf}, "int64", {kNull, kNull, kNull}, {"3.000000", "-inf"}},
        {DType::FLOAT64, {1.0, 0.0}, "bool", {kNull, kNull}, {"1.000000", "0.000000"}},
        // Finite values keep every digit; non-finite ones fail with their "%f" text.
        {DType::FLOAT64, {0.1234567, 1e-7, -0.0, 1e300, inf, nan}, "float64",
         {0.1234567, 1e-7, -0.0, 1e300, kNull, kNull}, {"inf", "nan"}},
        {DType::BOOL, {true, false, kNull}, "string", {s("true"), s("false"), kNull}, {}},
        {DType::BOOL, {true, false}, "int64", {kNull, kNull}, {"true", "false"}},
        {DType::BOOL, {true}, "float64", {kNull}, {"true"}},
        {DType::BOOL, {false, true}, "bool", {false, true}, {}},
        {DType::NULL_TYPE, {kNull, kNull}, "int64", {kNull, kNull}, {}},
        {DType::NULL_TYPE, {kNull}, "string", {kNull}, {}},
    };
    // Paired by index with target_names, so both arrays must keep the same order.
    const DType target_types[] = {DType::STRING, DType::INT64, DType::FLOAT64, DType::BOOL};
    const std::string target_names[] = {"string", "int64", "float64", "bool"};
    for (const auto& c : cases) {
        SCOPED_TRACE("source " + std::to_string(static_cast<int>(c.source)) + " to " + c.target);
        // No case has the null type as its target, so a name absent from target_names would leave
        // a type that no result should have.
        DType target = DType::NULL_TYPE;
        for (int k = 0; k < 4; ++k)
            if (target_names[k] == c.target) target = target_types[k];
        const auto [column, failures] = cast_one(c.source, c.in, c.target);
        // The result takes the target type even when there is nothing to convert: a NULL_TYPE
        // column cast to int64 becomes an INT64 column of nulls.
        expect_cells(column, target, c.out);
        std::vector<std::string> failed;
        for (const auto& f : failures) {
            EXPECT_EQ(f.column, "c");
            EXPECT_EQ(f.target_dtype, c.target);
            failed.push_back(f.value);
        }
        // Comparing whole vectors also catches a missing, extra or misplaced failure.
        EXPECT_EQ(failed, c.failed);
        // COERCE: the same cells, nothing recorded.
        const auto [coerced, none] = cast_one(c.source, c.in, c.target, CastErrors::COERCE);
        expect_cells(coerced, target, c.out);
        EXPECT_TRUE(none.empty());
    }
}

TEST(CastTypes, FailuresComeOutRowMajor) {
    // The columns stand in neither sorted nor reverse order, so failures listed in frame order
    // would not match. Row 3 fails in all five columns and settles how ties within a row are
    // broken.
    const Frame f({make_column("b", DType::STRING, {s("x"), s("1"), s("y"), s("z")}),
                   make_column("a", DType::STRING, {s("1"), s("q"), s("2"), s("w")}),
                   make_column("ab", DType::STRING, {s("1"), s("1"), s("1"), s("v")}),
                   make_column("\xc3\xa9", DType::STRING, {s("1"), s("1"), s("1"), s("u")}),
                   make_column("B", DType::STRING, {s("1"), s("1"), s("1"), s("t")})});
    const CastMapping m = {{"a", "int64"}, {"b", "int64"}, {"ab", "int64"}, {"\xc3\xa9", "int64"}, {"B", "int64"}};
    const auto [frame, failures] = cast_types(f, m, CastErrors::REPORT);
    using K = std::tuple<std::uint64_t, std::string, std::string>;
    // Within a row, failures follow the bytes of the column name, taken as unsigned: "B" (0x42)
    // comes before "a" (0x61), "a" before its extension "ab", and the name starting with 0xc3
    // last. Comparing signed chars would put that one first.
    EXPECT_EQ(failure_keys(failures), (std::vector<K>{{0, "b", "x"},
                                                       {1, "a", "q"},
                                                       {2, "b", "y"},
                                                       {3, "B", "t"},
                                                       {3, "a", "w"},
                                                       {3, "ab", "v"},
                                                       {3, "b", "z"},
                                                       {3, "\xc3\xa9", "u"}}));
    // Sorting the failures leaves the frame alone: column 0 is still "b", with its one good cell
    // converted.
    expect_cells(frame.column(0), DType::INT64, {kNull, i(1), kNull, kNull});
}

TEST(CastTypes, MappingEdges) {
    const Frame f({make_column("x", DType::INT64, {i(1), kNull}), make_column("y", DType::FLOAT64, {0.5, 1.5})});
    // A mapping entry for a column the frame lacks is ignored along with its target, so the bad
    // name "Int64" does not throw even under RAISE.
    for (const CastMapping& m : {CastMapping{}, CastMapping{{"nope", "Int64"}}}) {
        const auto [out, failures] = cast_types(f, m, CastErrors::RAISE);
        expect_same_frame(out, f);
        EXPECT_TRUE(failures.empty());
    }
    // Target names must match exactly, including case and spaces, and "null" is a column type but
    // not a target. COERCE does not soften this, because the policy covers cells and not the
    // mapping.
    for (const char* bad : {"Int64", "null", " int64", "STRING"}) {
        expect_error<std::invalid_argument>([&] { cast_types(f, {{"y", bad}}, CastErrors::COERCE); },
                                            std::string("Unknown target dtype for column 'y': ") + bad);
    }
}

TEST(CastTypes, RaiseStopsAtTheFirstFailingCellInColumnOrder) {
    // Column p converts fully, q passes its null at row 0 and fails on 3.0 at row 1, and r is
    // paired below with an unknown target. Two different errors are thus possible, and the policy
    // decides which one surfaces.
    const Frame f({make_column("p", DType::STRING, {s("1"), s("2")}),
                   make_column("q", DType::FLOAT64, {kNull, 3.0}),
                   make_column("r", DType::INT64, {i(5), i(6)})});
    // The failing cell in q throws before the target of r is looked at, so target names are not
    // all checked up front under RAISE.
    expect_error<std::invalid_argument>(
        [&] { cast_types(f, {{"p", "int64"}, {"q", "int64"}, {"r", "Bad"}}, CastErrors::RAISE); },
        "Cannot cast column 'q' value '3.000000' at row 1 to int64");
    // Under the other policies the unknown name of a later column is still reported.
    expect_error<std::invalid_argument>(
        [&] { cast_types(f, {{"p", "int64"}, {"q", "int64"}, {"r", "Bad"}}, CastErrors::REPORT); },
        "Unknown target dtype for column 'r': Bad");
    // The good cell in front shows that rows are counted from 0. The message quotes a text cell as
    // it stands, whereas the float above appears in its six-decimal form.
    const Frame g({make_column("v", DType::STRING, {s("7"), s("1.5")})});
    expect_error<std::invalid_argument>([&] { cast_types(g, {{"v", "int64"}}, CastErrors::RAISE); },
                                        "Cannot cast column 'v' value '1.5' at row 1 to int64");
}
