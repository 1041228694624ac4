/*
 * Pulls a small temporary file through one CsvChunkReader in successive chunks, each call going on
 * where the last stopped, until a row fails to convert and the input ends. The same reader then
 * reopens the file and takes it in one chunk, and a read after close must throw. Types settled by
 * early chunks bind later ones until the reopen, so the order of calls matters.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <stdexcept>
#include <string>

#include "velmor/csv/csv_chunk_reader.hpp"

using namespace velmor;

namespace {

std::string temp_csv(const std::string& name, const std::string& text) {
    const std::string path = ::testing::TempDir() + name;
    std::ofstream(path, std::ios::binary) << text;
    return path;
}

}  // namespace

// Runs the main paths under the sanitizers: padding, bad rows, locking, mismatch, reopen.
TEST(CsvChunkReader, ChunksBadRowsLockingAndReopen) {
    CsvConfig config;
    config.mode = "lenient";
    CsvChunkReader reader(config);
    const std::string path = temp_csv("chunk_a.csv", "a,b\n1,\"x,y\"\n2\n3,z,extra\n\n4,w\n5,v\nq,r\n");
    reader.open(path);

    auto first = reader.next_chunk(2, "skip");
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(first->first.num_rows(), 2u);
    EXPECT_EQ(std::get<std::string>(first->first.column(std::uint64_t{1}).at(0)), "x,y");
    EXPECT_TRUE(first->first.column(std::uint64_t{1}).is_null(1));  // padded short row
    EXPECT_TRUE(first->second.empty());

    auto second = reader.next_chunk(2, "skip");
    ASSERT_TRUE(second.has_value());
    ASSERT_EQ(second->second.size(), 1u);
    EXPECT_EQ(second->second[0].row, 4u);
    EXPECT_EQ(second->second[0].actual, 3u);
    // The bad row used up one of the two places, so only "4,w" is left in this chunk.
    EXPECT_EQ(second->first.num_rows(), 1u);

    auto third = reader.next_chunk(1, "skip");
    ASSERT_TRUE(third.has_value());
    EXPECT_EQ(third->first.column(std::uint64_t{0}).dtype(), DType::INT64);
    EXPECT_THROW(reader.next_chunk(5, "skip"), std::runtime_error);  // q in a locked int64 column
    // The failing row was consumed by the call that threw, so nothing remains.
    EXPECT_FALSE(reader.next_chunk(5, "skip").has_value());

    reader.open(path);
    auto all = reader.next_chunk(1000000000000ULL, "skip");
    ASSERT_TRUE(all.has_value());
    EXPECT_EQ(all->first.num_rows(), 5u);
    // With all rows in one chunk, "q" is seen before the type is settled, so the column becomes
    // text.
    EXPECT_EQ(all->first.column(std::uint64_t{0}).dtype(), DType::STRING);
    reader.close();
    EXPECT_THROW(reader.next_chunk(1, "skip"), std::runtime_error);
    std::remove(path.c_str());
}
