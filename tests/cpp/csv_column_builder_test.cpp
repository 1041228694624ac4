#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "csv/column_builder.hpp"
#include "velmor/csv/csv_config.hpp"

using namespace velmor;

// A file of a million columns and one row holds a million builders at once,
// so a builder must cost little before rows arrive and reserve nothing by
// itself: what a column ends with is what its rows need.

TEST(ColumnBuilder, HoldsLittleUntilRowsArrive) {
    // The typed buffers and the mask, plus a few words; texts and the rarely
    // needed parts live behind pointers.
    EXPECT_LE(sizeof(ColumnBuilder), 192u);

    const CsvParser parser{CsvConfig{}};
    const std::uint64_t empty = Column("c", DType::INT64).memory_usage();
    ColumnBuilder inferred(parser, false, DType::NULL_TYPE, false);
    inferred.append_inferred("12", true);
    inferred.settle();
    const Column one = inferred.finish("c");
    ASSERT_EQ(one.dtype(), DType::INT64);
    EXPECT_EQ(one.memory_usage(), empty + 8);  // one value, no spare room, no mask words

    ColumnBuilder fixed(parser, true, DType::FLOAT64, false);
    fixed.append("2.5");
    EXPECT_EQ(fixed.finish("c").memory_usage(), Column("c", DType::FLOAT64).memory_usage() + 8);
}
