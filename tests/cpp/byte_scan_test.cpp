#include <gtest/gtest.h>

#include <cstddef>
#include <memory>
#include <string>

#include "csv/byte_scan.hpp"

namespace {

// Each length up to 40, with each sought byte at each position or absent, in
// a block of exactly that many bytes, so that a read past either end shows
// under the address sanitizer.
TEST(ByteScan, AnyOf4SeesEveryPositionAndReadsNothingOutside) {
    const std::string needles = ",\n\r\"";
    for (std::size_t n = 0; n <= 40; ++n) {
        for (std::size_t at = 0; at <= n; ++at) {  // at == n: no needle
            for (const char needle : needles) {
                auto block = std::make_unique<char[]>(n == 0 ? 1 : n);
                for (std::size_t i = 0; i < n; ++i) block[i] = static_cast<char>('a' + i % 26);
                if (at < n) block[at] = needle;
                bool expected = false;
                for (std::size_t i = 0; i < n; ++i)
                    expected = expected || needles.find(block[i]) != std::string::npos;
                EXPECT_EQ(velmor::scan::any_of4(block.get(), n, ',', '\n', '\r', '"'), expected)
                    << "length " << n << ", needle at " << at;
            }
        }
    }
}

// Bytes of 0x80 and above never match ASCII needles (no sign confusion).
TEST(ByteScan, AnyOf4IgnoresHighBytes) {
    const std::string text(33, '\xAC');
    for (std::size_t n = 0; n <= text.size(); ++n) EXPECT_FALSE(velmor::scan::any_of4(text.data(), n, ',', '\n', '\r', '"'));
    EXPECT_TRUE(velmor::scan::any_of4(text.data(), text.size(), '\xAC', '\n', '\r', '"'));
}

}  // namespace
