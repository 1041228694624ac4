/*
 * Checks the number scanner and its int64, double and padded variants against hand-made tables and
 * an independent reference. A text goes to reference(), which picks the kind by regular expression
 * and the value by the C library, and same() compares that with the scanner's result bit for bit.
 * The tables are also checked against the reference or strtod_l, which lets the random tests rely
 * on it. Later tests aim at rounding ties, the limits of the range, random texts and reads beyond
 * the end of the text.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ios>
#include <locale.h>
#include <memory>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include "velmor/plain_number.hpp"

using velmor::PlainNumber;

namespace {

// The reference shares nothing with the code under test: the shapes are
// regular expressions, the values come from strtoll and from strtod_l under
// the C locale.
double c_strtod(const std::string& text) {
    // Created on the first call and kept for the whole run. The fixed C locale makes '.' the
    // decimal point whatever locale the process uses.
    static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    char* end = nullptr;
    const double v = strtod_l(text.c_str(), &end, c_locale);
    // A text that is only partly consumed means the regular expressions and strtod_l disagree
    // about its shape, which would make the returned value meaningless.
    EXPECT_EQ(end, text.c_str() + text.size()) << text;
    return v;
}

// What a scan should return. int_value counts only for Integer and LeadingZero, float_value for
// every kind except Other.
struct Expected {
    PlainNumber::Kind kind;
    std::int64_t int_value;
    double float_value;
};

// Classifies the text by shape first and converts it second. The integer pattern has to be tried
// first, because the decimal pattern makes the point and the exponent optional and so matches
// plain digits too.
Expected reference(const std::string& text) {
    static const std::regex integer("[+-]?[0-9]+");
    static const std::regex decimal("[+-]?([0-9]+[.]?[0-9]*|[.][0-9]+)([eE][+-]?[0-9]+)?");
    if (std::regex_match(text, integer)) {
        // strtoll sets errno on overflow but does not clear it on success, so a stale ERANGE would
        // turn a good integer into Other.
        errno = 0;
        char* end = nullptr;
        const long long v = std::strtoll(text.c_str(), &end, 10);
        // Digits beyond int64 are Other and do not fall back to Float: "9223372036854775808" is
        // Other, while the same digits followed by ".5" are a Float.
        if (errno == ERANGE) return {PlainNumber::Other, 0, 0.0};
        // Only an unsigned text can be LeadingZero. "007" is, but "+007" and "-007" start with a
        // sign and are Integer, and so is a lone "0".
        const bool leading_zero = text.size() > 1 && text[0] == '0';
        // The double is read from the text and not converted from v, because "-0" has the integer
        // value 0 but the double value -0.0.
        return {leading_zero ? PlainNumber::LeadingZero : PlainNumber::Integer, v, c_strtod(text)};
    }
    if (std::regex_match(text, decimal)) {
        const double v = c_strtod(text);
        // Overflow to infinity makes the text Other. Underflow does not: "1e-99999" stays a Float
        // with value 0.0.
        if (std::isinf(v)) return {PlainNumber::Other, 0, 0.0};
        return {PlainNumber::Float, 0, v};
    }
    return {PlainNumber::Other, 0, 0.0};
}

const char* kind_name(PlainNumber::Kind k) {
    switch (k) {
        case PlainNumber::Integer: return "Integer";
        case PlainNumber::LeadingZero: return "LeadingZero";
        case PlainNumber::Float: return "Float";
        case PlainNumber::Other: return "Other";
    }
    // Reached only when k holds a value outside the four named kinds; it keeps the failure message
    // printable even then.
    return "?";
}

// Comparing doubles by bit pattern tells -0.0 from 0.0, which == treats as equal.
std::uint64_t bits(double d) { return std::bit_cast<std::uint64_t>(d); }

// Kind and value bits (so -0.0 differs from 0.0) of the result against want.
::testing::AssertionResult same(const std::string& text, const PlainNumber& got, const Expected& want) {
    bool ok = got.kind == want.kind;
    // For Other the kind alone decides, so whatever the scanner leaves in the value fields is
    // ignored.
    if (ok && want.kind != PlainNumber::Other) ok = bits(got.float_value) == bits(want.float_value);
    if (ok && (want.kind == PlainNumber::Integer || want.kind == PlainNumber::LeadingZero))
        ok = got.int_value == want.int_value;
    if (ok) return ::testing::AssertionSuccess();
    char buf[160];
    // %a prints the exact binary value, so results that differ in the last bit look different in
    // the message.
    std::snprintf(buf, sizeof buf, "got %s %lld %a, want %s %lld %a", kind_name(got.kind),
                  static_cast<long long>(got.int_value), got.float_value, kind_name(want.kind),
                  static_cast<long long>(want.int_value), want.float_value);
    // Some texts run to more than a thousand characters, so only the first 80 are shown.
    return ::testing::AssertionFailure() << "'" << text.substr(0, 80) << (text.size() > 80 ? "...'" : "'") << ": "
                                         << buf;
}

::testing::AssertionResult matches_reference(const std::string& text) {
    return same(text, velmor::scan_plain_number(text), reference(text));
}

// Decimal digits of value times factor, count times over: exact texts of
// powers of two and five, for midpoints that must round to even.
std::string times(std::string digits, unsigned factor, int count) {
    for (int k = 0; k < count; ++k) {
        unsigned carry = 0;
        // Long multiplication from the last digit. With "75" and factor 2, 5 gives 10, so 0 is
        // written and 1 carried; 7 gives 14 + 1, so 5 is written and 1 carried; the loop below
        // then puts that 1 in front, giving "150".
        for (auto it = digits.rbegin(); it != digits.rend(); ++it) {
            const unsigned d = static_cast<unsigned>(*it - '0') * factor + carry;
            *it = static_cast<char>('0' + d % 10);
            carry = d / 10;
        }
        // Works for a carry of several digits as well, since the lowest digit is inserted first
        // and the higher ones go in front of it.
        for (; carry != 0; carry /= 10) digits.insert(digits.begin(), static_cast<char>('0' + carry % 10));
    }
    return digits;
}

constexpr PlainNumber::Kind I = PlainNumber::Integer;
constexpr PlainNumber::Kind Z = PlainNumber::LeadingZero;
constexpr PlainNumber::Kind F = PlainNumber::Float;
constexpr PlainNumber::Kind O = PlainNumber::Other;

// A text with its kind. The text is a C string, so it cannot contain a NUL byte; that case is
// checked separately with an explicit length.
struct KindCase {
    const char* text;
    PlainNumber::Kind kind;
};

// Kinds as judged by hand; the values come from the reference.
const KindCase kKindCases[] = {
    // integers, signs and leading zeros
    {"0", I}, {"7", I}, {"-0", I}, {"+0", I}, {"-00", I}, {"+007", I}, {"-007", I}, {"12345678", I},
    {"-1234567", I}, {"123456789012345", I}, {"007", Z}, {"00", Z}, {"0123456789", Z},
    {"0000000000000000000000001", Z}, {"+0000000000000000000000001", I}, {"-0000000000000000000000000", I},
    {"00000000000000000000000000000000", Z},
    // int64 limits and beyond (the caller keeps those as text)
    {"9223372036854775807", I}, {"+9223372036854775807", I}, {"-9223372036854775808", I},
    {"9223372036854775808", O}, {"-9223372036854775809", O}, {"9999999999999999999", O},
    {"1000000000000000000", I}, {"-1000000000000000000", I}, {"18446744073709551616", O},
    {"99999999999999999999", O}, {"000000000000009223372036854775807", Z}, {"-000000000000009223372036854775808", I},
    {"000000000000009223372036854775808", O}, {"123456789012345678901234", O}, {"-100000000000000000000000", O},
    {"+12345678901234567890123456789012", O},
    // decimals
    {"5.", F}, {".5", F}, {"-.5", F}, {"+.5", F}, {"5.e3", F}, {"1e5", F}, {"1E5", F}, {"1e+05", F},
    {"1e-05", F}, {"-0.0", F}, {"0.0", F}, {"00.5", F}, {"007.5", F}, {"1.5E-3", F}, {"0e0", F},
    {"-0e99999", F}, {"9223372036854775807.0", F}, {"9223372036854775808.5", F}, {"123456789012345678901234.5", F},
    {"12345678.901234567", F}, {"0.12345678901234567", F}, {"-1.2345678901234567e-05", F},
    {"+0.30000000000000004", F}, {"+1.2345678901234567e-05", F}, {"+.30000000000000004441", F},
    {"0000000000000000000000001.5", F}, {"1e0000000000000000000005", F}, {"1e-99999", F}, {"-1e-99999", F},
    {"0e99999999999999999999999", F}, {"0e999999999999999", F}, {"1e-99999999999999", F}, {"1.7976931348623158e308", F},
    // overflow
    {"1e99999", O}, {"1e999999999999999", O}, {"-1e309", O}, {"1e99999999999999999999999999999999999999", O},
    {"1.7976931348623159e308", O}, {"-1.7976931348623159e308", O},
    {"1000000000000000000000000000000000000000e300", O},
    // not numbers in this syntax
    {"", O}, {"-", O}, {"+", O}, {".", O}, {"-.", O}, {"+-5", O}, {"-+5", O}, {"--5", O}, {"++5", O},
    {"5e", O}, {"e5", O}, {"e", O}, {".e5", O}, {"-.e5", O}, {"1e+", O}, {"1e-", O}, {"1e5e5", O},
    {"1e5.5", O}, {"1.2.3", O}, {"1..2", O}, {"5-", O}, {"5+", O}, {"0x1A", O}, {"0X1a", O}, {"0x", O},
    {"0x1p3", O}, {" 5", O}, {"5 ", O}, {"\t5", O}, {"5\n", O}, {"1 000", O}, {"1_000", O}, {"1,000", O},
    {"1,5", O}, {"1f", O}, {"1.5f", O}, {"1d5", O}, {"inf", O}, {"-inf", O}, {"+inf", O}, {"nan", O},
    {"NaN", O}, {"-nan", O}, {"infinity", O}, {"Infinity", O}, {"\xd9\xa1\xd9\xa2", O} /* Arabic-Indic 12 */,
    {"\xef\xbc\x95", O} /* fullwidth 5 */, {"5\xc2\xa0", O}, {"12345678901234567890x", O},
    {"0.1234567890123456789 ", O}, {"+0.1234567890123456789x", O}, {"-infinity12345678901", O},
    {"1234567890123456789.0000000000000e", O},
};

TEST(PlainNumberTest, KindsAndValuesOfShapes) {
    for (const KindCase& c : kKindCases) {
        const std::string text = c.text;
        const Expected want = reference(text);
        // The table and the reference agree, so the random tests below can
        // trust the reference.
        EXPECT_EQ(want.kind, c.kind) << "reference disagrees on '" << text << "'";
        // The kind comes from the table and the values from the reference, so a wrong kind shows
        // up even if the scanner and the reference were to share a mistake.
        EXPECT_TRUE(same(text, velmor::scan_plain_number(text), {c.kind, want.int_value, want.float_value}));
    }
    // The length of 2 makes the NUL part of the text. Built from the literal alone, the view would
    // stop at "5" and be an Integer.
    EXPECT_EQ(velmor::scan_plain_number(std::string_view("5\0", 2)).kind, PlainNumber::Other);
}

TEST(PlainNumberTest, ReadsOnlyTheView) {
    // Each text alone in an allocation of its exact size (a sanitizer build
    // reports any read past it), then followed by digits it must not see.
    for (const KindCase& c : kKindCases) {
        const std::string text = c.text;
        const Expected want = reference(text);
        // There is no terminator after the text, so a scanner that relies on one would run off the
        // end. For the empty case this is an allocation of zero length.
        const auto exact = std::make_unique<char[]>(text.size());
        std::memcpy(exact.get(), text.data(), text.size());
        EXPECT_TRUE(same(text, velmor::scan_plain_number(std::string_view(exact.get(), text.size())), want));
        // The text is surrounded by bytes that could extend it: for "5" the buffer is "5" between
        // a "9" and "12345678.9e1", and the view covers just the middle character.
        const std::string padded = "9" + text + "12345678.9e1";
        EXPECT_TRUE(same(text, velmor::scan_plain_number(std::string_view(padded).substr(1, text.size())), want));
    }
}

// A text with its kind and a value written by hand, for cases where the exact rounding matters.
struct ValueCase {
    const char* text;
    PlainNumber::Kind kind;
    double value;
};

// From 2^53 to 2^54 doubles are 2 apart, so odd integers there are ties. 9007199254740993 lies
// between ...992 and ...994 and goes to ...992, whose significand is even; ...995 goes up to
// ...996, which is 0x1.0000000000002p53. A nonzero digit far behind the point breaks the tie, so
// 9007199254740993.0000000000000001 goes up to ...994.
TEST(PlainNumberTest, HardRoundings) {
    // Hex expectations fixed by hand: ties, subnormals and the top of the range.
    const ValueCase cases[] = {
        {"9007199254740992", I, 0x1p53},
        {"9007199254740993", I, 0x1p53},  // a tie: to even
        {"9007199254740995", I, 0x1.0000000000002p53},
        {"9007199254740997", I, 0x1.0000000000002p53},
        {"-9007199254740993", I, -0x1p53},
        {"9007199254740993.0", F, 0x1p53},
        {"9007199254740993.0000000000000001", F, 0x1.0000000000001p53},
        {"9007199254740992.5", F, 0x1p53},
        {"9007199254740993.5", F, 0x1.0000000000001p53},
        {"1.00000000000000011102230246251565404236316680908203125", F, 1.0},  // 1 + 2^-53
        {"1.00000000000000011102230246251565404236316680908203126", F, 0x1.0000000000001p0},
        {"1.00000000000000011102230246251565404236316680908203124", F, 1.0},
        {"0.1", F, 0x1.999999999999ap-4},
        {"0.30000000000000004", F, 0x1.3333333333334p-2},
        {"123456789012345678.5", F, 0x1.b69b4ba630f35p56},
        {"1234567890123456789e-10", F, 0x1.d6f34540ca458p26},
        {"0.12345678901234567890123", F, 0x1.f9add3746f65fp-4},
        {"9223372036854775807", I, 0x1p63},
        {"9223372036854775807.0", F, 0x1p63},
        {"-9223372036854775808", I, -0x1p63},
        {"1e22", F, 0x1.0f0cf064dd592p73},
        {"1e23", F, 0x1.52d02c7e14af6p76},
        {"100000000000000000000000.0", F, 0x1.52d02c7e14af6p76},
        {"1e-22", F, 0x1.e392010175ee6p-74},
        {"123456.789e3", F, 0x1.d6f3454p26},
        {"3.0517578125e-05", F, 0x1p-15},
        {"1e16", F, 0x1.1c37937e08p53},
        {"4.9406564584124654e-324", F, 0x0.0000000000001p-1022},
        {"5e-324", F, 0x0.0000000000001p-1022},
        {"2.5e-324", F, 0x0.0000000000001p-1022},
        {"2.4703282292062328e-324", F, 0x0.0000000000001p-1022},
        {"2.4703282292062327e-324", F, 0.0},  // just below half the smallest subnormal
        {"-2.4703282292062327e-324", F, -0.0},
        {"7.4109846876186982e-324", F, 0x0.0000000000002p-1022},  // 1.5 units: to even
        {"1e-323", F, 0x0.0000000000002p-1022},
        {"2.2250738585072011e-308", F, 0x0.fffffffffffffp-1022},
        {"2.2250738585072012e-308", F, 0x1p-1022},
        {"2.2250738585072014e-308", F, 0x1p-1022},
        {"1.7976931348623157e308", F, 0x1.fffffffffffffp1023},
        {"1.7976931348623158e308", F, 0x1.fffffffffffffp1023},
        {"17976931348623157e292", F, 0x1.fffffffffffffp1023},
        {"8.98846567431158e307", F, 0x1p1023},
        {"-1.5e-300", F, -0x1.01297d23ab683p-996},
        {"1e+0000000000000000000000000000000000308", F, 0x1.1ccf385ebc8a0p1023},
        {"1e0000000000000000000005", F, 1e5},
        {"1e-0000000000000000000000000000324", F, 0.0},
        {"1e-99999", F, 0.0},
        {"-1e-99999", F, -0.0},
        {"1e-99999999999999999999999999999999999999", F, 0.0},
        {"-1e-9999999999999999999999999999999999999999999999999", F, -0.0},
        {"-0", I, -0.0},
        {"-00", I, -0.0},
        {"-0.0", F, -0.0},
        {"-.0e5", F, -0.0},
        {"-0000000000000000000000000.0", F, -0.0},
        {"0000000000000000000000001.5", F, 1.5},
        {"0.0000000000000000000000000000000000000000001e43", F, 1.0},
        {"000000000000000000000000000000000000000000001e-1", F, 0x1.999999999999ap-4},
    };
    for (const ValueCase& c : cases) {
        const PlainNumber r = velmor::scan_plain_number(c.text);
        EXPECT_EQ(r.kind, c.kind) << c.text;
        EXPECT_EQ(bits(r.float_value), bits(c.value)) << c.text << ": got " << std::hexfloat << r.float_value;
        // Checks the hand-written value against the C library too, so a slip in the table can be
        // told from a fault in the scanner.
        EXPECT_EQ(bits(c_strtod(c.text)), bits(c.value)) << "strtod_l differs on " << c.text;
    }
}

TEST(PlainNumberTest, ExactMidpoints) {
    // Multiples of 2^-1075 = 5^1075 / 10^1075, half the smallest subnormal:
    // one half is a tie that goes to zero, any digit more makes it the
    // smallest subnormal; 1.5 and 2.5 units both go to 2.
    const auto over_ten_to_1075 = [](const std::string& digits) {
        // More than 1075 digits would make the subtraction below wrap around, because the sizes
        // are unsigned.
        EXPECT_LE(digits.size(), 1075u);
        // Left-pads the digits to 1075 places, which divides them by 10^1075. 5^1075 has 752
        // digits, so 323 zeros come first.
        return "0." + std::string(1075 - digits.size(), '0') + digits;
    };
    const std::string half_min = over_ten_to_1075(times("1", 5, 1075));
    // Trailing zeros must leave a tie a tie, while a 1 after them must break it, however far
    // behind it stands. The negative entries check that the sign survives, also when the result is
    // zero.
    const struct {
        std::string text;
        double value;
    } small[] = {
        {half_min, 0.0},
        {half_min + "000000000000000000000000", 0.0},
        {"-" + half_min, -0.0},
        {half_min + "000000000000000000000001", 0x0.0000000000001p-1022},
        {"-" + half_min + "1", -0x0.0000000000001p-1022},
        {over_ten_to_1075(times("3", 5, 1075)), 0x0.0000000000002p-1022},
        {over_ten_to_1075(times("5", 5, 1075)), 0x0.0000000000002p-1022},
        {over_ten_to_1075(times("5", 5, 1075)) + "1", 0x0.0000000000003p-1022},
    };
    for (const auto& c : small) {
        const PlainNumber r = velmor::scan_plain_number(c.text);
        // Failures here name the expected value and not the text, which is over a thousand
        // characters long.
        EXPECT_EQ(r.kind, PlainNumber::Float) << c.value;
        EXPECT_EQ(bits(r.float_value), bits(c.value)) << std::hexfloat << r.float_value << " for " << c.value;
        EXPECT_EQ(bits(c_strtod(c.text)), bits(c.value)) << "strtod_l differs for " << c.value;
    }
    // Halfway between DBL_MAX and 2^1024, (2^54 - 1) * 2^970: a tie whose even
    // side is 2^1024, so it overflows; one less stays DBL_MAX.
    const std::string top = times("18014398509481983", 2, 970);
    // The integer just below the tie. Changing the last digit is enough, as no borrow is needed.
    std::string below = top;
    below.back() = static_cast<char>(below.back() - 1);  // the last digit of 2^k * odd is even, never 0
    EXPECT_EQ(velmor::scan_plain_number(top).kind, PlainNumber::Other);
    EXPECT_EQ(velmor::scan_plain_number(top + ".0000000000000000000000").kind, PlainNumber::Other);
    // The nines bring the text as close to the tie as these digits allow, yet it is still below it
    // and must round down to the largest double instead of overflowing.
    EXPECT_EQ(velmor::scan_plain_number(below + ".9999999999999999999999").kind, PlainNumber::Float);
    EXPECT_EQ(bits(velmor::scan_plain_number(below + ".9999999999999999999999").float_value),
              bits(0x1.fffffffffffffp1023));
    EXPECT_TRUE(std::isinf(c_strtod(top)));
    // The 2^53 tie followed by a thousand zeros, with and without a last 1.
    const std::string tie = "9007199254740993." + std::string(1000, '0');
    EXPECT_EQ(bits(velmor::scan_plain_number(tie).float_value), bits(0x1p53));
    EXPECT_EQ(bits(velmor::scan_plain_number(tie + "1").float_value), bits(0x1.0000000000001p53));
    // The final 1 must still count when an exponent follows it and the number is negative.
    EXPECT_EQ(bits(velmor::scan_plain_number("-" + tie + "1e0").float_value), bits(-0x1.0000000000001p53));
}

TEST(PlainNumberTest, OutOfRangeFarFromTheWrittenExponent) {
    // Overflow and underflow told apart when the digits move the point far
    // from where the exponent alone puts it.
    const std::string zeros(1000, '0');
    // The sign of the exponent says little here. 1 behind a thousand zeros after the point is
    // 1e-1001, so e600 leaves 1e-401, which underflows. 1 followed by a thousand zeros is 1e1000,
    // so e-600 leaves 1e400, which overflows.
    const struct {
        std::string text;
        PlainNumber::Kind kind;
        double value;
    } cases[] = {
        {"0." + zeros + "1e600", F, 0.0},  // 1e-401
        {"-0." + zeros + "1e+600", F, -0.0},
        {"0." + zeros + "1e1101", F, 0x1.249ad2594c37dp+332},  // 1e100
        {"1" + zeros + "e-1500", F, 0.0},                       // 1e-500
        {zeros + "1e-400", F, 0.0},                             // leading zeros count for nothing
        {"1" + zeros + "e-600", O, 0.0},                        // 1e400
        {"-1" + zeros + ".5e-700", F, -0x1.7e43c8800759cp+996},  // -1e300
    };
    for (const auto& c : cases) {
        const PlainNumber r = velmor::scan_plain_number(c.text);
        EXPECT_EQ(r.kind, c.kind) << c.text.substr(0, 20);
        // The value is compared for Float only; the overflowing entry has none, and its 0.0 just
        // fills the field.
        if (c.kind == F) {
            EXPECT_EQ(bits(r.float_value), bits(c.value)) << c.text.substr(0, 20);
            EXPECT_EQ(bits(c_strtod(c.text)), bits(c.value)) << "strtod_l differs on " << c.text.substr(0, 20);
        }
    }
}

TEST(PlainNumberTest, AroundTwoToThe53) {
    // Covers both sides of 2^53. Below it neighbouring integers are neighbouring doubles and an
    // added .5 can be a tie; above it the odd integers are the ties.
    for (std::int64_t k = -40; k <= 40; ++k) {
        const std::int64_t v = (std::int64_t{1} << 53) + k;
        for (const std::string& digits : {std::to_string(v), std::to_string(-v)}) {
            // The suffixes put each number on, just below and just above a half. "0e-1" appends a
            // digit and takes it back, so the value stays while the kind becomes Float. A "+"
            // before a negative number gives "+-...", which both sides must call Other.
            for (const std::string& text :
                 {digits, digits + ".0", digits + ".5", digits + ".4999999999999999999",
                  digits + ".5000000000000000001", digits + "e0", digits + "0e-1", "+" + digits,
                  digits + "." + std::string(30, '0') + "1"}) {
                EXPECT_TRUE(matches_reference(text));
            }
        }
    }
}

// plain_int64 takes integer shapes only. Leading zeros are allowed with or without a sign, while
// "1.0" and "1e3" are refused although their values are whole. -9223372036854775808 must pass and
// 9223372036854775808 must not, so the limit depends on the sign.
TEST(PlainNumberTest, PlainInt64) {
    struct Case {
        const char* text;
        bool ok;
        std::int64_t value;
    };
    const Case cases[] = {
        {"0", true, 0},
        {"-0", true, 0},
        {"007", true, 7},
        {"+007", true, 7},
        {"-007", true, -7},
        {"00", true, 0},
        {"12345678", true, 12345678},
        {"-123456789012345678", true, -123456789012345678},
        {"9223372036854775807", true, INT64_MAX},
        {"-9223372036854775808", true, INT64_MIN},
        {"0000000000000000000000000009223372036854775807", true, INT64_MAX},
        {"-0000000000000000000000000009223372036854775808", true, INT64_MIN},
        {"9223372036854775808", false, 0},
        {"-9223372036854775809", false, 0},
        {"99999999999999999999", false, 0},
        {"", false, 0},
        {"-", false, 0},
        {"+", false, 0},
        {"+-5", false, 0},
        {"-+5", false, 0},
        {"5 ", false, 0},
        {" 5", false, 0},
        {"1.0", false, 0},
        {"1e3", false, 0},
        {"0x10", false, 0},
        {"12345678901234567890123x", false, 0},
    };
    for (const Case& c : cases) {
        std::int64_t v = 42;
        EXPECT_EQ(velmor::plain_int64(c.text, v), c.ok) << c.text;
        // The output is checked only on success; this test does not pin what a failed call leaves
        // in v.
        if (c.ok) {
            EXPECT_EQ(v, c.value) << c.text;
        }
    }
}

// plain_float64 accepts integers, zero-padded integers and floats alike, and an underflow such as
// "1e-400" counts as success with 0.0. It returns just a bool, so the kinds in this table are not
// compared.
TEST(PlainNumberTest, PlainFloat64) {
    const ValueCase cases[] = {
        {"007", Z, 7.0},           {"-0", I, -0.0},      {"-007", I, -7.0},      {"1.5", F, 1.5},
        {"9007199254740993", I, 0x1p53}, {"1e-400", F, 0.0}, {"0000000000000000000000001", Z, 1.0},
    };
    for (const ValueCase& c : cases) {
        double v = 42;
        EXPECT_TRUE(velmor::plain_float64(c.text, v)) << c.text;
        EXPECT_EQ(bits(v), bits(c.value)) << c.text;
    }
    // "99999999999999999999" would fit a double, but an integer text beyond int64 is Other and is
    // refused here as well.
    for (const char* text : {"", "1e999", "inf", "nan", "99999999999999999999", " 1", "1,5", "0x1p3"}) {
        double v = 42;
        EXPECT_FALSE(velmor::plain_float64(text, v)) << text;
        // A failed call must leave the output as it was, here 42.
        EXPECT_EQ(v, 42.0) << text;
    }
}

TEST(PlainNumberTest, RandomDoublesRoundTrip) {
    // Random bit patterns cover every binade, subnormals included; each is
    // written the ways CSV writers do. "%.2f" gets magnitudes up to 2^70
    // instead (prices, and integer parts past 17 digits), since printing
    // 300-digit integers would take most of the time. A text without '.' or
    // 'e' is an integer (or text beyond int64), any other a float.
    std::mt19937_64 rng(20240607);
    char buf[512];
    int checked = 0;
    // Prints d, derives the expected result from the printed text and scans that text. The
    // expected kind needs no regular expression, because printf writes neither stray characters
    // nor leading zeros before an integer.
    const auto check = [&](const char* format, double d) {
        std::snprintf(buf, sizeof buf, format, d);
        const std::string text = buf;
        Expected want{PlainNumber::Float, 0, 0.0};
        if (text.find_first_of(".e") == std::string::npos) {
            errno = 0;
            const long long v = std::strtoll(buf, nullptr, 10);
            want = errno == ERANGE ? Expected{PlainNumber::Other, 0, 0.0} : Expected{PlainNumber::Integer, v, 0.0};
        }
        // Taken from the text and not from d, since "%.15g", "%.6e" and "%.2f" can drop digits and
        // then name a different double.
        if (want.kind != PlainNumber::Other) want.float_value = c_strtod(text);
        ++checked;
        return same(text, velmor::scan_plain_number(text), want);
    };
    for (int k = 0; k < 200000; ++k) {
        const double d = std::bit_cast<double>(rng());
        // Infinities and NaNs, about one pattern in 2048, are skipped because they print as words.
        if (std::isfinite(d)) {
            ASSERT_TRUE(check("%.17g", d));
            ASSERT_TRUE(check("%.15g", d));
            ASSERT_TRUE(check("%.6e", d));
        }
        // Shifting by 11 leaves 53 random bits, which a double holds exactly, and the scale runs
        // from 2^-83 to 2^16. The remainder is cast to int before 83 is taken off, because the
        // unsigned subtraction would wrap.
        const double price = std::ldexp(static_cast<double>(rng() >> 11), static_cast<int>(rng() % 100) - 83);
        ASSERT_TRUE(check("%.2f", k % 2 ? price : -price));
    }
    // Nearly every round makes four checks, close to 800000 in total, so a lower count means that
    // inputs were skipped by mistake.
    EXPECT_GT(checked, 700000);
}

TEST(PlainNumberTest, RandomMidpointsOfNeighbours) {
    // The exact halfway text between a random double and the next one up
    // (exact in long double), then the same just above it.
    std::mt19937_64 rng(7);
    std::vector<char> buf(1300);
    for (int k = 0; k < 2000; ++k) {
        // On even rounds the shift clears the sign and the top exponent bit, which keeps d below 2
        // and favours small values. Odd rounds use the whole pattern, and fabs drops the sign.
        const double d = std::fabs(std::bit_cast<double>(rng() >> (k % 2 ? 0 : 2)));
        const double up = std::nextafter(d, HUGE_VAL);
        // Skips NaN and infinity, and also the largest double, whose upper neighbour is infinity.
        if (!std::isfinite(d) || !std::isfinite(up)) continue;
        const long double mid = (static_cast<long double>(d) + static_cast<long double>(up)) / 2;
        // 1100 places after the point are enough to write each such midpoint out exactly, so the
        // text is a true tie and not a rounded one.
        std::snprintf(buf.data(), buf.size(), "%.1100Le", mid);
        std::string text = buf.data();
        const std::size_t e = text.find('e');
        // Removes the zeros that pad the significand: "1.5000e+00" has its e at 6 and its last
        // nonzero digit at 2, so three characters go and "1.5e+00" is left.
        const std::size_t last = text.find_last_not_of('0', e - 1);
        text.erase(last + 1, e - last - 1);
        EXPECT_TRUE(matches_reference(text));
        const std::size_t at = text.find('e');
        // A 1 put between the last digit and the exponent makes the number slightly larger, so it
        // must now round up to the higher neighbour.
        EXPECT_TRUE(matches_reference(text.substr(0, at) + "1" + text.substr(at)));
        EXPECT_TRUE(matches_reference("-" + text));
    }
}

TEST(PlainNumberTest, RandomShapes) {
    // Short random texts over the bytes numbers are made of, and long
    // significands of 16 to 40 digits (some without a point) around the
    // limits of the range.
    std::mt19937_64 rng(99);
    // The repeated zeros make leading and trailing zeros common. The terminating NUL is left out
    // of the draw by the - 1 below.
    const char alphabet[] = "0000123456789+-.eE x";
    for (int k = 0; k < 30000; ++k) {
        std::string text;
        const auto length = rng() % 24;
        for (std::uint64_t j = 0; j < length; ++j) text += alphabet[rng() % (sizeof alphabet - 1)];
        ASSERT_TRUE(matches_reference(text));
    }
    for (int k = 0; k < 20000; ++k) {
        std::string text = rng() % 2 ? "-" : "";
        const auto digits = 16 + rng() % 25;
        // In four of five rounds the point goes before a random digit, possibly the first.
        // Otherwise its position equals the digit count, which the loop does not reach, so no
        // point is written.
        const auto point = rng() % 5 != 0 ? rng() % digits : digits;  // digits: none
        for (std::uint64_t j = 0; j < digits; ++j) {
            if (j == point) text += '.';
            text += static_cast<char>('0' + rng() % 10);
        }
        // A quarter of the texts get no exponent, and those without a point are then plain
        // integers, many too long for int64. The other exponents run from -360 to 339.
        if (rng() % 4 != 0) {
            text += 'e';
            text += std::to_string(static_cast<int>(rng() % 700) - 360);
        }
        ASSERT_TRUE(matches_reference(text));
    }
}

TEST(PlainNumberTest, PaddedShortFormsAgreeWithTheFullScan) {
    // The padded path reads past the text: the bytes after it are digits and
    // points, which must never change a result. Where it decides, kind and
    // value (bit for bit) are the reference's; it must decide the common
    // short forms.
    std::mt19937_64 rng(2024);
    const char alphabet[] = "00123456789-.+e";
    const char filler[] = "0123456789.";
    std::size_t decided = 0;
    for (int k = 0; k < 200000; ++k) {
        std::string text;
        const auto length = rng() % 18;
        for (std::uint64_t j = 0; j < length; ++j) text += alphabet[rng() % (sizeof alphabet - 1)];
        std::string buffer = text;
        // Sixteen bytes of the buffer follow the text, so reading that far ahead stays inside
        // memory the test owns.
        for (int j = 0; j < 16; ++j) buffer += filler[rng() % (sizeof filler - 1)];
        const std::string_view view(buffer.data(), text.size());
        PlainNumber got{};
        // False means the short path declines, which is allowed for any text here, so only decided
        // results are compared.
        if (!velmor::scan_padded_number(view, got)) continue;
        ++decided;
        const Expected want = reference(text);
        ASSERT_TRUE(same(text, got, want));
    }
    // Guards against a scanner that declines nearly everything and would pass the loop above
    // without being tested.
    EXPECT_GT(decided, 10000u);
    struct Case {
        const char* text;
        bool decided;
    };
    // Pins where the short path stops: 8 digits before the point are decided and 9 are not, 7
    // after the point are and 8 are not. A plus sign, an exponent and an unsigned leading zero are
    // declined, yet "-007" is decided.
    const Case cases[] = {{"7", true},          {"-0", true},        {"12345678", true},  {"123456789", false},
                          {"007", false},       {"-007", true},      {"+5", false},       {"1.5", true},
                          {"-.5", true},        {"5.", true},        {".", false},        {"-", false},
                          {"12345678.1234567", true}, {"12345678.12345678", false}, {"1e5", false},
                          {"1234567890", false}, {"1.2.3", false},   {"", false}};
    for (const Case& c : cases) {
        // The nines directly after the text would lengthen the number if they were taken as part
        // of it: "12345678" would seem to have 24 digits and be declined.
        std::string buffer = std::string(c.text) + "9999999999999999";
        PlainNumber got{};
        EXPECT_EQ(velmor::scan_padded_number(std::string_view(buffer.data(), std::strlen(c.text)), got), c.decided) << c.text;
    }
}

}  // namespace
