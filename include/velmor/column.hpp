#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "velmor/cell_value.hpp"
#include "velmor/dtype.hpp"

namespace velmor {

// A named, typed, nullable column. Null rows hold a placeholder in the data
// (empty string, 0, 0.0, false) that is never read as a value.
//
// A column is a value: copies and clones never affect each other. The stored
// values are shared between copies until one of them changes (copy on write),
// so cloning a frame or passing unchanged columns through an operation costs
// no copy of the data.
class Column {
public:
    // Empty column with the storage alternative paired with dtype.
    Column(std::string name, DType dtype);
    // Column holding exactly the given parts. The storage alternative must match
    // dtype and its length the mask's length; otherwise invalid_argument.
    Column(std::string name, DType dtype, ColumnData data, NullMask null_mask);
    Column(const Column&) = default;
    Column& operator=(const Column&) = default;
    // A moved-from column is left with no rows.
    Column(Column&& other) noexcept;
    Column& operator=(Column&& other) noexcept;
    ~Column() = default;

    const std::string& name() const noexcept { return name_; }
    DType dtype() const noexcept { return dtype_; }
    std::uint64_t size() const noexcept { return null_mask_->size(); }
    bool is_null(std::uint64_t row) const;
    CellValue at(std::uint64_t row) const;
    const ColumnData& data() const;
    // The stored values, for a result that keeps referring to them.
    std::shared_ptr<const ColumnData> shared_data() const noexcept { return data_; }
    const NullMask& null_mask() const noexcept { return *null_mask_; }
    // Reserved bytes: sizeof(Column) + name capacity + mask words x 8 + the
    // values: for texts offset capacity x 8 + byte buffer capacity (for rows
    // kept from another column, what that column reserved instead of the byte
    // buffer: it stays alive for them),
    // for int64 and float64 capacity x 8, for bools capacity in bits / 8.
    std::uint64_t memory_usage() const;
    void assert_type_consistency() const;
    Column clone() const;
    // The same values, shared, with no row null: each null row's placeholder
    // becomes its value.
    Column without_nulls() const;

    void set_name(std::string name) { name_ = std::move(name); }
    void set_dtype(DType dtype) noexcept { dtype_ = dtype; }
    void reserve(std::uint64_t n);
    void push_null();
    void push_back(const CellValue& value);
    void push_back(CellValue&& value);
    Column move_clone();

    // Typed appends for bulk producers: the same result as push_back of that
    // alternative into a column of the matching type, without building a
    // CellValue. Each throws the consistency logic_error when the column's type
    // is not the one named.
    void append_string(std::string_view value);
    void append_string(std::string&& value);
    void append_int64(std::int64_t value);
    void append_float64(double value);
    void append_bool(bool value);

private:
    Column(std::string name, DType dtype, std::shared_ptr<ColumnData> data, std::shared_ptr<NullMask> null_mask);

    // The data, unshared first when another column still refers to it.
    ColumnData& own_data();
    // The same for the mask.
    NullMask& own_mask();
    template <class Storage>
    Storage& storage_for(DType expected);

    std::string name_;
    DType dtype_;
    std::shared_ptr<ColumnData> data_;
    std::shared_ptr<NullMask> null_mask_;  // shared like the data
};

// Index of the ColumnData alternative paired with dtype; 0 for values outside 0..4.
std::size_t storage_index_for(DType dtype) noexcept;

[[noreturn]] void throw_type_inconsistency();

}  // namespace velmor
