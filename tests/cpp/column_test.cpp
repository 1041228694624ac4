/*
 * Pins how a Column stores, converts, reports and copies its cells, together with the text forms
 * numbers take. A column pairs a dtype tag with a data variant and a null mask, and most cases
 * push cells in, then read them back through at() or the raw storage. Several checks guard the
 * agreement of these parts: the variant must match the tag, and the mask must be as long as the
 * data. Failures are told apart by exception type and, where it matters, by message.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <optional>
#include <limits>
#include <stdexcept>

#include "test_support.hpp"
#include "velmor/column.hpp"
#include "velmor/text_forms.hpp"

using namespace velmor;
using namespace velmor::testing;

TEST(TextForms, MatchPrintfForms) {
    // The minimum has no positive counterpart in int64, so a conversion that negates first and
    // then prints digits would overflow here.
    EXPECT_EQ(int64_to_text(std::numeric_limits<std::int64_t>::min()), "-9223372036854775808");
    EXPECT_EQ(int64_to_text(0), "0");
    EXPECT_EQ(double_to_fixed_text(0.1), "0.100000");
    EXPECT_EQ(double_to_fixed_text(-0.0), "-0.000000");
    // Six decimals are kept, so 1e-7 rounds away to zero.
    EXPECT_EQ(double_to_fixed_text(1e-7), "0.000000");
    EXPECT_EQ(double_to_fixed_text(2.5), "2.500000");
    EXPECT_EQ(double_to_fixed_text(1e20), "100000000000000000000.000000");
    EXPECT_EQ(double_to_fixed_text(std::numeric_limits<double>::infinity()), "inf");
    EXPECT_EQ(double_to_fixed_text(-std::numeric_limits<double>::quiet_NaN()), "-nan");
    // Seventeen significant digits are enough to read any double back exactly, which is why 0.1
    // shows its rounding error.
    EXPECT_EQ(double_to_g17_text(0.1), "0.10000000000000001");
    EXPECT_EQ(double_to_g17_text(100.0), "100");
    // Exponent 20 is not below the precision of 17, so the form turns scientific, while 100 above
    // stays plain; 1e-5 turns because its exponent is below -4.
    EXPECT_EQ(double_to_g17_text(1e20), "1e+20");
    EXPECT_EQ(double_to_g17_text(1e-5), "1.0000000000000001e-05");
    EXPECT_EQ(double_to_g17_text(-0.0), "-0");
}

TEST(Column, PushBackConversionMatrix) {
    Column i("i", DType::INT64);
    // Text is not parsed on this path: "12" lands as a non-null 0.
    i.push_back(CellValue(std::string("12")));
    i.push_back(CellValue(2.9));
    i.push_back(CellValue(-2.9));
    i.push_back(CellValue(std::nan("")));
    i.push_back(CellValue(true));
    EXPECT_EQ(i.size(), 5u);
    EXPECT_FALSE(i.is_null(0));
    EXPECT_EQ(std::get<std::int64_t>(i.at(0)), 0);
    EXPECT_EQ(std::get<std::int64_t>(i.at(1)), 2);
    EXPECT_EQ(std::get<std::int64_t>(i.at(2)), -2);
    EXPECT_EQ(std::get<std::int64_t>(i.at(3)), std::numeric_limits<std::int64_t>::min());
    EXPECT_EQ(std::get<std::int64_t>(i.at(4)), 1);

    Column s("s", DType::STRING);
    // A double becomes text in the fixed six-decimal form, not the 17-digit one, so 1/3 does not
    // survive a round trip.
    s.push_back(CellValue(1.0 / 3.0));
    s.push_back(CellValue(true));
    s.push_back(CellValue(std::int64_t{-7}));
    s.push_back(CellValue());
    EXPECT_EQ(std::get<std::string>(s.at(0)), "0.333333");
    EXPECT_EQ(std::get<std::string>(s.at(1)), "true");
    EXPECT_EQ(std::get<std::string>(s.at(2)), "-7");
    EXPECT_EQ(s.at(3).index(), 0u);
    // A null still takes a slot, holding empty text, which keeps storage and mask the same length.
    EXPECT_EQ(std::get<TextData>(s.data())[3], "");

    Column b("b", DType::BOOL);
    // NaN differs from zero and so counts as true; -0.0 equals zero and counts as false.
    b.push_back(CellValue(std::nan("")));
    b.push_back(CellValue(-0.0));
    EXPECT_TRUE(std::get<bool>(b.at(0)));
    EXPECT_FALSE(std::get<bool>(b.at(1)));
}

TEST(Column, NullTypeColumn) {
    Column n("n", DType::NULL_TYPE);
    n.push_back(CellValue());
    n.push_null();
    EXPECT_EQ(n.size(), 2u);
    expect_error<std::invalid_argument>([&] { n.push_back(CellValue(std::int64_t{1})); },
                                        "Cannot push non-null value into a NULL_TYPE column");
    // The refused push must leave no mask entry behind.
    EXPECT_EQ(n.size(), 2u);
    EXPECT_TRUE(std::holds_alternative<std::monostate>(n.data()));
}

TEST(Column, BoundsAndConsistency) {
    Column c("c", DType::FLOAT64);
    c.push_back(CellValue(1.5));
    EXPECT_THROW(c.at(1), std::out_of_range);
    EXPECT_THROW(c.is_null(1), std::out_of_range);

    // Only the tag changes; the stored data is still doubles.
    c.set_dtype(DType::INT64);
    const char* msg = "Column type inconsistency: dtype does not match data variant";
    // at(99) must give this message too, so the type check has to come before the bounds check.
    for (auto op : std::vector<std::function<void()>>{
             [&] { c.at(0); }, [&] { c.at(99); }, [&] { c.push_back(CellValue()); }, [&] { c.push_null(); },
             [&] { c.clone(); }, [&] { c.data(); }, [&] { c.memory_usage(); }, [&] { c.move_clone(); }}) {
        expect_error<std::logic_error>(op, msg);
    }
    // These keep working on an inconsistent column.
    EXPECT_EQ(c.name(), "c");
    // The failed pushes above added no row.
    EXPECT_EQ(c.size(), 1u);
    EXPECT_FALSE(c.is_null(0));
    EXPECT_EQ(c.null_mask().size(), 1u);
    c.reserve(10);
    c.set_dtype(DType(9));
    EXPECT_THROW(c.at(0), std::logic_error);
}

TEST(Column, CheckedConstructorRejectsMismatch) {
    EXPECT_THROW(Column("x", DType::INT64, ValueBuffer<double>{1.0}, NullMask{false}), std::invalid_argument);
    // Here the types agree, but two values meet a mask of one.
    EXPECT_THROW(Column("x", DType::INT64, ValueBuffer<std::int64_t>{1, 2}, NullMask{false}), std::invalid_argument);
    EXPECT_THROW(Column("x", DType::NULL_TYPE, BoolData{}, NullMask{}), std::invalid_argument);
    EXPECT_THROW(Column("x", DType(7), std::monostate{}, NullMask{}), std::invalid_argument);
    // A monostate has no length, so the row count comes from the mask.
    Column ok("x", DType::NULL_TYPE, std::monostate{}, NullMask{true, true});
    EXPECT_EQ(ok.size(), 2u);
}

TEST(Column, MoveCloneLeavesEmptyUsableColumn) {
    Column c("name", DType::STRING);
    c.push_back(CellValue(std::string("a")));
    c.push_null();
    Column moved = c.move_clone();
    EXPECT_EQ(moved.size(), 2u);
    EXPECT_EQ(std::get<std::string>(moved.at(0)), "a");
    EXPECT_TRUE(moved.is_null(1));
    EXPECT_EQ(c.size(), 0u);
    EXPECT_EQ(c.name(), "name");
    EXPECT_EQ(c.dtype(), DType::STRING);
    // This push works only if the emptied column still holds text storage matching its dtype.
    c.push_back(CellValue(std::string("b")));
    EXPECT_EQ(c.size(), 1u);
}

TEST(Column, MemoryUsageCountsCapacities) {
    Column f("short", DType::FLOAT64);
    // The 15 is the same for this five-letter name and the one-letter name below, so it does not
    // follow the name's length.
    EXPECT_EQ(f.memory_usage(), sizeof(Column) + 15);
    f.reserve(100);
    // 100 doubles take 800 bytes and the mask at least 100 / 8 = 12; capacity may be rounded up,
    // hence a lower bound.
    EXPECT_GE(f.memory_usage(), sizeof(Column) + 15 + 800 + 100 / 8);
    EXPECT_EQ(f.size(), 0u);

    Column s("s", DType::STRING);
    s.reserve(4);
    s.push_back(CellValue(std::string(100, 'x')));
    // One mask word, the first block of eight offsets, the 100 text bytes.
    EXPECT_EQ(s.memory_usage(), sizeof(Column) + 15 + 8 + 8 * 8 + 100);
}

TEST(Column, ClonesAndCopiesNeverSeeEachOthersChanges) {
    Column a("a", DType::STRING);
    a.push_back(CellValue(std::string("one")));
    Column b = a.clone();
    Column c = a;  // plain copy
    // All three now grow from the same single row, so storage shared by mistake would show one
    // column's row 1 in another.
    b.push_back(CellValue(std::string("two")));
    a.push_null();
    c.append_string(std::string_view("three"));
    EXPECT_EQ(a.size(), 2u);
    EXPECT_TRUE(a.is_null(1));
    EXPECT_EQ(std::get<TextData>(a.data()).size(), 2u);
    EXPECT_EQ(std::get<std::string>(b.at(1)), "two");
    EXPECT_EQ(std::get<std::string>(c.at(1)), "three");
    for (const Column* col : {&a, &b, &c}) EXPECT_EQ(std::get<std::string>(col->at(0)), "one");

    Column moved = b.move_clone();
    EXPECT_EQ(b.size(), 0u);
    // Refilling the emptied source must not reach the rows that moved out.
    b.push_back(CellValue(std::string("fresh")));
    EXPECT_EQ(moved.size(), 2u);
    EXPECT_EQ(std::get<std::string>(moved.at(1)), "two");
}
