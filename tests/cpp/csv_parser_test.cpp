/*
 * Pins the per-field rules of the CSV parser: splitting a record, null tokens, type promotion,
 * space trimming and UTF-8 handling. The small tests compare against tables of literal results.
 * The two large UTF-8 tests sweep generated texts instead and hold is_valid_utf8 against a second
 * opinion, first decode_utf8_field in its dropping mode, then reference_utf8. Their random
 * generators have fixed seeds, so a failing case comes back on the next run.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "test_support.hpp"
#include "csv/csv_parser.hpp"
#include "csv/field_text.hpp"

using namespace velmor;
using namespace velmor::testing;

TEST(CsvConfigDefaults, MatchTheDocumentedValues) {
    const CsvConfig c;
    EXPECT_EQ(c.delimiter, ',');
    EXPECT_TRUE(c.has_header);
    EXPECT_TRUE(c.trim_headers);
    EXPECT_EQ(c.decimal_separator, '.');
    EXPECT_EQ(c.encoding, "utf-8");
    EXPECT_EQ(c.mode, "strict");
    EXPECT_EQ(c.encoding_errors, "strict");
    // The chain asks only whether each optional is set, so a default such as zero rows would fail
    // here as well.
    EXPECT_FALSE(c.usecols || c.dtype || c.nrows || c.skip_rows || c.thousands_separator || c.sample_size ||
                 c.null_values);
}

TEST(ParseLine, SplitsFieldsByTheQuotingRules) {
    struct Case {
        std::string record;
        std::vector<std::string> fields;
    };
    // A quote opens a quoted field only at the field's start, so x"y and a quote after a space
    // stay literal. Text behind the closing quote is appended: "ab"cd gives abcd. A carriage
    // return is dropped outside quotes, even before an opening one, and kept inside. A quoted
    // field left open runs to the end of the record, so "a"" yields a and one quote.
    const Case cases[] = {
        {"", {""}},
        {"a,b,", {"a", "b", ""}},
        {"\"x,y\",z", {"x,y", "z"}},
        {"\"a\"\"b\"", {"a\"b"}},
        {"x\"y", {"x\"y"}},
        {" \"a\"", {" \"a\""}},
        {"\"ab\"cd,e", {"abcd", "e"}},
        {"a\rb,\r", {"ab", ""}},
        {"\"a\r\nb\"", {"a\r\nb"}},
        {"\"abc", {"abc"}},
        {"\r\"a,b\"", {"a,b"}},
        {"\"a\"\"", {"a\""}},
        {"\"\"", {""}},
        {",,", {"", "", ""}},
    };
    const CsvParser parser{CsvConfig{}};
    // Starts with more fields than any case has, and later holds the previous case's result, so an
    // overload that fails to shrink or clear the vector is caught.
    std::vector<std::string> reused = {"old", "old", "old", "old", "old"};
    for (const auto& c : cases) {
        EXPECT_EQ(parser.parse_line(c.record), c.fields) << c.record;
        parser.parse_line(c.record, reused);
        EXPECT_EQ(reused, c.fields) << c.record;
    }
}

TEST(NullSentinel, EmptyByDefaultOtherwiseListedTokensIgnoringCase) {
    const CsvParser plain{CsvConfig{}};
    EXPECT_TRUE(plain.is_null_sentinel(""));
    EXPECT_FALSE(plain.is_null_sentinel(" "));
    EXPECT_FALSE(plain.is_null_sentinel("NA"));

    CsvConfig config;
    config.null_values = std::vector<std::string>{"NA"};
    const CsvParser na(config);
    EXPECT_TRUE(na.is_null_sentinel("na"));
    EXPECT_TRUE(na.is_null_sentinel("Na"));
    EXPECT_FALSE(na.is_null_sentinel(""));
    EXPECT_FALSE(na.is_null_sentinel("NAN"));
    // Once a list is given, the empty field is null only if listed; here it counts as ordinary
    // text instead of NULL_TYPE.
    EXPECT_EQ(na.infer_type(""), DType::STRING);

    // An empty list is not the same as no list: it leaves no null token at all, not even the empty
    // field.
    config.null_values = std::vector<std::string>{};
    EXPECT_FALSE(CsvParser(config).is_null_sentinel(""));
    config.null_values = std::vector<std::string>{"", "-"};
    EXPECT_TRUE(CsvParser(config).is_null_sentinel(""));
    EXPECT_TRUE(CsvParser(config).is_null_sentinel("-"));
}

TEST(DecodeUtf8Field, ReplacesDropsOrRejectsEachOffendingByte) {
    struct Case {
        std::string text;
        std::string replaced;
        std::string dropped;
    };
    const std::string fffd = "\xEF\xBF\xBD";
    // Every offending byte is answered on its own. The truncated E2 82 therefore becomes two
    // replacement characters, not one, and F4 90 80 80 becomes four, while a good byte that
    // follows a broken sequence survives.
    const Case cases[] = {
        {"a\xFF" "b", "a" + fffd + "b", "ab"},
        {"x\xE2\x82", "x" + fffd + fffd, "x"},
        {"\xC0\xAF", fffd + fffd, ""},                       // overlong
        {"\xED\xA0\x80", fffd + fffd + fffd, ""},             // surrogate
        {"\xF4\x90\x80\x80", fffd + fffd + fffd + fffd, ""},  // above U+10FFFF
        {"\x80" "a", fffd + "a", "a"},
        {"\xE2\x82" "a", fffd + fffd + "a", "a"},
        {"\xF5", fffd, ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(decode_utf8_field(c.text, "replace"), c.replaced);
        EXPECT_EQ(decode_utf8_field(c.text, "ignore"), c.dropped);
        // The mode name is case-sensitive: "Strict" does not throw but drops bytes as "ignore"
        // does.
        EXPECT_EQ(decode_utf8_field(c.text, "Strict"), c.dropped);
        EXPECT_FALSE(is_valid_utf8(c.text));
        expect_error<std::runtime_error>([&] { decode_utf8_field(c.text, "strict"); },
                                         "Invalid UTF-8 sequence encountered");
    }
    const std::string valid[] = {"", "plain", "caf\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80",
                                 "\xEF\xBB\xBF", "\xF4\x8F\xBF\xBF", std::string(40, 'a') + "\xC3\xA9" + std::string(40, 'b')};
    for (const auto& v : valid) {
        EXPECT_TRUE(is_valid_utf8(v)) << v;
        EXPECT_EQ(decode_utf8_field(v, "strict"), v);
    }
    // The word-at-a-time skip must still see a bad byte at any offset.
    for (std::size_t at = 0; at < 40; ++at) {
        std::string text(40, 'a');
        text[at] = '\xFF';
        EXPECT_FALSE(is_valid_utf8(text)) << at;
    }
}

TEST(DecodeUtf8Field, ValidityCheckAgreesWithDecodingOnRandomText) {
    // Text is well-formed exactly when dropping the offending bytes keeps it whole.
    // Pieces mix ASCII runs, well-formed sequences of every length, and stray
    // or truncated bytes, at every offset of the 16-byte blocks.
    const std::vector<std::string> pieces = {
        "a", "0123456789abcdef", ",", "\xC3\xA9", "\xC5\x82", "\xDF\xBF", "\xC2\x80", "\xE2\x82\xAC",
        "\xED\x9F\xBF", "\xF0\x9F\x98\x80", "\xF4\x8F\xBF\xBF", "\xC3", "\xA9", "\xC0\x80", "\xC1\xBF",
        "\xE0\x80\x80", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xF5", "\xFF", "\xE2\x82", "\xF0\x9F\x98"};
    // The fixed seed makes the printed case number enough to reproduce a failure.
    std::mt19937 rng(7);
    for (int i = 0; i < 20000; ++i) {
        std::string text;
        const int n = static_cast<int>(rng() % 24);
        const bool mostly_valid = rng() % 2 == 0;
        for (int k = 0; k < n; ++k) {
            // The first 11 pieces are well-formed and the 11 after them are not, so the order of
            // the list matters to this limit and to the insertion below.
            const std::size_t limit = mostly_valid ? 11 : pieces.size();
            text += pieces[rng() % limit];
        }
        // Puts one lead, stray or invalid byte anywhere, even inside a sequence or at the very
        // end. Mostly valid texts get it one time in four, so that many of them stay well-formed.
        if (!mostly_valid || rng() % 4 == 0) text.insert(rng() % (text.size() + 1), 1, pieces[11 + rng() % 11][0]);
        const bool valid = decode_utf8_field(text, "ignore") == text;
        ASSERT_EQ(is_valid_utf8(text), valid) << i;
    }
    // Every piece at the very end and start of texts of every length around the block size.
    for (std::size_t n = 0; n < 40; ++n) {
        for (const std::string& piece : pieces) {
            for (const std::string& text : {std::string(n, 'a') + piece, piece + std::string(n, 'a'),
                                            std::string(n, 'a') + "\xC3\xA9" + piece}) {
                ASSERT_EQ(is_valid_utf8(text), decode_utf8_field(text, "ignore") == text) << n << " " << piece;
            }
        }
    }
}

TEST(IsValidUtf8, AgreesWithADecoderAroundTheBlockEdges) {
    // The checker settles 64- and 16-byte blocks by masks, carries a two-byte
    // lead over to the next block and reads the tail through an overlapping
    // block: sequences cut by each of those edges, truncated at the end, and
    // offending bytes at every offset, on ASCII and on two-byte backgrounds.
    const std::vector<std::string> pieces = {
        "\xC3\xA9", "\xDF\xBF", "\xC2\x80", "\xE2\x82\xAC", "\xED\x9F\xBF", "\xEE\x80\x80", "\xF0\x9F\x98\x80",
        "\xF4\x8F\xBF\xBF", "\xC0\x80", "\xC1\xBF", "\xE0\x80\x80", "\xE0\x9F\xBF", "\xED\xA0\x80",
        "\xF0\x8F\xBF\xBF", "\xF4\x90\x80\x80", "\xF5\x80\x80\x80", "\xC3", "\xE2\x82", "\xF0\x9F\x98", "\xA9",
        "\xFF", "\xC3\xC3\xA9", "\xE2\x28\xAC"};
    // The second background repeats a three-byte unit. Since 3 shares no factor with 16 or 64, its
    // two-byte sequences meet the block edges at every possible alignment.
    const std::string backgrounds[] = {std::string(200, 'a'), [] {
                                           std::string t;
                                           while (t.size() < 200) t += "\xC5\x82" "a";
                                           return t;
                                       }()};
    std::size_t valid = 0;
    std::size_t checked = 0;
    // A failed ASSERT inside a lambda leaves only the lambda, so the sweep goes on after a
    // mismatch and that text is not counted.
    const auto check = [&](const std::string& text) {
        const bool expected = reference_utf8(text);
        ASSERT_EQ(is_valid_utf8(text), expected) << ::testing::PrintToString(text);
        valid += expected;
        ++checked;
    };
    for (const std::string& bg : backgrounds) {
        for (const std::string& piece : pieces) {
            // Across every edge up to the third 64-byte block (63/64, 127/128 among them).
            for (std::size_t at = 0; at <= 140; ++at) {
                for (std::size_t size : {std::size_t{64}, std::size_t{128}, std::size_t{150}, std::size_t{200}}) {
                    // The cut may split the background itself: 64 is 21 units of three plus one
                    // byte, so that text ends in a lone lead byte. The expected result is
                    // therefore computed per text, not assumed from the piece.
                    std::string text = bg.substr(0, size);
                    // An insert position past the end would throw; a position equal to the size
                    // appends.
                    if (at > text.size()) continue;
                    text.insert(at, piece);
                    check(text);
                    // Cut back to the old length, so that a piece near the end is truncated by the
                    // end of the text.
                    check(text.substr(0, size));
                }
            }
            // At the very end of texts of every length.
            for (std::size_t n = 0; n <= 130; ++n) check(bg.substr(0, n) + piece);
        }
        // A single offending byte at every offset.
        for (std::size_t n = 1; n <= 200; ++n) {
            for (char bad : {'\xFF', '\x80', '\xC0', '\xF8'}) {
                std::string text = bg.substr(0, n);
                // First, middle and last byte; for a length of 1 all three are the same position.
                for (std::size_t at : {std::size_t{0}, n / 2, n - 1}) {
                    std::string t = text;
                    t[at] = bad;
                    check(t);
                }
            }
        }
    }
    for (std::size_t at = 0; at < 200; ++at) {
        std::string text(200, 'a');
        text[at] = '\xFF';
        check(text);
    }
    // Both outcomes well represented, so neither side can pass by always agreeing on one.
    EXPECT_GT(valid, checked / 10);
    EXPECT_LT(valid, checked - checked / 10);
    // Random mixes of longer texts spanning several 64-byte blocks.
    std::mt19937 rng(11);
    for (int i = 0; i < 20000; ++i) {
        std::string text;
        const std::size_t n = rng() % 300;
        while (text.size() < n) {
            const unsigned pick = rng() % 16;
            // Half of the picks are plain letters and six in sixteen come from the first 8 pieces,
            // which are well-formed. Only the last two in sixteen can bring in a broken one.
            if (pick < 8) {
                text += static_cast<char>('a' + rng() % 26);
            } else if (pick < 14) {
                text += pieces[rng() % 8];
            } else {
                text += pieces[rng() % pieces.size()];
            }
        }
        check(text);
    }
}

// Works on ASCII bytes alone: the two-byte no-break space stays, and so does a space between
// letters.
TEST(TrimSpaces, RemovesTheSixAsciiSpacesOnly) {
    EXPECT_EQ(trim_spaces(" \t\n\v\f\rab c\r\n"), "ab c");
    EXPECT_EQ(trim_spaces(" \t "), "");
    EXPECT_EQ(trim_spaces("\xC2\xA0" "a"), "\xC2\xA0" "a");
}

// NULL_TYPE is neutral and gives way to the other type. INT64 widens to FLOAT64 in either order,
// while BOOL meets a number only at STRING, because neither can hold the other.
TEST(PromoteType, FollowsTheLattice) {
    using D = DType;
    EXPECT_EQ(CsvParser::promote_type(D::INT64, D::FLOAT64), D::FLOAT64);
    EXPECT_EQ(CsvParser::promote_type(D::FLOAT64, D::INT64), D::FLOAT64);
    EXPECT_EQ(CsvParser::promote_type(D::BOOL, D::INT64), D::STRING);
    EXPECT_EQ(CsvParser::promote_type(D::NULL_TYPE, D::BOOL), D::BOOL);
    EXPECT_EQ(CsvParser::promote_type(D::BOOL, D::NULL_TYPE), D::BOOL);
    EXPECT_EQ(CsvParser::promote_type(D::STRING, D::NULL_TYPE), D::STRING);
    EXPECT_EQ(CsvParser::promote_type(D::FLOAT64, D::BOOL), D::STRING);
    EXPECT_EQ(CsvParser::promote_type(D::NULL_TYPE, D::NULL_TYPE), D::NULL_TYPE);
}
