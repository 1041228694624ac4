/*
 * Recognises and parses numbers written with configurable decimal and thousands separators.
 * normalize_number_view rewrites a token without grouping and with '.' as the decimal mark,
 * relying on is_valid_grouping and is_ambiguous_number to decide what may be rewritten. The parse
 * functions neither trim nor see the separator settings, so text in another notation has to be
 * normalised first.
 */
#include "number_text.hpp"

#include <cmath>
#include <limits>

#include "field_text.hpp"
#include "velmor/number_parse.hpp"

namespace velmor {

// Tests the characters, not their arrangement: "1.2.3" passes with decimal '.', while "1e5" fails
// on the 'e' and a lone sign fails for lack of a digit.
bool looks_numeric(std::string_view text, const NumberSyntax& syntax, bool allow_full_stop) noexcept {
    std::string_view t = trim_spaces(text);
    if (t.empty()) return false;
    if (t[0] == '+' || t[0] == '-') t.remove_prefix(1);
    if (t.empty()) return false;
    bool digit = false;
    for (char c : t) {
        if (is_ascii_digit(c)) {
            digit = true;
        } else if (c == syntax.decimal || (allow_full_stop && c == '.') ||
                   (syntax.thousands.has_value() && c == *syntax.thousands)) {
            continue;
        } else {
            return false;
        }
    }
    return digit;
}

bool is_valid_grouping(std::string_view text, char sep, char decimal) noexcept {
    std::string_view t = text.substr(0, text.find(decimal));
    if (!t.empty() && (t[0] == '+' || t[0] == '-')) t.remove_prefix(1);
    std::size_t group = 0;
    bool first = true;
    for (char c : t) {
        if (c == sep) {
            // The leading group has one to three digits and each later one exactly three:
            // "1,234,567" passes, "1234,567" and "12,34" fail.
            if (group == 0 || (first ? group > 3 : group != 3)) return false;
            first = false;
            group = 0;
        } else if (is_ascii_digit(c)) {
            ++group;
        } else {
            return false;
        }
    }
    if (group == 0) return false;
    return first ? group <= 3 : group == 3;
}

bool is_ambiguous_number(std::string_view text, const NumberSyntax& syntax) noexcept {
    const std::string_view t = trim_spaces(text);
    if (t.empty()) return false;
    // With decimal ',' the token "1.5" is ambiguous, and so is "1,2,3" by the count below; "1.5e3"
    // is not, because looks_numeric rejects the 'e'.
    if (syntax.decimal != '.' && t.find('.') != std::string_view::npos && looks_numeric(t, syntax, true)) return true;
    std::size_t count = 0;
    for (char c : t) count += (c == syntax.decimal);
    return count >= 2 && looks_numeric(t, syntax, false);
}

bool normalize_number_view(std::string_view text, const NumberSyntax& syntax, std::string& scratch,
                           std::string_view& out) {
    std::string_view t = trim_spaces(text);
    // Grouping goes before the ambiguity test: with thousands '.' and decimal ',', "1.234,5"
    // becomes "1234,5" and then "1234.5", whereas "1.23" keeps its full stop and is refused.
    if (syntax.thousands.has_value() && t.find(*syntax.thousands) != std::string_view::npos &&
        is_valid_grouping(t, *syntax.thousands, syntax.decimal)) {
        scratch.clear();
        for (char c : t)
            if (c != *syntax.thousands) scratch.push_back(c);
        t = scratch;
    }
    if (is_ambiguous_number(t, syntax)) return false;
    if (syntax.decimal != '.' && t.find(syntax.decimal) != std::string_view::npos) {
        // Once grouping has been removed, t already views scratch, so the copy is needed only
        // while t still views text.
        if (t.data() != scratch.data()) scratch.assign(t);
        for (char& c : scratch)
            if (c == syntax.decimal) c = '.';
        t = scratch;
    }
    out = t;
    return true;
}

std::optional<std::string> normalize_number_text(std::string_view text, const NumberSyntax& syntax) {
    std::string scratch;
    std::string_view out;
    if (!normalize_number_view(text, syntax, scratch, out)) return std::nullopt;
    return std::string(out);
}

bool parse_int64_text(std::string_view text, std::int64_t& out) noexcept {
    if (!text.empty() && text[0] == '+') text.remove_prefix(1);
    return parse_int64_digits(text, out);
}

bool parse_float64_text(std::string_view text, double& out) noexcept {
    if (text.empty()) return false;
    // The longest special word has four characters, so longer text skips the comparisons.
    if (text.size() <= 4) {
        if (equals_lower(text, "inf") || equals_lower(text, "+inf")) {
            out = std::numeric_limits<double>::infinity();
            return true;
        }
        if (equals_lower(text, "-inf")) {
            out = -std::numeric_limits<double>::infinity();
            return true;
        }
        if (equals_lower(text, "nan")) {
            out = std::numeric_limits<double>::quiet_NaN();
            return true;
        }
    }
    std::string_view body = text;
    if (body[0] == '+' || body[0] == '-') body.remove_prefix(1);
    // The sign is set aside for this test alone, so "-0x1F" is refused too; the parser below gets
    // the text with its sign.
    if (body.size() >= 2 && body[0] == '0' && (body[1] == 'x' || body[1] == 'X')) return false;
    return parse_decimal_double(text, out);
}

}  // namespace velmor
