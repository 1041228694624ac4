// Stand-alone micro benchmark of the interrupt polls: the cheapest per-row
// loop the operations have (a clip of int64 values, about a nanosecond a
// row) run plainly and through for_each_row_polled with a check installed,
// in ns per row and the difference in per cent. Not built by CMake:
//
//   g++ -std=c++20 -O3 -DNDEBUG -Iinclude bench/interrupt_poll_bench.cpp src/core/interrupt.cpp -o /tmp/poll_bench && /tmp/poll_bench

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <random>
#include <vector>

#include "velmor/interrupt.hpp"

namespace {

void no_stop() {}

template <class F>
double best_ns_per_row(F&& run, std::size_t rows) {
    double best = 1e300;
    for (int round = 0; round < 15; ++round) {
        const auto t0 = std::chrono::steady_clock::now();
        run();
        const std::chrono::duration<double, std::nano> d = std::chrono::steady_clock::now() - t0;
        best = std::min(best, d.count() / static_cast<double>(rows));
    }
    return best;
}

}  // namespace

int main() {
    constexpr std::size_t kRows = 1 << 17;  // in cache: nothing hides the poll
    constexpr int kPasses = 200;
    std::mt19937_64 rng(3);
    std::vector<std::int64_t> in(kRows), out(kRows);
    for (auto& v : in) v = static_cast<std::int64_t>(rng() % 2001) - 1000;
    const auto clip = [&](std::uint64_t r) { out[r] = std::min<std::int64_t>(100, std::max<std::int64_t>(-100, in[r])); };

    const double plain = best_ns_per_row(
        [&] {
            for (int k = 0; k < kPasses; ++k)
                for (std::uint64_t r = 0; r < kRows; ++r) clip(r);
        },
        kRows * kPasses);
    double polled = 0;
    {
        const velmor::InterruptScope scope(&no_stop);
        polled = best_ns_per_row(
            [&] {
                for (int k = 0; k < kPasses; ++k) velmor::for_each_row_polled(kRows, clip);
            },
            kRows * kPasses);
    }
    std::printf("clip int64, %zu rows: plain %.3f ns/row, polled %.3f ns/row (%+.2f %%)\n", kRows, plain, polled,
                100.0 * (polled - plain) / plain);
    return out[kRows / 2] == 12345 ? 1 : 0;
}
