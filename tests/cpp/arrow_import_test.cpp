/*
 * Checks the import of Arrow C data interface structures into frames, mostly from arrays laid out
 * by hand in ways another producer may choose, such as offsets, unpadded bitmaps, string views and
 * dictionaries. Built owns the buffers and nodes and hands out plain pointers, so it must outlive
 * each import that uses them. For most single-column cases one_column wraps the column in a struct
 * batch and runs import_array on it. Results are compared cell by cell, and malformed input must
 * fail with an exact message. Later tests join the batches of a stream, send a frame through
 * export and back, and call the bit helpers directly.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "arrow/arrow_types.hpp"
#include "arrow/bitmap_bits.hpp"
#include "test_support.hpp"
#include "velmor/arrow/c_export.hpp"
#include "velmor/arrow/frame_import.hpp"

using namespace velmor;
using namespace velmor::arrow;
using namespace velmor::testing;

namespace {

// Arrays built by hand, as another library lays them out. Every buffer is a
// heap block of exactly its bytes, so that a read past one is caught by the
// address sanitizer; none is padded.
class Built {
public:
    // Copies the elements byte for byte, so T must be trivially copyable. A vector<bool> has no
    // data() and goes through bitmap instead.
    template <class T>
    const void* buffer(const std::vector<T>& values) {
        return bytes(values.data(), values.size() * sizeof(T));
    }
    const void* bytes(const void* data, std::size_t n) {
        // An empty buffer gets a block of one byte and so an ordinary pointer, unlike the null
        // that stands for an absent buffer.
        blocks_.push_back(std::make_unique<unsigned char[]>(n == 0 ? 1 : n));
        if (n != 0) std::memcpy(blocks_.back().get(), data, n);
        return blocks_.back().get();
    }
    const void* text(const std::string& s) { return bytes(s.data(), s.size()); }
    // Bits for valid[i], in exactly (count + 7) / 8 bytes.
    const void* bitmap(const std::vector<bool>& bits) {
        std::vector<unsigned char> out((bits.size() + 7) / 8, 0);
        // Bits are packed least significant first, as Arrow has them: row 10 is bit 2 of byte 1.
        for (std::size_t i = 0; i < bits.size(); ++i) out[i / 8] |= static_cast<unsigned char>(bits[i] ? 1u << (i % 8) : 0);
        return bytes(out.data(), out.size());
    }

    // The lists are moved into this object before the node is made, because the node keeps
    // pointers into them. The counts of buffers and children are taken from the lists. A
    // null_count of -1 means that it has not been computed.
    ArrowArray* array(std::int64_t length, std::int64_t null_count, std::int64_t offset,
                      std::vector<const void*> buffers, std::vector<ArrowArray*> children = {},
                      ArrowArray* dictionary = nullptr) {
        buffer_lists_.push_back(std::move(buffers));
        child_lists_.push_back(std::move(children));
        arrays_.push_back(std::make_unique<ArrowArray>(ArrowArray{
            length, null_count, offset, static_cast<std::int64_t>(buffer_lists_.back().size()),
            static_cast<std::int64_t>(child_lists_.back().size()), buffer_lists_.back().data(),
            child_lists_.back().empty() ? nullptr : child_lists_.back().data(), dictionary, &no_release, nullptr}));
        return arrays_.back().get();
    }

    // Only the pointers format and name are stored, so the strings must live as long as the schema
    // is used, as literals do.
    ArrowSchema* schema(const char* format, const char* name, std::vector<ArrowSchema*> children = {},
                        ArrowSchema* dictionary = nullptr) {
        schema_children_.push_back(std::move(children));
        schemas_.push_back(std::make_unique<ArrowSchema>(ArrowSchema{
            format, name, nullptr, kFlagNullable, static_cast<std::int64_t>(schema_children_.back().size()),
            schema_children_.back().empty() ? nullptr : schema_children_.back().data(), dictionary, &no_release_schema,
            nullptr}));
        return schemas_.back().get();
    }

private:
    // Releasing only marks the node, since its memory belongs to the vectors below and is freed
    // with this object.
    static void no_release(ArrowArray* a) { a->release = nullptr; }
    static void no_release_schema(ArrowSchema* s) { s->release = nullptr; }

    // Blocks and nodes sit behind unique_ptr, and the inner lists keep their storage when they are
    // moved, so pointers handed out earlier stay valid while these vectors grow.
    std::vector<std::unique_ptr<unsigned char[]>> blocks_;
    std::vector<std::vector<const void*>> buffer_lists_;
    std::vector<std::vector<ArrowArray*>> child_lists_;
    std::vector<std::vector<ArrowSchema*>> schema_children_;
    std::vector<std::unique_ptr<ArrowArray>> arrays_;
    std::vector<std::unique_ptr<ArrowSchema>> schemas_;
};

// Imports the column as the only field of a struct batch of the same length. The struct has no
// offset and no validity, so any shift or null in the result comes from the column or its
// dictionary. Its name "c" is what the expected messages quote.
Frame one_column(Built& b, const char* format, ArrowArray* column, ArrowSchema* dictionary = nullptr) {
    ArrowSchema* field = b.schema(format, "c", {}, dictionary);
    ArrowSchema* top = b.schema("+s", "", {field});
    ArrowArray* batch = b.array(column->length, 0, 0, {nullptr}, {column});
    return import_array(*top, *batch);
}

// False at the multiples of every, which must not be zero: pattern(67, 5) marks rows 0, 5, 10 and
// so on as null, and pattern(70, 70) only row 0.
std::vector<bool> pattern(std::size_t n, std::size_t every) {
    std::vector<bool> out(n);
    for (std::size_t i = 0; i < n; ++i) out[i] = i % every != 0;
    return out;
}

}  // namespace

TEST(ArrowImport, NumbersAtAnOffsetWithAnUnpaddedBitmap) {
    Built b;
    std::vector<std::int32_t> values(67);
    for (std::size_t i = 0; i < values.size(); ++i) values[i] = static_cast<std::int32_t>(i) - 30;
    // 67 bits take nine bytes. The 64 rows that start at bit 3 reach into the ninth, and reading a
    // second whole word there would run past the block.
    const std::vector<bool> valid = pattern(67, 5);
    ArrowArray* column = b.array(64, -1, 3, {b.bitmap(valid), b.buffer(values)});  // null count not known
    // 64 rows from row 3: the bitmap's last byte holds the last three bits.
    const Frame f = one_column(b, "i", column);
    ASSERT_EQ(f.num_rows(), 64u);
    Cells expected;
    for (std::size_t r = 0; r < 64; ++r) {
        // The offset of 3 applies to the bitmap as well as to the values, so both are read at r +
        // 3.
        expected.push_back(valid[r + 3] ? CellValue(std::int64_t{values[r + 3]}) : kNull);
    }
    expect_cells(f.column(0), DType::INT64, expected);
}

TEST(ArrowImport, EveryNumberTypeWidens) {
    Built b;
    auto frame_of = [&](const char* format, const void* data, std::int64_t n) {
        return one_column(b, format, b.array(n, 0, 0, {nullptr, data}));
    };
    expect_cells(frame_of("c", b.buffer(std::vector<std::int8_t>{-128, 127}), 2).column(0), DType::INT64,
                 {std::int64_t{-128}, std::int64_t{127}});
    // This limit and the uint32 one below would come out as -1 if they were widened through a
    // signed type of the same size.
    expect_cells(frame_of("S", b.buffer(std::vector<std::uint16_t>{65535}), 1).column(0), DType::INT64,
                 {std::int64_t{65535}});
    expect_cells(frame_of("I", b.buffer(std::vector<std::uint32_t>{4294967295u}), 1).column(0), DType::INT64,
                 {std::int64_t{4294967295}});
    // This is 2^63 - 1, the largest value that int64 can hold.
    expect_cells(frame_of("L", b.buffer(std::vector<std::uint64_t>{9223372036854775807u}), 1).column(0),
                 DType::INT64, {std::int64_t{9223372036854775807}});
    // The expected value goes through float as well, because the float nearest to -1e30 is not the
    // same number as the double.
    expect_cells(frame_of("f", b.buffer(std::vector<float>{0.25f, -1e30f}), 2).column(0), DType::FLOAT64,
                 {0.25, static_cast<double>(-1e30f)});
    // float16: 1, largest, smallest subnormal, -inf, NaN, -0.
    const std::vector<std::uint16_t> halves = {0x3C00, 0x7BFF, 0x0001, 0xFC00, 0x7E00, 0x8000};
    // 0x7BFF has exponent field 30, which is 2^15, and fraction 1023/1024, so it is (1 +
    // 1023/1024) * 32768 = 65504. 0x0001 has exponent field 0 and is 1/1024 * 2^-14 = 2^-24.
    expect_cells(frame_of("e", b.buffer(halves), 6).column(0), DType::FLOAT64,
                 {1.0, 65504.0, std::ldexp(1.0, -24), -std::numeric_limits<double>::infinity(),
                  std::numeric_limits<double>::quiet_NaN(), -0.0});
}

TEST(ArrowImport, Uint64ThatDoesNotFitNamesTheRow) {
    Built b;
    // Row 2 holds 2^63, one more than the largest int64. Row 1 holds an even larger number, yet
    // row 2 must be the one named.
    const std::vector<std::uint64_t> values = {1, 18446744073709551615u, 9223372036854775808u};
    // Row 1 is null: what it holds is no value.
    ArrowArray* column = b.array(3, 1, 0, {b.bitmap({true, false, true}), b.buffer(values)});
    expect_error<std::invalid_argument>([&] { one_column(b, "L", column); },
                                        "Column 'c' row 2: uint64 value 9223372036854775808 does not fit int64");
    // With length 2 the third value lies outside the array, so it must not be looked at although
    // it is still in the buffer.
    ArrowArray* fits = b.array(2, 1, 0, {b.bitmap({true, false}), b.buffer(values)});
    expect_cells(one_column(b, "L", fits).column(0), DType::INT64, {std::int64_t{1}, kNull});
}

TEST(ArrowImport, BoolsAtAnOffset) {
    Built b;
    std::vector<bool> values(75), valid(75);
    // The two patterns repeat at different lengths, 3 and 7, so mixing up the bitmaps or shifting
    // one of them changes the cells.
    for (std::size_t i = 0; i < 75; ++i) {
        values[i] = i % 3 == 0;
        valid[i] = i % 7 != 2;
    }
    ArrowArray* column = b.array(70, 11, 5, {b.bitmap(valid), b.bitmap(values)});
    const Frame f = one_column(b, "b", column);
    Cells expected;
    // The expectation reads bits 5 to 74, so the rows start inside a byte and cross the end of the
    // first 64-bit word.
    for (std::size_t r = 5; r < 75; ++r) expected.push_back(valid[r] ? CellValue(static_cast<bool>(values[r])) : kNull);
    expect_cells(f.column(0), DType::BOOL, expected);
}

TEST(ArrowImport, TextsWhoseNullRowsCoverBytes) {
    Built b;
    // Row 1 is null but spans bytes 1 and 2, which hold 0xFF and 0xFE. Those are not UTF-8, so the
    // text check has to leave null rows out. Row 2 is valid and empty, from 3 to 3.
    const std::vector<std::int32_t> offsets = {0, 1, 3, 3, 5};
    // The literal is split because b and c are hex digits and would otherwise be read as part of
    // the escape before them.
    ArrowArray* column = b.array(4, 1, 0, {b.bitmap({true, false, true, true}), b.buffer(offsets), b.text("a\xff\xfe" "bc")});
    const Frame f = one_column(b, "u", column);
    expect_cells(f.column(0), DType::STRING, {std::string("a"), kNull, std::string(), std::string("bc")});
    EXPECT_EQ(std::get<TextData>(f.column(0).data()).byte_size(), 3u);  // the null row's bytes are not kept

    // Offsets need not begin at 0. With array offset 1 the single row runs from 12 to 15, which is
    // "abc".
    const std::vector<std::int64_t> wide = {10, 12, 15};
    ArrowArray* sliced = b.array(1, 0, 1, {nullptr, b.buffer(wide), b.text("0123456789xxabc")});
    expect_cells(one_column(b, "U", sliced).column(0), DType::STRING, {std::string("abc")});
}

TEST(ArrowImport, StringViews) {
    Built b;
    // One 16-byte entry of Arrow's string view type. A text of up to twelve bytes lies in the
    // bytes after the length; a longer one is found in the data buffer numbered by buffer,
    // starting at offset.
    struct View {
        std::int32_t length;
        char prefix[4];
        std::int32_t buffer;
        std::int32_t offset;
    };
    static_assert(sizeof(View) == 16);
    const std::string data = "....a text longer than twelve bytes";
    // The entries start zeroed, so the inline bytes that are not set below are zero.
    std::vector<View> views(3);
    views[0].length = 5;
    std::memcpy(views[0].prefix, "short", 4);
    std::memcpy(&views[0].buffer, "t", 1);  // inline: up to twelve bytes from the prefix on
    views[1].length = 31;
    views[1].buffer = 0;
    // The text starts after the four dots, and 4 + 31 = 35 is exactly the size of the data.
    views[1].offset = 4;
    views[2].length = 0;
    // A string view array ends with an extra buffer that holds the int64 size of each data buffer,
    // which is what a view's range can be checked against.
    const std::vector<std::int64_t> sizes = {static_cast<std::int64_t>(data.size())};
    ArrowArray* column = b.array(3, 0, 0, {nullptr, b.buffer(views), b.text(data), b.buffer(sizes)});
    expect_cells(one_column(b, "vu", column).column(0), DType::STRING,
                 {std::string("short"), std::string("a text longer than twelve bytes"), std::string()});

    // 5 + 31 = 36 is one byte more than the 35 in the buffer.
    views[1].offset = 5;  // past the end of its buffer
    ArrowArray* outside = b.array(3, 0, 0, {nullptr, b.buffer(views), b.text(data), b.buffer(sizes)});
    expect_error<std::invalid_argument>([&] { one_column(b, "vu", outside); },
                                        "Column 'c': malformed Arrow data (string_view outside its buffers)");
}

TEST(ArrowImport, Dictionaries) {
    Built b;
    // Entry 0 is "x", entry 1 is null and entry 2 is "yz". In a dictionary column the column's own
    // format is that of the indices, here "c" for int8, and the type of the entries is in the
    // schema's dictionary.
    const std::vector<std::int32_t> entry_offsets = {0, 1, 1, 3};
    ArrowArray* entries = b.array(3, 1, 0, {b.bitmap({true, false, true}), b.buffer(entry_offsets), b.text("xyz")});
    ArrowSchema* entry_type = b.schema("u", "");
    const std::vector<std::int8_t> indices = {2, 0, 1, 0, 2};
    // The null count is 1 because it covers only the column's own bitmap. The result has two
    // nulls, as the one among the entries is added.
    ArrowArray* column = b.array(5, 1, 0, {b.bitmap({true, true, true, false, true}), b.buffer(indices)}, {}, entries);
    // Row 2 points at a null entry, row 3 is null itself.
    expect_cells(one_column(b, "c", column, entry_type).column(0), DType::STRING,
                 {std::string("yz"), std::string("x"), kNull, kNull, std::string("yz")});

    // A signed index can be negative, so a check against the number of entries alone would not be
    // enough.
    const std::vector<std::int8_t> bad = {0, -1};
    ArrowArray* negative = b.array(2, 0, 0, {nullptr, b.buffer(bad)}, {}, entries);
    expect_error<std::invalid_argument>([&] { one_column(b, "c", negative, entry_type); },
                                        "Column 'c': malformed Arrow data (dictionary index out of range)");
}

TEST(ArrowImport, StructOffsetsAndStructNulls) {
    Built b;
    const std::vector<std::int64_t> values = {0, 1, 2, 3, 4, 5, 6, 7};
    // The child's own row 0 is entry 2 of the buffer, so its six rows hold the values 2 to 7.
    ArrowArray* child = b.array(6, 0, 2, {nullptr, b.buffer(values)});  // rows 2.. of its buffer
    ArrowSchema* top = b.schema("+s", "", {b.schema("l", "v")});
    // The struct starts at its row 1 and marks its row 2 null: child rows 3, 4, 5.
    ArrowArray* batch = b.array(3, 1, 1, {b.bitmap({true, true, false, true})}, {child});
    // The two offsets add up: batch row 0 is struct slot 1, child row 1 and buffer entry 2 + 1 =
    // 3. The null struct row shows up as a null in the column, although the child itself has none.
    const Frame f = import_array(*top, *batch);
    expect_cells(f.column(0), DType::INT64, {std::int64_t{3}, kNull, std::int64_t{5}});
}

TEST(ArrowImport, UnsupportedTypesAreNamed) {
    Built b;
    auto name_of = [&](const char* format) { return arrow_type_name(*b.schema(format, "x")); };
    EXPECT_EQ(name_of("tsu:UTC"), "timestamp[us, tz=UTC]");
    EXPECT_EQ(name_of("tsn:"), "timestamp[ns]");
    EXPECT_EQ(name_of("d:10,2"), "decimal(10,2)");
    EXPECT_EQ(name_of("tDm"), "duration[ms]");
    EXPECT_EQ(name_of("+w:4"), "fixed_size_list[4]");
    // A format that is not known is quoted as it stands, so the message still identifies the type.
    EXPECT_EQ(name_of("zz9"), "with format 'zz9'");
    // The outer format is the index type and the nested schema the value type, so the name lists
    // them in the opposite order to the nesting.
    ArrowSchema* dict = b.schema("i", "x", {}, b.schema("l", ""));
    EXPECT_EQ(arrow_type_name(*dict), "dictionary<values=int64, indices=int32>");
    // Integer entries have no storage here, in contrast to the text entries imported in the
    // Dictionaries test.
    EXPECT_FALSE(field_storage(*dict));

    // With no rows and no values pointer there is nothing wrong in the data, so the refusal has to
    // come from the schema.
    ArrowArray* column = b.array(0, 0, 0, {nullptr, nullptr});
    ArrowSchema* top = b.schema("+s", "", {b.schema("tdD", "when")});
    ArrowArray* batch = b.array(0, 0, 0, {nullptr}, {column});
    expect_error<std::invalid_argument>([&] { import_array(*top, *batch); },
                                        "Column 'when' has unsupported Arrow type date32[day]");
}

TEST(ArrowImport, MalformedDataIsRefused) {
    Built b;
    // Row 1 would run from 3 to 2 and have a length of -1.
    const std::vector<std::int32_t> backwards = {0, 3, 2};
    ArrowArray* column = b.array(2, 0, 0, {nullptr, b.buffer(backwards), b.text("abc")});
    expect_error<std::invalid_argument>([&] { one_column(b, "u", column); },
                                        "Column 'c': malformed Arrow data (offsets out of order)");
    // A null buffer 0 only means that there are no nulls, but two rows cannot do without buffer 1.
    ArrowArray* no_values = b.array(2, 0, 0, {nullptr, nullptr});
    expect_error<std::invalid_argument>([&] { one_column(b, "l", no_values); },
                                        "Column 'c': malformed Arrow data (buffer 1 is missing)");
    ArrowSchema* top = b.schema("+s", "", {b.schema("l", "v")});
    // The child has one row where the batch states two, so reading the second would go past the
    // end of its buffer.
    ArrowArray* short_child = b.array(1, 0, 0, {nullptr, b.buffer(std::vector<std::int64_t>{1})});
    ArrowArray* batch = b.array(2, 0, 0, {nullptr}, {short_child});
    expect_error<std::invalid_argument>([&] { import_array(*top, *batch); },
                                        "Malformed Arrow data (a child array shorter than its batch)");
}

TEST(ArrowImport, RepeatedNamesFailBeforeAnyCopy) {
    Built b;
    // This schema has both a repeated name and an unsupported type, and the type is the one
    // reported.
    ArrowSchema* top = b.schema("+s", "", {b.schema("l", "x"), b.schema("tdD", "x")});
    // The batch has no child arrays although both schemas have two fields, so each error has to be
    // raised from the schema before any child is touched.
    ArrowArray* batch = b.array(0, 0, 0, {nullptr}, {});
    expect_error<std::invalid_argument>([&] { import_array(*top, *batch); },
                                        "Column 'x' has unsupported Arrow type date32[day]");
    ArrowSchema* twice = b.schema("+s", "", {b.schema("l", "x"), b.schema("u", "x")});
    expect_error<std::invalid_argument>([&] { import_array(*twice, *batch); },
                                        "Column 'x' already exists in Frame. Drop or rename it before adding.");
}

TEST(ArrowImport, InvalidUtf8NamesItsRow) {
    Built b;
    // Row 1 is byte 2 alone, the lead byte 0xC3, and row 2 is byte 3, its continuation. Neither is
    // valid by itself, and the first is named.
    const std::vector<std::int32_t> offsets = {0, 2, 3, 4};
    // As one buffer it is well-formed ("é" at bytes 2 and 3), cut in two by the rows.
    ArrowArray* column = b.array(3, 0, 0, {nullptr, b.buffer(offsets), b.text("ok\xc3\xa9")});
    expect_error<std::invalid_argument>([&] { one_column(b, "u", column); }, "Column 'c' row 1 is not valid UTF-8");
}

namespace {

// A stream over prepared batches, failing where told to.
struct TestStream {
    // The schema and the batches point to nodes owned by a Built, which must outlive this object.
    ArrowSchema* schema;
    std::vector<ArrowArray*> batches;
    std::size_t next = 0;
    // The default is the largest size_t, an index that next does not reach, so no call fails
    // unless a test sets this.
    std::size_t fail_at = ~std::size_t{0};
    std::string error = "disk on fire";

    // The callbacks are static and receive only the stream, so the object is found through
    // private_data, which stream() sets.
    static TestStream& of(ArrowArrayStream* s) { return *static_cast<TestStream*>(s->private_data); }
    static int get_schema(ArrowArrayStream* s, ArrowSchema* out) {
        *out = *of(s).schema;
        return 0;
    }
    // Hands out a copy of the next node. Releasing the copy leaves the original as it was, so the
    // same batches can be streamed again. After the last batch the zeroed array has a null
    // release, which marks the end of the stream.
    static int get_next(ArrowArrayStream* s, ArrowArray* out) {
        TestStream& t = of(s);
        // A nonzero return reports failure, and the text for it is then asked from get_last_error.
        if (t.next == t.fail_at) return EIO;
        *out = t.next < t.batches.size() ? *t.batches[t.next++] : ArrowArray{};
        return 0;
    }
    static const char* get_last_error(ArrowArrayStream* s) { return of(s).error.c_str(); }

    // The stream holds the address of this object, which must therefore stay in place for as long
    // as the stream is used.
    ArrowArrayStream stream() { return {&get_schema, &get_next, &get_last_error, nullptr, this}; }
};

}  // namespace

TEST(ArrowImport, StreamBatchesJoinInOrder) {
    Built b;
    ArrowSchema* top = b.schema("+s", "", {b.schema("l", "v"), b.schema("b", "f")});
    auto batch = [&](std::vector<std::int64_t> v, std::vector<bool> valid, std::vector<bool> flags) {
        const auto n = static_cast<std::int64_t>(v.size());
        ArrowArray* values = b.array(n, 1, 0, {b.bitmap(valid), b.buffer(v)});
        ArrowArray* bools = b.array(n, 0, 0, {nullptr, b.bitmap(flags)});
        return b.array(n, 0, 0, {nullptr}, {values, bools});
    };
    // Batches of 3, 70, 0 and 1 rows make 74. The second starts at row 3, so its bits have to be
    // shifted and cross a word boundary, and the empty one must add nothing.
    std::vector<std::int64_t> long_run(70, 9);
    TestStream t{top, {batch({1, 2, 3}, {true, false, true}, {true, true, false}),
                       batch(long_run, pattern(70, 70), std::vector<bool>(70, true)),
                       batch({}, {}, {}), batch({4}, {true}, {false})}};
    ArrowArrayStream s = t.stream();
    const Frame f = import_stream(s);
    ASSERT_EQ(f.num_rows(), 74u);
    Cells values(74, CellValue(std::int64_t{9}));
    values[0] = std::int64_t{1};
    // Row 3 is the first row of the second batch, the only null that pattern(70, 70) makes.
    values[1] = values[3] = kNull;
    values[2] = std::int64_t{3};
    // The last batch's single row lands at 3 + 70 + 0 = 73.
    values[73] = std::int64_t{4};
    Cells flags(74, CellValue(true));
    flags[2] = flags[73] = CellValue(false);
    expect_cells(f.column(0), DType::INT64, values);
    expect_cells(f.column(1), DType::BOOL, flags);

    // With next = 0 and fail_at = 1 the first batch is delivered and the second call fails, so the
    // error comes after some rows have been taken.
    TestStream failing{top, t.batches, 0, 1};
    ArrowArrayStream fs = failing.stream();
    expect_error<std::runtime_error>([&] { import_stream(fs); }, "Arrow stream failed: disk on fire");
}

TEST(ArrowImport, RoundTripThroughExport) {
    std::vector<Column> cols;
    cols.push_back(int_column("i", {1, std::nullopt, -3}));
    cols.push_back(make_column("f", DType::FLOAT64, {kNull, 1.5, -0.0}));
    cols.push_back(make_column("b", DType::BOOL, {true, kNull, false}));
    // An empty text stands beside a null one, and the two must still differ after the round trip.
    cols.push_back(text_column("s", {"é", "", std::nullopt}));
    cols.push_back(make_column("n", DType::NULL_TYPE, {kNull, kNull, kNull}));
    const Frame frame(std::move(cols));
    const FrameExport exported = FrameExport::of_frame(frame);
    ArrowSchema schema{};
    ArrowArray array{};
    export_struct_schema(exported, ExportLayout{}, &schema);
    // The text column is written with 32-bit offsets, while the schema was exported with the
    // default layout. Its format is therefore changed by hand below; otherwise the import would
    // read the offsets as 64-bit ones.
    export_struct_array(exported, ExportLayout{{false, false, false, true}}, &array);
    schema.children[3]->format = "u";  // as the narrowed layout says
    const Frame back = import_array(schema, array);
    // The import leaves both structures to the caller. They are released before the comparison, so
    // the new frame must not depend on them.
    array.release(&array);
    schema.release(&schema);
    expect_same_frame(back, frame);
}

TEST(ArrowImport, BitReadsStopAtTheLastByte) {
    // Five bytes, read from bit 3: a word must be assembled from what is there.
    const auto bytes = std::make_unique<unsigned char[]>(5);
    for (int i = 0; i < 5; ++i) bytes[i] = static_cast<unsigned char>(0xA5 ^ (i * 17));
    std::uint64_t word = 0;
    // 3 + 37 = 40 bits is exactly the five bytes, so there is nothing to read beyond them.
    read_bits(bytes.get(), 3, 37, &word);
    std::uint64_t expected = 0;
    // The reference is put together one bit at a time, lowest first. Bits 37 and up stay zero, so
    // read_bits must not leave stray bits there.
    for (int i = 0; i < 37; ++i) expected |= static_cast<std::uint64_t>((bytes[(i + 3) / 8] >> ((i + 3) % 8)) & 1) << i;
    EXPECT_EQ(word, expected);
    std::uint64_t dst[2] = {1, 0};
    // Of the 37 bits written from bit 60 on, 4 fit in the first word and 33 go to the second. The
    // 1 already in dst[0] shows that bits are added and not overwritten.
    or_bits_at(dst, 60, &word, 37);
    EXPECT_EQ(dst[0], 1 | (expected << 60));
    EXPECT_EQ(dst[1], expected >> 4);
}
