/*
 * Checks how tokens are classified and converted to integers, floats, bools and text, first with
 * hand-written tokens whose results are known, then with random tokens sent along two routes that
 * must agree. Parsers built by parser_with serve infer_type and parse_value, while the NumberText
 * tests call the grouping, normalising and strict parsing functions directly. The last two tests
 * take parse_value as the reference for ColumnBuilder and for the parser's fast paths. Their
 * generators have fixed seeds, so a failing token comes up again on the next run.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "test_support.hpp"
#include "csv/column_builder.hpp"
#include "csv/csv_parser.hpp"
#include "csv/number_text.hpp"

using namespace velmor;
using namespace velmor::testing;

namespace {

CsvParser parser_with(char decimal, std::optional<char> thousands) {
    CsvConfig config;
    config.decimal_separator = decimal;
    config.thousands_separator = thousands;
    return CsvParser(config);
}

struct InferCase {
    std::string token;
    DType type;
};

// Passes true for a forced column, so a token that does not convert throws instead of giving a
// null.
std::string error_of(const CsvParser& p, const std::string& token, DType type) {
    return error_message<std::runtime_error>([&] { p.parse_value(token, type, true); });
}

}  // namespace

// NULL_TYPE stands for an empty token and also for an ambiguous number such as "1.2.3", which has
// only number characters but two decimal points. A letter in the token, or a lack of digits as in
// "..", makes it STRING instead.
TEST(InferType, DefaultSeparators) {
    // An unsigned integer with a leading zero stays text, so "007" keeps its zeros, but a sign
    // turns that rule off and "-007" is INT64. Integers beyond the int64 range become STRING, not
    // FLOAT64. A float that overflows, like "1e400", is STRING too, while "1e-400" underflows and
    // is still FLOAT64.
    const InferCase cases[] = {
        {"", DType::NULL_TYPE},
        {" ", DType::STRING},
        {" 12 ", DType::INT64},
        {"0", DType::INT64},
        {"-0", DType::INT64},
        {"+5", DType::INT64},
        {"+-5", DType::INT64},
        {"-007", DType::INT64},
        {"+007", DType::INT64},
        {"007", DType::STRING},
        {"00", DType::STRING},
        {"12345678901234567890", DType::STRING},
        {"-9223372036854775808", DType::INT64},
        {"9223372036854775807", DType::INT64},
        {"9223372036854775808", DType::STRING},
        {"1e5", DType::FLOAT64},
        {".5", DType::FLOAT64},
        {"5.", DType::FLOAT64},
        {"-1.5E-3", DType::FLOAT64},
        {"0.5", DType::FLOAT64},
        {"00.5", DType::FLOAT64},
        {"NaN", DType::FLOAT64},
        {"inf", DType::FLOAT64},
        {"-INF", DType::FLOAT64},
        {"+inf", DType::FLOAT64},
        {" inf ", DType::FLOAT64},
        {"Infinity", DType::STRING},
        {"+nan", DType::STRING},
        {"-nan", DType::STRING},
        {"0x1A", DType::STRING},
        {"-0X1A", DType::STRING},
        {"1e400", DType::STRING},
        {"1e-400", DType::FLOAT64},
        {"1e", DType::STRING},
        {".", DType::STRING},
        {"-", DType::STRING},
        {"TRUE", DType::BOOL},
        {" false ", DType::BOOL},
        {"1", DType::INT64},
        {"yes", DType::STRING},
        {"1.2.3", DType::NULL_TYPE},
        {"-1..2", DType::NULL_TYPE},
        {"..", DType::STRING},
        {"1,234", DType::STRING},
        {"n/a", DType::STRING},
        {"hello", DType::STRING},
        {"caf\xC3\xA9", DType::STRING},
    };
    const CsvParser p = parser_with('.', std::nullopt);
    // The brackets make blanks at the ends of a token visible in a failure message.
    for (const auto& c : cases) EXPECT_EQ(p.infer_type(c.token), c.type) << "[" << c.token << "]";
}

TEST(InferType, ConfiguredSeparators) {
    const CsvParser comma_thousands = parser_with('.', ',');
    // Groups after the first must have three digits and the first one to three, so "12,34" and
    // "1234,567" are ambiguous. A number without separators, such as "1234", is still accepted.
    const InferCase thousand_cases[] = {
        {"1,234", DType::INT64},         {"-1,000,000", DType::INT64}, {"1,234.5", DType::FLOAT64},
        {"12,34", DType::NULL_TYPE},     {"1234,567", DType::NULL_TYPE}, {"a,b", DType::STRING},
        {",123", DType::NULL_TYPE},      {"1,234,", DType::NULL_TYPE}, {"1234", DType::INT64},
        {" 1,234 ", DType::INT64},
    };
    for (const auto& c : thousand_cases) EXPECT_EQ(comma_thousands.infer_type(c.token), c.type) << c.token;

    const CsvParser euro = parser_with(',', '.');
    EXPECT_EQ(euro.infer_type("1.000,5"), DType::FLOAT64);
    EXPECT_EQ(euro.infer_type("1,5"), DType::FLOAT64);
    // The point is the thousands separator here and only one digit follows it, so the token is
    // ambiguous and is not read as one and a half.
    EXPECT_EQ(euro.infer_type("1.5"), DType::NULL_TYPE);
    EXPECT_EQ(euro.infer_type("1,2,3"), DType::NULL_TYPE);
    EXPECT_EQ(std::get<double>(euro.parse_value("1.000,5", DType::FLOAT64, false)), 1000.5);
    EXPECT_EQ(std::get<double>(euro.parse_value("1,5", DType::FLOAT64, false)), 1.5);
    EXPECT_EQ(std::get<std::int64_t>(euro.parse_value("1.234.567", DType::INT64, false)), 1234567);

    const CsvParser comma_decimal = parser_with(',', std::nullopt);
    // The point has no role in this syntax, but "1.5" still looks like a number, so it is
    // ambiguous instead of text. The letter in "1.5.x" settles that one as STRING.
    EXPECT_EQ(comma_decimal.infer_type("1.5"), DType::NULL_TYPE);
    EXPECT_EQ(comma_decimal.infer_type("2,25"), DType::FLOAT64);
    EXPECT_EQ(comma_decimal.infer_type("1.5.x"), DType::STRING);
}

TEST(ParseValue, ConvertsOrNullsAndForcedColumnsFail) {
    const CsvParser p = parser_with('.', ',');
    // Inference leaves "007" as text, but once the column type is given as INT64 the leading zeros
    // no longer matter.
    EXPECT_EQ(std::get<std::int64_t>(p.parse_value("007", DType::INT64, false)), 7);
    EXPECT_EQ(std::get<std::int64_t>(p.parse_value(" 1,234 ", DType::INT64, false)), 1234);
    EXPECT_EQ(std::get<double>(p.parse_value("5", DType::FLOAT64, false)), 5.0);
    EXPECT_TRUE(std::isinf(std::get<double>(p.parse_value("-Inf", DType::FLOAT64, false))));
    EXPECT_TRUE(std::isnan(std::get<double>(p.parse_value("nan", DType::FLOAT64, false))));
    EXPECT_EQ(std::get<bool>(p.parse_value(" True ", DType::BOOL, false)), true);
    EXPECT_EQ(std::get<std::string>(p.parse_value(" x ", DType::STRING, false)), " x ");
    // Index 0 is the null alternative. An empty token gives null even in a forced column, while a
    // bad token does so only when the column is not forced.
    EXPECT_EQ(p.parse_value("", DType::INT64, true).index(), 0u);
    EXPECT_EQ(p.parse_value("1.2.3", DType::INT64, false).index(), 0u);
    EXPECT_EQ(p.parse_value("abc", DType::INT64, false).index(), 0u);
    EXPECT_EQ(p.parse_value("x", DType::NULL_TYPE, false).index(), 0u);
    EXPECT_EQ(error_of(p, "abc", DType::INT64), "CsvReadError: Invalid token 'abc' for forced int64 column");
    EXPECT_EQ(error_of(p, "1.2.3", DType::FLOAT64), "CsvReadError: Invalid token '1.2.3' for forced float64 column");
    EXPECT_EQ(error_of(p, "1", DType::BOOL), "CsvReadError: Invalid token '1' for forced bool column");
    // Under the default settings the encoding error comes first, so the message about an invalid
    // token is not reached.
    EXPECT_EQ(error_of(p, "\xFF", DType::INT64), "Invalid UTF-8 sequence encountered");

    CsvConfig replace;
    replace.encoding_errors = "replace";
    EXPECT_EQ(std::get<std::string>(CsvParser(replace).parse_value("a\xFF", DType::STRING, false)),
              "a\xEF\xBF\xBD");
    // The message quotes the token as given, before decoding.
    expect_error<std::runtime_error>([&] { CsvParser(replace).parse_value("a\xFF", DType::INT64, true); },
                                     "CsvReadError: Invalid token 'a\xFF' for forced int64 column");
}

TEST(NumberText, GroupingAmbiguityAndNormalisation) {
    // Digits after the decimal separator are not grouped, and a number with no separator at all
    // passes. ".5" fails because no digit stands before the decimal separator, and "1,,234"
    // because one group is empty.
    EXPECT_TRUE(is_valid_grouping("1,234,567.89", ',', '.'));
    EXPECT_TRUE(is_valid_grouping("-123", ',', '.'));
    EXPECT_FALSE(is_valid_grouping("1234,567", ',', '.'));
    EXPECT_FALSE(is_valid_grouping(".5", ',', '.'));
    EXPECT_FALSE(is_valid_grouping("1,,234", ',', '.'));
    EXPECT_FALSE(is_valid_grouping("1,23a", ',', '.'));

    const NumberSyntax plain{'.', std::nullopt};
    const NumberSyntax euro{',', '.'};
    EXPECT_TRUE(is_ambiguous_number("1.2.3", plain));
    EXPECT_FALSE(is_ambiguous_number("1.2", plain));
    EXPECT_FALSE(is_ambiguous_number("a.b.c", plain));
    EXPECT_TRUE(is_ambiguous_number("1.5", NumberSyntax{',', std::nullopt}));
    EXPECT_TRUE(looks_numeric(" -1,5 ", euro, false));
    EXPECT_FALSE(looks_numeric("+", plain, true));
    EXPECT_FALSE(looks_numeric("..", plain, true));

    // Blanks at the ends are dropped, then the points that group digits, and the decimal comma
    // becomes a point: " 1.234,5 " gives "1234.5". Text whose groups are wrong, such as "12.34,5",
    // gives no value at all.
    EXPECT_EQ(normalize_number_text(" 1.234,5 ", euro), std::optional<std::string>("1234.5"));
    EXPECT_EQ(normalize_number_text("1.5", euro), std::nullopt);
    EXPECT_EQ(normalize_number_text("12.34,5", euro), std::nullopt);
    EXPECT_EQ(normalize_number_text("1,5", euro), std::optional<std::string>("1.5"));
    EXPECT_EQ(normalize_number_text("1.2.3", plain), std::nullopt);
}

TEST(NumberText, StrictIntegerAndFloatSyntax) {
    std::int64_t i = 0;
    // One leading plus is accepted even before a minus, and the minus still counts; a second plus
    // is refused. Blanks are refused too, so callers have to trim first.
    EXPECT_TRUE(parse_int64_text("+-5", i));
    EXPECT_EQ(i, -5);
    EXPECT_FALSE(parse_int64_text("++5", i));
    EXPECT_FALSE(parse_int64_text("+", i));
    EXPECT_FALSE(parse_int64_text("", i));
    EXPECT_FALSE(parse_int64_text("1 ", i));

    struct Case {
        const char* text;
        bool ok;
        double value;
    };
    const double inf = std::numeric_limits<double>::infinity();
    // Overflow is a failure but underflow is not: "1e309" is refused and "1e-400" gives 0.0. The
    // value of a refused case is never compared.
    const Case cases[] = {
        {"inf", true, inf},     {"+INF", true, inf},   {"-Inf", true, -inf},  {"1e-400", true, 0.0},
        {"4.9e-324", true, 4.9e-324}, {"1e308", true, 1e308}, {"1e309", false, 0}, {"0x10", false, 0},
        {"-0X1p3", false, 0},   {"infinity", false, 0}, {"+nan", false, 0},  {"", false, 0},
        {" 1", false, 0},       {"1 ", false, 0},      {"1,0", false, 0},     {"0.1", true, 0.1},
        {"+.5e1", true, 5.0},   {"5.", true, 5.0},
    };
    for (const auto& c : cases) {
        // Starting from -1, which no case expects, shows that an accepted text really wrote its
        // result.
        double v = -1;
        EXPECT_EQ(parse_float64_text(c.text, v), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(v, c.value) << c.text;
        }
    }
    double v = 0;
    // NaN is checked apart from the table because it never compares equal to itself.
    EXPECT_TRUE(parse_float64_text("NAN", v));
    EXPECT_TRUE(std::isnan(v));
}

TEST(ParseValue, ColumnBuilderEqualsPushBackOfParseValue) {
    // The readers' column builders take shortcuts for common shapes; they must
    // give the same cells as the general conversion, for every kind of token.
    std::mt19937 rng(99);
    // The last two bytes form one two-byte character but are drawn separately, so the tokens hold
    // broken UTF-8 as well as whole characters.
    const std::string alphabet = "0123456789.+-eE ,xnaITf\xC3\xA9";
    std::vector<std::string> tokens = {"", "0", "-0", "007", "1e5", "1e400", "1e-400", "true", " false", "inf",
                                       "NaN", "9223372036854775807", "-9223372036854775808",
                                       "9223372036854775808", "123456789012345678", "0.1", "5.", ".5", "+5",
                                       "\xFF", "1,234", "1.2.3"};
    for (int i = 0; i < 4000; ++i) {
        std::string t;
        const int len = static_cast<int>(rng() % 10);
        for (int k = 0; k < len; ++k) t += alphabet[rng() % alphabet.size()];
        tokens.push_back(t);
    }
    for (const auto& parser : {parser_with('.', std::nullopt), parser_with('.', ','), parser_with(',', '.')}) {
        for (DType type : {DType::STRING, DType::INT64, DType::FLOAT64, DType::BOOL}) {
            for (const auto& t : tokens) {
                if (type != DType::STRING && t == "\xFF") continue;
                Column want("c", type);
                // A new builder for each token keeps the comparison to a single cell and lets no
                // earlier token affect the result.
                ColumnBuilder builder(parser, true, type, false);
                CellValue cell;
                // The general conversion runs first and decides what is expected: if it throws,
                // the builder must throw as well, and there is no cell left to compare.
                try {
                    cell = parser.parse_value(t, type, false);
                } catch (const std::runtime_error&) {
                    EXPECT_THROW(builder.append_cell(t), std::runtime_error);
                    continue;
                }
                want.push_back(cell);
                builder.append_cell(t);
                const Column got = builder.finish("c");
                ASSERT_EQ(got.size(), 1u);
                EXPECT_EQ(got.is_null(0), want.is_null(0)) << t;
                const CellValue a = got.at(0);
                const CellValue b = want.at(0);
                // Two NaN cells would fail the plain comparison below although both sides agree.
                if (type == DType::FLOAT64 && !got.is_null(0) && std::isnan(std::get<double>(a))) {
                    EXPECT_TRUE(std::isnan(std::get<double>(b))) << t;
                } else {
                    EXPECT_EQ(a, b) << t;
                }
            }
        }
    }
}

TEST(InferType, FastPathsAgreeWithTheGeneralRules) {
    // A thousands separator that never occurs changes no rule but turns the
    // fast paths for plain number syntax off, so the two parsers must agree.
    const CsvParser plain = parser_with('.', std::nullopt);
    const CsvParser general = parser_with('.', '\x01');
    std::mt19937 rng(7);
    // Digits are repeated so that they make up about two thirds of the draws; with an even choice
    // few random tokens would be numbers.
    const std::string alphabet = "0123456789012345678901234567890123456789.+-eE tfnaiTRUEFALSxNI";
    // The fixed tokens sit on limits: the ends of the int64 range, 18 and 19 digits, and 2^53 + 1,
    // the first positive integer a double cannot hold. 1e22 is the largest power of ten that a
    // double holds exactly, and 1e23 is the next one.
    std::vector<std::string> tokens = {"9223372036854775807", "-9223372036854775808", "9223372036854775808",
                                       "999999999999999999", "1000000000000000000", "9007199254740993",
                                       "900719925474099.3", "1e22", "1e23", "1e-400", "1e400", "true", "True ",
                                       "fALSE", "inf", "-Inf", "nan", "+nan", "007", "-007", "+0", "0.", ".0",
                                       "1e", "e1", "1.2.3", "+-1", "--1"};
    for (int i = 0; i < 20000; ++i) {
        std::string t;
        const int len = 1 + static_cast<int>(rng() % 22);
        for (int k = 0; k < len; ++k) t += alphabet[rng() % alphabet.size()];
        tokens.push_back(t);
    }
    // Long decimals near the limits of exact double arithmetic (2^53, 10^22).
    for (int i = 0; i < 20000; ++i) {
        // One nonzero digit and 14 to 20 more give 15 to 21 significant digits, on both sides of
        // what a double or an int64 can hold.
        std::string t = std::to_string(1 + rng() % 9);
        const int len = 14 + static_cast<int>(rng() % 7);
        for (int k = 0; k < len; ++k) t += static_cast<char>('0' + rng() % 10);
        // The position runs from 1 to the length, so the point comes after the first digit at the
        // earliest and may end the token. An exponent from -25 to 24 follows in about a third of
        // the cases.
        t.insert(1 + rng() % t.size(), ".");
        if (rng() % 3 == 0) t += "e" + std::to_string(static_cast<int>(rng() % 50) - 25);
        tokens.push_back(t);
    }
    // Fractions read eight digits at a time: every length around the 8- and
    // 19-digit steps, leading zeros, signs and short exponents.
    for (int i = 0; i < 20000; ++i) {
        std::string t = (rng() % 4 == 0) ? "-" : "";
        // Both lengths may be zero, so tokens such as "-." without any digit occur too and must be
        // refused alike.
        const int int_len = static_cast<int>(rng() % 12);
        const int frac_len = static_cast<int>(rng() % 21);
        for (int k = 0; k < int_len; ++k) t += static_cast<char>('0' + rng() % 10);
        t += ".";
        // About four digits in ten are zero, which makes runs of leading zeros in the fraction
        // common.
        for (int k = 0; k < frac_len; ++k) t += static_cast<char>(rng() % 3 == 0 ? '0' : '0' + rng() % 10);
        if (rng() % 3 == 0) t += (rng() % 2 ? "e-" : "E") + std::to_string(rng() % 30);
        tokens.push_back(t);
    }
    for (const std::string& t : tokens) {
        ASSERT_EQ(plain.infer_type(t), general.infer_type(t)) << t;
        CsvParser::QuickValue quick;
        // quick_value may decline a token by returning false. Only its float results are compared
        // here, with the value from the general route.
        if (plain.quick_value(t, quick) && quick.type == DType::FLOAT64) {
            const CellValue b = general.parse_value(t, DType::FLOAT64, false);
            ASSERT_EQ(b.index(), 3u) << t;
            const double y = std::get<double>(b);
            // 0.0 and -0.0 compare equal, so the sign bit is checked as well; otherwise a lost
            // sign in "-.0" would go unnoticed.
            EXPECT_TRUE((std::isnan(quick.float_value) && std::isnan(y)) ||
                        (quick.float_value == y && std::signbit(quick.float_value) == std::signbit(y)))
                << t;
        }
        for (DType type : {DType::INT64, DType::FLOAT64, DType::BOOL}) {
            const CellValue a = plain.parse_value(t, type, false);
            const CellValue b = general.parse_value(t, type, false);
            // This must stop the test on a mismatch, because the std::get calls below would throw
            // if one side were null and the other a double.
            ASSERT_EQ(a.index(), b.index()) << t;
            if (type == DType::FLOAT64 && a.index() == 3) {
                const double x = std::get<double>(a);
                const double y = std::get<double>(b);
                EXPECT_TRUE((std::isnan(x) && std::isnan(y)) || (x == y && std::signbit(x) == std::signbit(y))) << t;
            } else {
                EXPECT_EQ(a, b) << t;
            }
        }
    }
}
