/*
 * Checks which texts the number parsers accept and what they yield, using literal inputs with the
 * expected verdict beside them. The parsers return a bool and write through their second argument,
 * so a number is looked at only after a success. The integer and double text rules are more
 * lenient in front of the number, where they skip whitespace, but still reject it behind. One
 * further test turns a double into an integer, which must throw when the value has no exact int64
 * form.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "test_support.hpp"
#include "velmor/number_parse.hpp"
#include "velmor/ops/value_rules.hpp"

using namespace velmor;
using namespace velmor::testing;

TEST(ParseInt64Digits, AcceptsExactlySignedDigitsInRange) {
    struct Case {
        const char* text;
        bool ok;
        std::int64_t value;
    };
    // Range is judged by value and not by length: a long run of zeros ending in 12 gives 12, while
    // 9223372036854775808, one past INT64_MAX, fails. With a minus sign the same digits are
    // INT64_MIN and pass.
    const Case cases[] = {
        {"0", true, 0},
        {"-0", true, 0},
        {"007", true, 7},
        {"9223372036854775807", true, INT64_MAX},
        {"-9223372036854775808", true, INT64_MIN},
        {"0000000000000000000000012", true, 12},
        {"9223372036854775808", false, 0},
        {"-9223372036854775809", false, 0},
        {"99999999999999999999", false, 0},
        {"", false, 0},
        {"-", false, 0},
        {"+1", false, 0},
        {"1 ", false, 0},
        {"1a", false, 0},
        {"--1", false, 0},
    };
    for (const auto& c : cases) {
        std::int64_t v = 0;
        EXPECT_EQ(parse_int64_digits(c.text, v), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(v, c.value) << c.text;
        }
    }
}

TEST(ParseDecimalDouble, GrammarRangeAndRounding) {
    struct Case {
        const char* text;
        bool ok;
        double value;
    };
    // The two ends of the range differ: 1e-400 is too small for a double and is accepted as 0,
    // while 1e999 is too large and is rejected.
    const Case cases[] = {
        {"+1.5", true, 1.5}, {".5", true, 0.5},       {"5.", true, 5.0},      {"1e-3", true, 1e-3},
        {"-2E+2", true, -200}, {"0.1", true, 0.1},    {"1e-400", true, 0.0},  {"4.9e-324", true, 4.9e-324},
        {"1e999", false, 0},  {"-1e999", false, 0},   {"1e", false, 0},       {"e5", false, 0},
        {".", false, 0},      {"", false, 0},          {"0x1p3", false, 0},    {"1,5", false, 0},
        {" 1", false, 0},     {"1 ", false, 0},        {"inf", false, 0},      {"nan", false, 0},
        {"+-1", false, 0},    {"1.5.2", false, 0},
    };
    for (const auto& c : cases) {
        // No case expects -1, so a parser that returned true without writing v would be caught,
        // even where the expected value is 0.
        double v = -1;
        EXPECT_EQ(parse_decimal_double(c.text, v), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(v, c.value) << c.text;
        }
    }
}

TEST(ValueRules, ParseDoubleText) {
    double v = 0;
    EXPECT_TRUE(parse_double_text(" 2", v));
    EXPECT_EQ(v, 2.0);
    EXPECT_TRUE(parse_double_text("NAN", v));
    EXPECT_TRUE(std::isnan(v));
    EXPECT_TRUE(parse_double_text("-INF", v));
    EXPECT_EQ(v, -std::numeric_limits<double>::infinity());
    EXPECT_TRUE(parse_double_text("+Inf", v));
    EXPECT_EQ(v, std::numeric_limits<double>::infinity());
    // Leading whitespace goes with digits only, so " 2" parses but " nan" does not, and a sign
    // goes with inf but not with nan.
    for (const char* bad : {"1.5 ", "1,5", "0x1p3", "1e", "e5", "infinity", "-nan", "", "1e999", " nan"}) {
        EXPECT_FALSE(parse_double_text(bad, v)) << bad;
    }
}

TEST(ValueRules, ExactDoubleToInt64) {
    EXPECT_EQ(exact_double_to_int64("x", -9223372036854775808.0), INT64_MIN);
    EXPECT_EQ(exact_double_to_int64("x", 3.0), 3);
    // 9223372036854775808.0 is 2^63, the first double above the int64 range. INT64_MAX itself has
    // no exact double, and converting it rounds to this same value, so an upper bound tested with
    // <= against it would let 2^63 through.
    for (double bad : {3.5, std::nan(""), HUGE_VAL, 9223372036854775808.0, 9.3e18}) {
        SCOPED_TRACE(bad);
        expect_error<std::invalid_argument>([&] { exact_double_to_int64("lower", bad); },
                                            "lower must be a finite integral value within int64 range.");
    }
}

TEST(ValueRules, IntegerAndBoolTextRules) {
    std::int64_t i = 0;
    EXPECT_TRUE(parse_integer_text_rule(" +42", i));
    EXPECT_EQ(i, 42);
    // One plus is dropped and the rest is read as a signed number, so "+-5" gives -5 while "++1"
    // leaves "+1" and fails.
    EXPECT_TRUE(parse_integer_text_rule("+-5", i));
    EXPECT_EQ(i, -5);
    for (const char* bad : {"42 ", "", "   ", "+", "0x10", "1,000", "++1"}) EXPECT_FALSE(parse_integer_text_rule(bad, i)) << bad;
    bool b = false;
    EXPECT_TRUE(parse_bool_token_rule("TRUE", b));
    EXPECT_TRUE(b);
    EXPECT_TRUE(parse_bool_token_rule("0", b));
    EXPECT_FALSE(b);
    for (const char* bad : {"yes", "no", " true", "2"}) EXPECT_FALSE(parse_bool_token_rule(bad, b)) << bad;
}
