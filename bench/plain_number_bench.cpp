// Stand-alone micro benchmark of scan_plain_number against the library
// parsers it could be replaced by, in ns per token. Not built by CMake:
//
//   g++ -std=c++20 -O3 -DNDEBUG -Iinclude bench/plain_number_bench.cpp -o /tmp/pn_bench && /tmp/pn_bench
//
// -DPN_BENCH_FAST_FLOAT adds fast_float::from_chars (Debian libfast-float-dev).
// -DPN_BENCH_QUICK_VALUE -Isrc ... path/to/libvelmor_core.a adds
// CsvParser::quick_value, for comparison with a build that still has it.

#include <algorithm>
#include <charconv>
#include <chrono>
#include <clocale>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <locale.h>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "velmor/plain_number.hpp"

#ifdef PN_BENCH_FAST_FLOAT
#include <fast_float/fast_float.h>
#endif
#ifdef PN_BENCH_QUICK_VALUE
#include "csv/csv_parser.hpp"
#endif

namespace {

constexpr int kPasses = 40;

using velmor::PlainNumber;

// The alternative without a hand decimal path: integers as in
// scan_plain_number, every other number straight to from_chars after the
// shape's first bytes are checked. Kept to show what the exact path buys.
PlainNumber from_chars_only(std::string_view s) noexcept {
    using namespace velmor::plain_number_parts;
    const char* const p = s.data();
    const std::size_t n = s.size();
    if (n == 0) return {PlainNumber::Other, 0, 0.0};
    const bool negative = p[0] == '-';
    // begin is 1 after a sign and 0 otherwise, so i == begin below means that no digit was read.
    const std::size_t begin = (negative || p[0] == '+') ? 1 : 0;
    std::size_t i = begin;
    const std::uint64_t m = read_digits(p, i, n);
    // The digits reached the end: "-42" becomes an integer, while a lone sign leaves i at begin
    // and is Other.
    if (i == n) return i == begin ? PlainNumber{PlainNumber::Other, 0, 0.0} : integer_result(p, n, m, negative);
    // A digit still standing here means that read_digits stopped before the end of the run, so m
    // does not hold the whole number.
    if (is_digit(p[i])) return long_number(p, begin, n, negative);
    // Setting bit 0x20 folds E onto e. An exponent needs a digit before it, so "e5" is Other and
    // "1e5" goes on; a point may come first, so ".5" is passed on as well.
    if (p[i] != '.' && (i == begin || (p[i] | 0x20) != 'e')) return {PlainNumber::Other, 0, 0.0};
    return from_chars_float(p, n, negative);
}

// views point into bytes, so bytes must not change once they are made. Moving a Tokens keeps them
// good, since a long string hands over its heap buffer; the views of a copy would still point into
// the original.
struct Tokens {
    std::string bytes;  // each token followed by a NUL, for strtod
    std::vector<std::string_view> views;
};

template <class Make>
Tokens make_tokens(std::size_t count, Make make) {
    std::vector<std::string> texts;
    for (std::size_t i = 0; i < count; ++i) texts.push_back(make());
    Tokens t;
    // All tokens are appended before the first view is made, because appending may move the
    // buffer.
    for (const auto& s : texts) t.bytes.append(s).push_back('\0');
    std::size_t at = 0;
    for (const auto& s : texts) {
        t.views.emplace_back(t.bytes.data() + at, s.size());
        // The extra 1 steps over the NUL: "12" and "7" are viewed at offsets 0 and 3.
        at += s.size() + 1;
    }
    return t;
}

// Every parser runs once per pass, in turn, and keeps its fastest pass:
// load from other processes then hits them all alike.
template <class... Parse>
std::vector<double> ns_per_token(const Tokens& t, Parse... parse) {
    std::vector<double> best(sizeof...(Parse), 1e300);
    double sink = 0;
    for (int pass = 0; pass < kPasses; ++pass) {
        std::size_t k = 0;
        // Each lambda passed in has a type of its own, so its call can be inlined here. The fold
        // runs the parsers in argument order, which ties slot k to the k-th column.
        auto run = [&](auto& f) {
            const auto start = std::chrono::steady_clock::now();
            double sum = 0;
            for (std::string_view v : t.views) sum += f(v);
            const auto stop = std::chrono::steady_clock::now();
            sink += sum;
            best[k] = std::min(best[k], std::chrono::duration<double, std::nano>(stop - start).count());
            ++k;
        };
        (run(parse), ...);
    }
    if (sink == 12345.678) std::puts("");  // keeps the sums alive
    for (double& b : best) b /= static_cast<double>(t.views.size());
    return best;
}

// 512 bytes hold even the most negative double under %.2f, which takes 313 characters; a longer
// text would be cut, not overrun the buffer.
std::string format(const char* fmt, double d) {
    char buf[512];
    std::snprintf(buf, sizeof buf, fmt, d);
    return buf;
}

}  // namespace

int main() {
    constexpr std::size_t kCount = 1 << 16;
    std::mt19937_64 rng(42);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    // strtod_l is given its own C locale, so its decimal point does not depend on the locale of
    // the process.
    const locale_t c_locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));

    struct Set {
        const char* name;
        Tokens tokens;
    };
    std::vector<Set> sets;
    // The shift by 0 to 11 mixes the lengths: 179999 >> 11 is 87, and -20000 >> 11 is -10.
    sets.push_back({"short ints", make_tokens(kCount, [&] {
                        const auto v = static_cast<long long>(rng() % 200000) - 20000;
                        return std::to_string(v >> (rng() % 12));
                    })});
    // The sum runs from 100000000000000 to 999999999999999, so the length is 15 throughout.
    sets.push_back({"15-digit ints", make_tokens(kCount, [&] {
                        return std::to_string(100000000000000LL + static_cast<long long>(rng() % 900000000000000LL));
                    })});
    sets.push_back({"%.2f prices", make_tokens(kCount, [&] { return format("%.2f", unit(rng) * 10000); })});
    sets.push_back({"%.17g floats", make_tokens(kCount, [&] {
                        return format("%.17g", unit(rng) * std::pow(10.0, static_cast<double>(rng() % 12) - 4));
                    })});
    sets.push_back({"%.15g floats", make_tokens(kCount, [&] {
                        return format("%.15g", unit(rng) * std::pow(10.0, static_cast<double>(rng() % 6) - 2));
                    })});
    // The exponent is drawn evenly between -30 and 30, so small and large magnitudes are equally
    // likely; one further draw picks the sign.
    sets.push_back({"%.6e values", make_tokens(kCount, [&] {
                        const double d = std::pow(10.0, unit(rng) * 60 - 30);
                        return format("%.6e", rng() % 2 ? d : -d);
                    })});

#ifdef PN_BENCH_QUICK_VALUE
    const velmor::CsvParser parser{velmor::CsvConfig{}};
#endif

    // These titles, with those under the #ifdefs, must stay in the order of the lambdas passed to
    // ns_per_token.
    std::printf("%-16s %10s %10s %10s %10s", "ns/token", "scan", "fc-only", "from_chars", "strtod_l");
#ifdef PN_BENCH_FAST_FLOAT
    std::printf(" %10s", "fast_float");
#endif
#ifdef PN_BENCH_QUICK_VALUE
    std::printf(" %10s", "quick_value");
#endif
    std::printf("\n");
    for (const Set& set : sets) {
        const std::vector<double> ns = ns_per_token(
            set.tokens,
            [](std::string_view s) {
                const PlainNumber r = velmor::scan_plain_number(s);
                return r.float_value + static_cast<double>(r.kind);
            },
            [](std::string_view s) {
                const PlainNumber r = from_chars_only(s);
                return r.float_value + static_cast<double>(r.kind);
            },
            [](std::string_view s) {
                // from_chars leaves v alone when it finds no number, so a refused token would
                // count as 0.
                double v = 0;
                std::from_chars(s.data(), s.data() + s.size(), v);
                return v;
            },
            [&](std::string_view s) {
                // strtod_l takes no length and relies on the NUL after each token. Adding end -
                // s.data() makes the number of characters consumed part of the result.
                char* end = nullptr;
                return strtod_l(s.data(), &end, c_locale) + static_cast<double>(end - s.data());
            }
#ifdef PN_BENCH_FAST_FLOAT
            ,
            [](std::string_view s) {
                double v = 0;
                fast_float::from_chars(s.data(), s.data() + s.size(), v);
                return v;
            }
#endif
#ifdef PN_BENCH_QUICK_VALUE
            ,
            [&](std::string_view s) {
                velmor::CsvParser::QuickValue q;
                parser.quick_value(s, q);
                return q.float_value + static_cast<double>(q.int_value);
            }
#endif
        );
        std::printf("%-16s", set.name);
        for (double v : ns) std::printf(" %10.2f", v);
        std::printf("\n");
    }
    return 0;
}
