// Stand-alone micro benchmark of the number-to-text writers, in ns per value.
// Not built by CMake:
//
//   g++ -std=c++20 -O3 -DNDEBUG -Iinclude -Isrc bench/number_text_bench.cpp src/core/text_forms.cpp src/core/g17_text.cpp -o /tmp/nt_bench && /tmp/nt_bench
//
// Each writer appends its values one after another to one buffer, as the CSV
// writer and combine_columns do, and is called out of line alike.

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

#include "velmor/text_forms.hpp"

namespace {

constexpr int kPasses = 40;
constexpr std::size_t kCount = 1 << 16;

// The longest int64 text, -9223372036854775808, has 20 characters, so the window of 20 always
// suffices. No NUL is written; the returned end is where the next value goes.
[[gnu::noinline]] char* int64_to_chars(char* out, std::int64_t v) noexcept {
    return std::to_chars(out, out + 20, v).ptr;
}

// At 17 significant digits the longest text has 24 characters, such as -1.7976931348623157e+308,
// so 32 are enough.
[[gnu::noinline]] char* g17_to_chars(char* out, double v) noexcept {
    return std::to_chars(out, out + 32, v, std::chars_format::general, 17).ptr;
}

// snprintf returns the length without the NUL it adds, so the next value overwrites that NUL and
// the texts stay adjoining.
[[gnu::noinline]] char* g17_snprintf(char* out, double v) noexcept {
    return out + std::snprintf(out, 32, "%.17g", v);
}

// Every writer runs once per pass, in turn, and keeps its fastest pass: load
// from other processes then hits them all alike.
template <class T, class... Write>
std::vector<double> ns_per_value(const std::vector<T>& values, Write... write) {
    std::vector<double> best(sizeof...(Write), 1e300);
    // The writers above use at most 32 characters a value. The extra 64 bytes keep buf[sink % 64]
    // in range even when values is empty.
    std::vector<char> buf(values.size() * 64 + 64);
    std::size_t sink = 0;
    for (int pass = 0; pass < kPasses; ++pass) {
        std::size_t k = 0;
        // The comma fold calls run from left to right, so slot k belongs to the k-th writer and
        // the result lines up with the printed columns.
        auto run = [&](auto& f) {
            const auto start = std::chrono::steady_clock::now();
            char* out = buf.data();
            for (T v : values) out = f(out, v);
            const auto stop = std::chrono::steady_clock::now();
            // Done after the second clock reading, so it is not timed. Using the length and one
            // written byte makes the buffer's contents count as used.
            sink += static_cast<std::size_t>(out - buf.data()) + static_cast<unsigned char>(buf[sink % 64]);
            best[k] = std::min(best[k], std::chrono::duration<double, std::nano>(stop - start).count());
            ++k;
        };
        (run(write), ...);
    }
    if (sink == 12345) std::puts("");  // keeps the texts alive
    for (double& b : best) b /= static_cast<double>(values.size());
    return best;
}

// T cannot be deduced, so the caller names it. generate copies make, but the lambdas capture rng
// by reference and all advance the one generator.
template <class T, class Make>
std::vector<T> make_values(Make make) {
    std::vector<T> out(kCount);
    std::generate(out.begin(), out.end(), make);
    return out;
}

void print_row(const char* name, const std::vector<double>& ns) {
    std::printf("%-20s", name);
    for (double v : ns) std::printf(" %12.2f", v);
    std::printf("\n");
}

}  // namespace

// The seed is fixed and the sets are filled in list order from one generator: adding or moving a
// set changes the values of those after it.
int main() {
    std::mt19937_64 rng(42);
    std::uniform_real_distribution<double> unit(0.0, 1.0);

    std::printf("%-20s %12s %12s\n", "int64 ns/value", "int64_text", "to_chars");
    // The arithmetic shift by 0 to 63 spreads the lengths and keeps the sign: a shift of 60 leaves
    // -8 to 7. In the last set, setting bit 62 gives at least 4611686018427387904, which has 19
    // digits.
    const struct {
        const char* name;
        std::vector<std::int64_t> values;
    } int_sets[] = {
        {"random magnitudes", make_values<std::int64_t>([&] { return static_cast<std::int64_t>(rng()) >> (rng() % 64); })},
        {"small 0..999", make_values<std::int64_t>([&] { return static_cast<std::int64_t>(rng() % 1000); })},
        {"small -99..99", make_values<std::int64_t>([&] { return static_cast<std::int64_t>(rng() % 199) - 99; })},
        {"ids 1e9..1e10", make_values<std::int64_t>([&] { return static_cast<std::int64_t>(1000000000 + rng() % 9000000000); })},
        {"full 19 digits", make_values<std::int64_t>([&] { return static_cast<std::int64_t>(rng() >> 1) | (1LL << 62); })},
    };
    for (const auto& set : int_sets) {
        print_row(set.name, ns_per_value(set.values, velmor::write_int64_text, int64_to_chars));
    }

    std::printf("\n%-20s %12s %12s %12s\n", "%.17g ns/value", "g17_text", "to_chars", "snprintf");
    // Dividing by 10 or 100 gives short decimals that still print long at 17 digits: 1 / 10.0
    // comes out as 0.10000000000000001.
    const struct {
        const char* name;
        std::vector<double> values;
    } double_sets[] = {
        {"random [0, 1)", make_values<double>([&] { return unit(rng); })},
        {"random 1e-4..1e8", make_values<double>([&] { return unit(rng) * std::pow(10.0, static_cast<double>(rng() % 12) - 4); })},
        {"read 12.5, 0.1", make_values<double>([&] { return static_cast<double>(rng() % 100000) / 10.0; })},
        {"prices %.2f", make_values<double>([&] { return static_cast<double>(rng() % 1000000) / 100.0; })},
        {"whole numbers", make_values<double>([&] { return static_cast<double>(rng() % 100000); })},
        {"wide 1e-30..1e30", make_values<double>([&] { return std::pow(10.0, unit(rng) * 60 - 30); })},
    };
    for (const auto& set : double_sets) {
        print_row(set.name, ns_per_value(set.values, velmor::write_double_g17_text, g17_to_chars, g17_snprintf));
    }
    return 0;
}
