/*
 * Checks how a CSV header becomes a list of column names and how settings that refer to those
 * names are turned into column positions and types. Failures are compared by their exact message,
 * so a change of wording in the code under test breaks these cases. The usecols and dtype tests
 * follow the order of real use: names first, then the selected positions, then the type hints
 * applied to that selection.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "test_support.hpp"
#include "csv/header.hpp"

using namespace velmor;
using namespace velmor::testing;

namespace {

// Turns the outcome of f into text so that success and failure fit one comparison: the valid cases
// expect an empty string.
template <class F>
std::string error_of(F f) {
    return error_message<std::runtime_error>(f);
}

std::string header_error(const std::vector<std::string>& names) {
    return error_of([&] { validate_header(names); });
}

}  // namespace

// Names are checked from left to right and the first bad one decides the error. In {"x", "a", "
// a", "x"} the clash of " a" with "a" at position 2 is reported, not the exact repeat of "x" at
// position 3. A name made only of spaces does not count as empty, but two of them clash because
// both trim to nothing.
TEST(ValidateHeader, FirstFailingCheckOfFirstFailingName) {
    struct Case {
        std::vector<std::string> names;
        std::string error;
    };
    const Case cases[] = {
        {{"a", "b"}, ""},
        {{"a", "b", "a"}, "Duplicate column name: a"},
        {{"a", "", "b"}, "CSV header contains an empty column name"},
        {{""}, "CSV header contains an empty column name"},
        {{"a", " a"}, "Duplicate column name after trimming whitespace: \"a\""},
        {{" a ", "a\t"}, "Duplicate column name after trimming whitespace: \"a\""},
        {{"a", "a", ""}, "Duplicate column name: a"},
        {{" ", "  "}, "Duplicate column name after trimming whitespace: \"\""},
        {{"x", "a", " a", "x"}, "Duplicate column name after trimming whitespace: \"a\""},
    };
    for (const auto& c : cases) EXPECT_EQ(header_error(c.names), c.error);
}

TEST(ValidateHeader, ManyNames) {
    // Enough names that lookups probe past full slots and wrap around.
    std::vector<std::string> names;
    for (int i = 0; i < 5000; ++i) names.push_back("n" + std::to_string(i));
    EXPECT_EQ(header_error(names), "");
    // Each tail goes after n0 to n4999, and its first failing name sets the message: " n17"
    // clashes once trimmed, before the exact repeat "n17" behind it is reached.
    const std::pair<std::vector<std::string>, std::string> tails[] = {
        {{"n4999"}, "Duplicate column name: n4999"},
        {{" n17"}, "Duplicate column name after trimming whitespace: \"n17\""},
        {{" n17", "n17"}, "Duplicate column name after trimming whitespace: \"n17\""},
        {{"m", "", "n0"}, "CSV header contains an empty column name"},
        {{"n0 ", "n0"}, "Duplicate column name after trimming whitespace: \"n0\""},
    };
    for (const auto& [tail, error] : tails) {
        std::vector<std::string> more = names;
        more.insert(more.end(), tail.begin(), tail.end());
        EXPECT_EQ(header_error(more), error);
    }
    // A repeat byte for byte is named as such, spaces and all.
    EXPECT_EQ(header_error({" a", "x", " a"}), "Duplicate column name:  a");
}

TEST(HeaderNames, BomDecodeTrimAndValidate) {
    CsvConfig config;
    const CsvParser trimming(config);
    // The byte order mark has to go before trimming, or it would shield the space in front of "a".
    EXPECT_EQ(header_names(trimming, "\xEF\xBB\xBF a ,b"), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(header_names(trimming, "\"x,y\",z"), (std::vector<std::string>{"x,y", "z"}));
    // An empty line yields one empty name, not zero names, so it fails validation.
    EXPECT_EQ(error_of([&] { header_names(trimming, ""); }), "CSV header contains an empty column name");
    EXPECT_EQ(error_of([&] { header_names(trimming, "a, "); }), "CSV header contains an empty column name");
    EXPECT_EQ(error_of([&] { header_names(trimming, "a,\xFF"); }), "Invalid UTF-8 sequence encountered");
    // Stripping is done once: a second mark stays in the name.
    EXPECT_EQ(header_names(trimming, "\xEF\xBB\xBF\xEF\xBB\xBF" "a")[0], "\xEF\xBB\xBF" "a");

    config.trim_headers = false;
    const CsvParser keeping(config);
    EXPECT_EQ(header_names(keeping, " a ,b"), (std::vector<std::string>{" a ", "b"}));
    // Turning trimming off keeps the spaces in the names, yet validation still compares them
    // trimmed.
    EXPECT_EQ(error_of([&] { header_names(keeping, "a, a"); }),
              "Duplicate column name after trimming whitespace: \"a\"");

    config.encoding_errors = "replace";
    // With "replace" the bad byte becomes U+FFFD, three bytes in UTF-8, where the default setting
    // raised an error.
    EXPECT_EQ(header_names(CsvParser(config), "a\xFF")[0], "a\xEF\xBF\xBD");
}

TEST(DefaultHeader, NamesByPosition) {
    EXPECT_EQ(default_header(3), (std::vector<std::string>{"col_0", "col_1", "col_2"}));
    EXPECT_TRUE(default_header(0).empty());
    EXPECT_EQ(default_header(12)[11], "col_11");
}

// Results are positions in the file's header, in the order usecols lists them, with repeats kept.
// An unset usecols selects every column, while an empty list selects none.
TEST(ResolveUsecols, SelectsInListOrder) {
    const std::vector<std::string> names = {"a", "b", "c"};
    CsvConfig config;
    EXPECT_EQ(resolve_usecols(config, names), (std::vector<std::uint64_t>{0, 1, 2}));
    config.usecols = std::vector<std::string>{"b", "a"};
    EXPECT_EQ(resolve_usecols(config, names), (std::vector<std::uint64_t>{1, 0}));
    config.usecols = std::vector<std::string>{"c", "c"};
    EXPECT_EQ(resolve_usecols(config, names), (std::vector<std::uint64_t>{2, 2}));
    config.usecols = std::vector<std::string>{};
    EXPECT_TRUE(resolve_usecols(config, names).empty());
    config.usecols = std::vector<std::string>{"a", "d"};
    EXPECT_EQ(error_of([&] { resolve_usecols(config, names); }), "Column not found: d");
}

TEST(ApplyDtypeHints, ForcesHintedColumns) {
    const std::vector<std::string> names = {"a", "b", "c"};
    CsvConfig config;
    config.usecols = std::vector<std::string>{"a", "b"};
    const auto selected = resolve_usecols(config, names);
    // One entry per file column, not per selected column; apply_dtype_hints writes into it by file
    // position.
    std::vector<DType> types(3, DType::NULL_TYPE);

    DtypeHints none = apply_dtype_hints(config, names, selected, types);
    EXPECT_EQ(none.forced, std::vector<bool>(3, false));
    EXPECT_FALSE(none.all_forced);

    config.dtype = std::unordered_map<std::string, std::string>{{"a", "int64"}, {"b", "bool"}};
    DtypeHints both = apply_dtype_hints(config, names, selected, types);
    // Only selected columns count here: c has no hint and stays unforced, yet all_forced is true.
    EXPECT_TRUE(both.all_forced);
    EXPECT_EQ(types, (std::vector<DType>{DType::INT64, DType::BOOL, DType::NULL_TYPE}));
    EXPECT_EQ(both.forced, (std::vector<bool>{true, true, false}));

    // The previous call filled in types, so they are reset before the next case.
    types.assign(3, DType::NULL_TYPE);
    config.dtype = std::unordered_map<std::string, std::string>{{"a", "Int64"}};
    DtypeHints one = apply_dtype_hints(config, names, selected, types);
    EXPECT_FALSE(one.all_forced);
    // A hint marks its column as forced even when the type stays NULL_TYPE, so the flag alone does
    // not promise a concrete type.
    EXPECT_TRUE(one.forced[0]);
    EXPECT_EQ(types[0], DType::NULL_TYPE);

    config.dtype = std::unordered_map<std::string, std::string>{{"c", "int64"}};
    EXPECT_EQ(error_of([&] { apply_dtype_hints(config, names, selected, types); }),
              "dtype specified for non-selected column: c");
    config.dtype = std::unordered_map<std::string, std::string>{{"z", "int64"}};
    EXPECT_EQ(error_of([&] { apply_dtype_hints(config, names, selected, types); }),
              "Column not found in dtype mapping: z");

    // With nothing selected, all_forced is false rather than true by default.
    config.usecols = std::vector<std::string>{};
    config.dtype = std::unordered_map<std::string, std::string>{};
    EXPECT_FALSE(apply_dtype_hints(config, names, {}, types).all_forced);
}

// Matching is case-sensitive, and an unknown name gives NULL_TYPE instead of an error.
TEST(DtypeFromHint, ExactNamesOnly) {
    EXPECT_EQ(dtype_from_hint("string"), DType::STRING);
    EXPECT_EQ(dtype_from_hint("int64"), DType::INT64);
    EXPECT_EQ(dtype_from_hint("float64"), DType::FLOAT64);
    EXPECT_EQ(dtype_from_hint("bool"), DType::BOOL);
    EXPECT_EQ(dtype_from_hint("Bool"), DType::NULL_TYPE);
    EXPECT_EQ(dtype_from_hint("int"), DType::NULL_TYPE);
}
