// Stand-alone micro benchmark of the UTF-8 check (is_valid_utf8), in GB/s.
// Not built by CMake:
//
//   g++ -std=c++20 -O2 -DNDEBUG -Iinclude -Isrc bench/utf8_bench.cpp src/csv/field_text.cpp -o /tmp/utf8_bench && /tmp/utf8_bench
//
// Texts of 16 MiB: pure ASCII; sentences of the bench CSV's words (an accented
// letter every 30 bytes or so, as its 'note' column); two-byte letters only
// (Polish); three-byte letters only (CJK). Each is checked kPasses times and
// the fastest pass kept.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "csv/field_text.hpp"

namespace {

constexpr int kPasses = 30;
constexpr std::size_t kSize = std::size_t{16} << 20;

std::string repeat_words(const std::vector<std::string>& words, const char* sep) {
    std::mt19937 rng(3);
    std::string out;
    out.reserve(kSize + 64);
    while (out.size() < kSize) {
        out += words[rng() % words.size()];
        out += sep;
    }
    return out;
}

double gbps(const std::string& text) {
    double best = 1e9;
    bool all = true;
    for (int i = 0; i < kPasses; ++i) {
        const auto t0 = std::chrono::steady_clock::now();
        all &= velmor::is_valid_utf8(text);
        const auto t1 = std::chrono::steady_clock::now();
        best = std::min(best, std::chrono::duration<double>(t1 - t0).count());
    }
    if (!all) std::printf("(invalid!) ");
    return static_cast<double>(text.size()) / best / 1e9;
}

}  // namespace

int main() {
    const std::vector<std::string> ascii = {"quick", "brown", "fox", "jumps", "over", "lazy", "dog", "data", "clean"};
    const std::vector<std::string> mixed = {"quick", "brown", "fox",    "jumps", "over",  "lazy",  "dog",
                                            "naïve", "café",  "résumé", "data",  "clean", "value", "table",
                                            "column", "row",  "field",  "quote", "comma", "empty"};
    const std::vector<std::string> polish = {"żółć", "łódź", "ęą", "śń"};
    const std::vector<std::string> cjk = {"東京", "大阪", "日本語", "文字"};
    const struct {
        const char* name;
        std::string text;
    } cases[] = {{"ascii", repeat_words(ascii, " ")},
                 {"mixed", repeat_words(mixed, " ")},
                 {"two-byte", repeat_words(polish, "")},
                 {"three-byte", repeat_words(cjk, "")}};
    for (const auto& c : cases) std::printf("%-11s %6.2f GB/s\n", c.name, gbps(c.text));
}
