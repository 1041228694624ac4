/*
 * Checks how frames and columns are exported through the Arrow C data interface, by reading the
 * filled ArrowArray and ArrowSchema structures directly. A test builds columns, takes a
 * FrameExport from them and passes it with an ExportLayout to the export functions; the structure
 * they fill belongs to the test, which must release it. Several tests compare buffer addresses as
 * well as values, since sharing instead of copying is part of what is expected. Others cover
 * narrowed text offsets, empty columns, and the text and names that must be refused with an exact
 * message.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "test_support.hpp"
#include "velmor/arrow/c_export.hpp"
#include "velmor/arrow/frame_export.hpp"
#include "velmor/ops/null_handling.hpp"

using namespace velmor;
using namespace velmor::arrow;
using namespace velmor::testing;

namespace {

// An empty optional becomes a null row. The condition asks whether v holds a value, not what it
// holds, so a stored false is still appended as false.
Column bool_column(const std::string& name, const std::vector<std::optional<bool>>& values) {
    Column c(name, DType::BOOL);
    for (const auto& v : values) v ? c.append_bool(*v) : c.push_null();
    return c;
}

// Five columns of different types with three rows each, every one with at least one null. Tests
// rely on the order: child 3 is the text column, with offsets 0, 2, 2, 5 because its null row
// takes no bytes.
Frame mixed_frame() {
    std::vector<Column> cols;
    cols.push_back(int_column("i", {1, std::nullopt, 3}));
    cols.push_back(make_column("f", DType::FLOAT64, {0.5, kNull, 2.5}));
    cols.push_back(bool_column("b", {true, false, std::nullopt}));
    cols.push_back(text_column("s", {"ab", std::nullopt, "cde"}));
    cols.push_back(make_column("n", DType::NULL_TYPE, {kNull, kNull, kNull}));
    return Frame(std::move(cols));
}

// Releases a structure at the end of a test, unless moved out.
template <class T>
struct Owned {
    // Zeroed, so release starts out null and the destructor does nothing if the test ends before
    // an export fills the structure.
    T value{};
    Owned() = default;
    // A copy would carry the same release callback, and the two destructors would then release one
    // set of resources twice.
    Owned(const Owned&) = delete;
    Owned& operator=(const Owned&) = delete;
    ~Owned() {
        // A null release marks a structure as already released or moved, so the callback runs at
        // most once.
        if (value.release != nullptr) value.release(&value);
    }
};

// Reads the validity bits of the first 64 rows. The array must have a validity buffer of at least
// eight bytes; for a column without nulls that pointer may be null.
std::uint64_t bitmap_word(const ArrowArray& a) {
    std::uint64_t w = 0;
    std::memcpy(&w, a.buffers[0], sizeof w);
    return w;
}

}  // namespace

TEST(ArrowExport, StructArraySharesTheStoredValues) {
    // Kept in a named variable because the address checks below read its columns again after the
    // export is made.
    const Frame frame = mixed_frame();
    const FrameExport exported = FrameExport::of_frame(frame);
    Owned<ArrowArray> array;
    export_struct_array(exported, ExportLayout{}, &array.value);
    const ArrowArray& a = array.value;
    ASSERT_EQ(a.n_children, 5);
    EXPECT_EQ(a.length, 3);
    // The nulls belong to the children. The struct has no null rows of its own, so its single
    // buffer, the validity, may be a null pointer.
    EXPECT_EQ(a.null_count, 0);
    EXPECT_EQ(a.n_buffers, 1);
    EXPECT_EQ(a.buffers[0], nullptr);

    const ArrowArray& i = *a.children[0];
    EXPECT_EQ(i.n_buffers, 2);
    // Buffer 0 is the validity and buffer 1 the values. Equal addresses show that the values were
    // not copied.
    EXPECT_EQ(i.buffers[1], std::get<ValueBuffer<std::int64_t>>(frame.column(0).data()).data());
    EXPECT_EQ(a.children[1]->buffers[1], std::get<ValueBuffer<double>>(frame.column(1).data()).data());
    EXPECT_EQ(a.children[2]->buffers[1], std::get<BoolData>(frame.column(2).data()).words());
    const ArrowArray& s = *a.children[3];
    const auto& texts = std::get<TextData>(frame.column(3).data());
    ASSERT_EQ(s.n_buffers, 3);
    EXPECT_EQ(s.buffers[1], texts.offsets());
    EXPECT_EQ(s.buffers[2], texts.bytes());
    const ArrowArray& n = *a.children[4];
    // Arrow's null type has no buffers, not even validity, so the length and the null count carry
    // all there is to know.
    EXPECT_EQ(n.n_buffers, 0);
    EXPECT_EQ(n.null_count, 3);
    EXPECT_EQ(n.length, 3);
}

TEST(ArrowExport, ValidityIsTheMaskInverted) {
    // 130 rows need three 64-bit words. The nulls put a gap at the first bit of each full word and
    // one in the last, partial word.
    std::vector<std::optional<std::int64_t>> values(130, 7);
    values[0] = values[64] = values[129] = std::nullopt;
    std::vector<Column> cols;
    cols.push_back(int_column("gaps", values));
    cols.push_back(int_column("full", std::vector<std::optional<std::int64_t>>(130, 1)));
    const FrameExport exported = FrameExport::of_frame(Frame(std::move(cols)));
    Owned<ArrowArray> gaps, full;
    export_column_array(exported, 0, ExportLayout{}, &gaps.value);
    export_column_array(exported, 1, ExportLayout{}, &full.value);
    EXPECT_EQ(gaps.value.null_count, 3);
    const auto* words = static_cast<const std::uint64_t*>(gaps.value.buffers[0]);
    // Arrow sets the bit of a valid row, so only bit 0 is clear here, for row 0, and in the next
    // word for row 64.
    EXPECT_EQ(words[0], ~std::uint64_t{1});
    EXPECT_EQ(words[1], ~std::uint64_t{1});
    EXPECT_EQ(words[2], std::uint64_t{1});  // row 128 valid, row 129 null, nothing past the rows
    EXPECT_EQ(full.value.null_count, 0);
    EXPECT_EQ(full.value.buffers[0], nullptr);
    EXPECT_EQ(bitmap_word(gaps.value), ~std::uint64_t{1});
}

// The inner scope destroys both the column and the FrameExport while the array lives on, so the
// array itself has to keep its buffers alive.
TEST(ArrowExport, WhatWasExportedOutlivesAndIgnoresTheColumn) {
    Owned<ArrowArray> array;
    const std::int64_t* exported_values = nullptr;
    {
        Column c = int_column("c", {1, 2, 3});
        exported_values = std::get<ValueBuffer<std::int64_t>>(c.data()).data();
        const FrameExport exported = FrameExport::of_column(c);
        export_column_array(exported, 0, ExportLayout{}, &array.value);
        c.push_back(CellValue(std::int64_t{4}));  // copies the shared values first
        c.push_null();
        EXPECT_NE(std::get<ValueBuffer<std::int64_t>>(c.data()).data(), exported_values);
    }
    // The column and the export are gone; the array keeps its values.
    ASSERT_EQ(array.value.buffers[1], exported_values);
    const auto* v = static_cast<const std::int64_t*>(array.value.buffers[1]);
    // Still 3, although the column had grown to five rows before it was destroyed.
    EXPECT_EQ(array.value.length, 3);
    EXPECT_EQ(v[0] + v[1] + v[2], 6);
}

TEST(ArrowExport, ReleaseClearsAndChildrenMayBeMovedOut) {
    const FrameExport exported = FrameExport::of_frame(mixed_frame());
    // Plain structures instead of Owned, because this test calls the release callbacks itself, in
    // a chosen order.
    ArrowArray parent{};
    export_struct_array(exported, ExportLayout{}, &parent);
    ArrowSchema schema{};
    export_struct_schema(exported, ExportLayout{}, &schema);
    // A consumer takes child 3 (texts) for itself and marks it moved.
    ArrowArray moved = *parent.children[3];
    // The copy now owns the child's resources. Clearing release makes the parent's callback pass
    // over this child; otherwise both would free it.
    parent.children[3]->release = nullptr;
    ArrowSchema moved_field = *schema.children[3];
    schema.children[3]->release = nullptr;
    // The parents are released first, and the moved child's name, offsets and bytes are read only
    // afterwards, so a moved child must not depend on its parent.
    parent.release(&parent);
    schema.release(&schema);
    EXPECT_EQ(parent.release, nullptr);
    EXPECT_EQ(schema.release, nullptr);
    EXPECT_STREQ(moved_field.name, "s");
    // Offsets are 64 bits wide in the default layout. Row 2 runs from offsets[2] = 2 to offsets[3]
    // = 5, three bytes.
    const auto* offsets = static_cast<const std::uint64_t*>(moved.buffers[1]);
    EXPECT_EQ(std::string_view(static_cast<const char*>(moved.buffers[2]) + offsets[2], offsets[3] - offsets[2]), "cde");
    moved.release(&moved);
    moved_field.release(&moved_field);
    EXPECT_EQ(moved.release, nullptr);
}

TEST(ArrowExport, SchemaFormatsNamesAndFlags) {
    const FrameExport exported = FrameExport::of_frame(mixed_frame());
    Owned<ArrowSchema> schema;
    export_struct_schema(exported, ExportLayout{}, &schema.value);
    const ArrowSchema& s = schema.value;
    EXPECT_STREQ(s.format, "+s");
    EXPECT_STREQ(s.name, "");
    ASSERT_EQ(s.n_children, 5);
    // Arrow's codes for int64, float64, boolean, string with 64-bit offsets, and null, in the
    // column order of mixed_frame.
    const char* formats[] = {"l", "g", "b", "U", "n"};
    const char* names[] = {"i", "f", "b", "s", "n"};
    for (int k = 0; k < 5; ++k) {
        EXPECT_STREQ(s.children[k]->format, formats[k]);
        EXPECT_STREQ(s.children[k]->name, names[k]);
        EXPECT_EQ(s.children[k]->flags, kFlagNullable);
        EXPECT_EQ(s.children[k]->n_children, 0);
        EXPECT_EQ(s.children[k]->dictionary, nullptr);
        EXPECT_EQ(s.children[k]->metadata, nullptr);
    }
}

TEST(ArrowExport, RequestedStringNarrowsOffsets) {
    const FrameExport exported = FrameExport::of_frame(mixed_frame());
    // The request nodes live on the stack and own nothing, so release is null and one node can
    // stand for several children.
    ArrowSchema u{"u", "s", nullptr, 0, 0, nullptr, nullptr, nullptr, nullptr};
    ArrowSchema l{"i", "i", nullptr, 0, 0, nullptr, nullptr, nullptr, nullptr};
    std::vector<ArrowSchema*> children = {&l, &l, &l, &u, &u};
    ArrowSchema request{"+s", "", nullptr, 0, 5, children.data(), nullptr, nullptr, nullptr};
    const ExportLayout layout = layout_for(exported, &request, true);
    // Column 4 is requested as "u" too, but it is of the null type, so its flag stays false.
    EXPECT_EQ(layout.narrow_text, (std::vector<bool>{false, false, false, true, false}));  // only STRING narrows

    Owned<ArrowSchema> schema;
    Owned<ArrowArray> array;
    export_column_schema(exported, 3, layout, &schema.value);
    export_column_array(exported, 3, layout, &array.value);
    EXPECT_STREQ(schema.value.format, "u");
    const auto* offsets = static_cast<const std::int32_t*>(array.value.buffers[1]);
    // Three rows have four offsets: "ab" ends at 2, the null row adds nothing, and "cde" ends at
    // 5.
    EXPECT_EQ((std::vector<std::int32_t>(offsets, offsets + 4)), (std::vector<std::int32_t>{0, 2, 2, 5}));

    // A request of another shape is ignored.
    request.n_children = 4;
    // Four children for five columns, a top level that is no struct, and no request at all each
    // give the default of five false flags.
    EXPECT_EQ(layout_for(exported, &request, true).narrow_text, std::vector<bool>(5, false));
    EXPECT_EQ(layout_for(exported, &u, true).narrow_text, std::vector<bool>(5, false));
    EXPECT_EQ(layout_for(exported, nullptr, true).narrow_text, std::vector<bool>(5, false));
}

TEST(ArrowExport, EmptyBuffersAreNeverNull) {
    std::vector<Column> cols;
    cols.push_back(Column("i", DType::INT64));
    cols.push_back(Column("b", DType::BOOL));
    cols.push_back(Column("s", DType::STRING));
    const FrameExport exported = FrameExport::of_frame(Frame(std::move(cols)));
    Owned<ArrowArray> array;
    export_struct_array(exported, ExportLayout{}, &array.value);
    EXPECT_EQ(array.value.length, 0);
    for (int k = 0; k < 3; ++k) {
        const ArrowArray& c = *array.value.children[k];
        // The loop starts at 1 because buffer 0, the validity, may be null when there are no
        // nulls.
        for (std::int64_t b = 1; b < c.n_buffers; ++b) EXPECT_NE(c.buffers[b], nullptr) << k << " " << b;
    }
    // Offsets have one entry more than there are rows, so even an empty column has one, and it
    // must be 0.
    EXPECT_EQ(static_cast<const std::uint64_t*>(array.value.children[2]->buffers[1])[0], 0u);
}

TEST(ArrowExport, RowViewsAreMadeContiguousOnce) {
    std::vector<std::optional<std::string>> texts;
    std::vector<std::optional<std::int64_t>> keys;
    for (int i = 0; i < 100; ++i) {
        texts.push_back("a fairly long text, row " + std::to_string(i));
        // Keys are null at rows 0, 10, up to 90, so drop_nulls removes ten rows. The 90 left begin
        // with source row 1 and end with row 99.
        keys.push_back(i % 10 == 0 ? std::nullopt : std::optional<std::int64_t>(i));
    }
    std::vector<Column> cols;
    cols.push_back(text_column("t", texts));
    cols.push_back(int_column("k", keys));
    const Frame filtered = drop_nulls(Frame(std::move(cols)), std::vector<std::string>{"k"});
    const auto& views = std::get<TextData>(filtered.column(0).data());
    ASSERT_FALSE(views.contiguous());  // the filter referred to the source's bytes
    const FrameExport exported = FrameExport::of_frame(filtered);
    // Arrow strings with offsets need consecutive rows to lie one after another in the bytes, so
    // the export holds a newly laid out column here instead of the filtered one.
    const TextData& laid_out = exported.columns()[0]->texts();
    ASSERT_TRUE(laid_out.contiguous());
    ASSERT_EQ(laid_out.size(), 90u);
    EXPECT_EQ(laid_out[0], "a fairly long text, row 1");
    EXPECT_EQ(laid_out[89], "a fairly long text, row 99");
    // Every array handed out refers to that one copy.
    Owned<ArrowArray> a, b;
    export_column_array(exported, 0, ExportLayout{}, &a.value);
    export_column_array(exported, 0, ExportLayout{}, &b.value);
    EXPECT_EQ(a.value.buffers[2], b.value.buffers[2]);
    EXPECT_EQ(a.value.buffers[2], laid_out.bytes());
}

// The checks run while the FrameExport is being made, before any Arrow structure is filled, so a
// refusal leaves nothing to release.
TEST(ArrowExport, RefusesTextAndNamesArrowCannotHold) {
    Column raw("raw", DType::STRING);
    raw.append_string(std::string_view("fine"));
    raw.append_string(std::string_view("\xff", 1));
    expect_error<std::invalid_argument>([&] { FrameExport::of_column(raw); }, "Column 'raw' row 1 is not valid UTF-8");
    // 0xC3 0xA9 is "é" in UTF-8. The two rows joined would pass as valid text, so each row has to
    // be checked by itself.
    Column halves("halves", DType::STRING);
    halves.append_string(std::string_view("\xc3", 1));
    halves.append_string(std::string_view("\xa9", 1));
    expect_error<std::invalid_argument>([&] { FrameExport::of_column(halves); },
                                        "Column 'halves' row 0 is not valid UTF-8");
    std::vector<Column> cols;
    cols.push_back(int_column("ok", {1}));
    // Arrow names are C strings, so this one would be cut to "a". The explicit length 3 keeps the
    // inner NUL in the std::string.
    cols.push_back(int_column(std::string("a\0b", 3), {1}));
    expect_error<std::invalid_argument>([&] { FrameExport::of_frame(Frame(std::move(cols))); },
                                        "Column 1's name holds a NUL byte");
    expect_error<std::invalid_argument>([&] { FrameExport::of_column(int_column("\xe2\x82", {1})); },
                                        "Column 0's name is not valid UTF-8");
    Column mismatched = int_column("m", {1});
    // The dtype now says FLOAT64 while the data are still integers. That is reported as a
    // logic_error, unlike the bad input above.
    mismatched.set_dtype(DType::FLOAT64);
    expect_error<std::logic_error>([&] { FrameExport::of_column(mismatched); },
                                   "Column type inconsistency: dtype does not match data variant");
}

TEST(ArrowExport, Utf8CheckFindsTheRowInLongTexts) {
    // Long ASCII runs go a block at a time; the one bad byte is far in.
    Column c("long", DType::STRING);
    const std::string ascii(1000, 'a');
    // The bad byte ends row 250, after 251 * 1000 = 251000 ASCII bytes, and the message must still
    // name the right row.
    for (int i = 0; i < 300; ++i) c.append_string(i == 250 ? ascii + "\x80" : ascii);
    expect_error<std::invalid_argument>([&] { FrameExport::of_column(c); }, "Column 'long' row 250 is not valid UTF-8");
    Column fine("fine", DType::STRING);
    // The view refers to a temporary string that lives only until the end of this statement, so
    // append_string has to take the bytes before it returns.
    for (int i = 0; i < 300; ++i) fine.append_string(std::string_view(i % 2 ? ascii : "ünï " + ascii));
    EXPECT_NO_THROW(FrameExport::of_column(fine));
}
