/*
 * Holds a named, typed column as two shared parts: a variant with the values and a mask with one
 * null flag per row. Copies made by clone share both parts, and each mutator first goes through
 * own_data or own_mask, which detach a part that is still shared. The mask's size is the row count
 * that readers check against, so every append adds one value and one flag; a NULL_TYPE column has
 * a mask alone. The dtype must agree with the variant's alternative, which most methods verify
 * before they touch the values.
 */
#include "velmor/column.hpp"

#include <cmath>
#include <limits>
#include <stdexcept>
#include <utility>

#include "velmor/text_forms.hpp"

namespace velmor {

namespace {

// The alternative chosen here must be the one storage_index_for names for the same dtype, or the
// new column fails its first consistency check.
ColumnData empty_storage(DType dtype) {
    switch (dtype) {
        case DType::STRING: return TextData{};
        case DType::INT64: return ValueBuffer<std::int64_t>{};
        case DType::FLOAT64: return ValueBuffer<double>{};
        case DType::BOOL: return BoolData{};
        default: return std::monostate{};
    }
}

std::size_t storage_size(const ColumnData& data) {
    return std::visit(
        [](const auto& v) -> std::size_t {
            if constexpr (std::is_same_v<std::decay_t<decltype(v)>, std::monostate>) {
                return 0;
            } else {
                return v.size();
            }
        },
        data);
}

// Truncation toward zero; NaN, infinities and out-of-range values give INT64_MIN.
std::int64_t double_to_int64_truncating(double v) {
    // 2^63 is exact as a double while INT64_MAX is not, so the upper test is >= and the lower one
    // <, as -2^63 itself fits. Casting a value outside this range would be undefined. For example,
    // -2.7 gives -2.
    constexpr double two63 = 9223372036854775808.0;
    if (std::isnan(v) || v >= two63 || v < -two63) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(v);
}

// The mask of columns with no rows yet, shared so that making one allocates
// nothing; the first change copies it like any shared mask. Never destroyed:
// columns may still be made or moved while the process exits.
std::shared_ptr<NullMask> no_rows() {
    // The static pointer holds a reference of its own, so a column using this mask sees a use
    // count of at least 2 and own_mask copies it before writing.
    static const auto* empty = new std::shared_ptr<NullMask>(std::make_shared<NullMask>());
    return *empty;
}

}  // namespace

// The numbers are the positions of the alternatives in ColumnData; the switches on data.index() in
// this class rely on the same order.
std::size_t storage_index_for(DType dtype) noexcept {
    switch (dtype) {
        case DType::STRING: return 1;
        case DType::INT64: return 2;
        case DType::FLOAT64: return 3;
        case DType::BOOL: return 4;
        case DType::NULL_TYPE: return 0;
    }
    return 0;
}

void throw_type_inconsistency() {
    throw std::logic_error("Column type inconsistency: dtype does not match data variant");
}

Column::Column(std::string name, DType dtype)
    : name_(std::move(name)),
      dtype_(dtype),
      data_(std::make_shared<ColumnData>(empty_storage(dtype))),
      null_mask_(no_rows()) {}

Column::Column(std::string name, DType dtype, ColumnData data, NullMask null_mask)
    : name_(std::move(name)),
      dtype_(dtype),
      data_(std::make_shared<ColumnData>(std::move(data))),
      null_mask_(std::make_shared<NullMask>(std::move(null_mask))) {
    // Readers index data by row without a further bound check, so a mismatched
    // column must never come into existence.
    const auto d = static_cast<std::int32_t>(dtype_);
    // The range test is needed besides the index test: storage_index_for also answers 0 for a
    // value outside the enum, which would match empty storage.
    if (d < 0 || d > 4 || data_->index() != storage_index_for(dtype_)) {
        throw std::invalid_argument("Column storage does not match dtype");
    }
    // A NULL_TYPE column stores no values, so its mask may have any length.
    if (dtype_ != DType::NULL_TYPE && storage_size(*data_) != null_mask_->size()) {
        throw std::invalid_argument("Column data length does not match null mask length");
    }
}

// Adopts both parts without checks or copies; the callers here run assert_type_consistency first
// and pass parts that belong together.
Column::Column(std::string name, DType dtype, std::shared_ptr<ColumnData> data, std::shared_ptr<NullMask> null_mask)
    : name_(std::move(name)), dtype_(dtype), data_(std::move(data)), null_mask_(std::move(null_mask)) {}

// The source keeps its dtype and gets the shared empty mask, so it reports no rows, but its data_
// is left null. It must be assigned to before its values are used again; move_clone is the way to
// take the contents and keep the column usable.
Column::Column(Column&& other) noexcept
    : name_(std::move(other.name_)),
      dtype_(other.dtype_),
      data_(std::move(other.data_)),
      null_mask_(std::exchange(other.null_mask_, no_rows())) {}

Column& Column::operator=(Column&& other) noexcept {
    if (this != &other) {
        name_ = std::move(other.name_);
        dtype_ = other.dtype_;
        data_ = std::move(other.data_);
        null_mask_ = std::exchange(other.null_mask_, no_rows());
    }
    return *this;
}

// Copy on write: a use count of 1 means no other column refers to the values, so they can be
// changed in place. Otherwise this column moves to its own copy and the others keep the old one.
ColumnData& Column::own_data() {
    if (data_.use_count() != 1) data_ = std::make_shared<ColumnData>(*data_);
    return *data_;
}

NullMask& Column::own_mask() {
    if (null_mask_.use_count() != 1) null_mask_ = std::make_shared<NullMask>(*null_mask_);
    return *null_mask_;
}

void Column::assert_type_consistency() const {
    const auto d = static_cast<std::int32_t>(dtype_);
    if (d < 0 || d > 4 || data_->index() != storage_index_for(dtype_)) throw_type_inconsistency();
}

bool Column::is_null(std::uint64_t row) const {
    if (row >= null_mask_->size()) throw std::out_of_range("Column index out of range");
    return (*null_mask_)[row];
}

CellValue Column::at(std::uint64_t row) const {
    assert_type_consistency();
    if (row >= null_mask_->size()) throw std::out_of_range("Column index out of range");
    // The null test comes before the value is read, because a null row still holds a filler such
    // as 0 or an empty text.
    if ((*null_mask_)[row]) return std::monostate{};
    const ColumnData& data = *data_;
    switch (data.index()) {
        case 1: return std::string(std::get<1>(data)[row]);
        case 2: return std::get<2>(data)[row];
        case 3: return std::get<3>(data)[row];
        case 4: return static_cast<bool>(std::get<4>(data)[row]);
        default: return std::monostate{};
    }
}

const ColumnData& Column::data() const {
    assert_type_consistency();
    return *data_;
}

// Counts reserved room, not just rows in use, with flags and BOOL values at 8 to the byte. Storage
// shared between clones is counted in full for each of them, so a sum over clones can exceed the
// memory really held.
std::uint64_t Column::memory_usage() const {
    assert_type_consistency();
    std::uint64_t total = sizeof(Column) + name_.capacity() + null_mask_->capacity() / 8;
    const ColumnData& data = *data_;
    switch (data.index()) {
        case 1: {
            total += std::get<1>(data).reserved_bytes();
            break;
        }
        case 2: total += std::get<2>(data).capacity() * 8; break;
        case 3: total += std::get<3>(data).capacity() * 8; break;
        case 4: total += std::get<4>(data).capacity() / 8; break;
        default: break;
    }
    return total;
}

Column Column::clone() const {
    assert_type_consistency();
    return Column(name_, dtype_, data_, null_mask_);  // shares data and mask until either side changes
}

// Shares the values and replaces just the mask. Rows that were null now show the filler push_null
// stored: 0, 0.0, false or an empty text. In a NULL_TYPE column at still returns an empty cell, as
// there is no value to show.
Column Column::without_nulls() const {
    assert_type_consistency();
    return Column(name_, dtype_, data_, std::make_shared<NullMask>(null_mask_->size(), false));
}

void Column::reserve(std::uint64_t n) {
    // Reserving counts as a change: shared parts are copied first, so that the room belongs to
    // this column alone.
    own_mask().reserve(n);
    std::visit(
        [n](auto& v) {
            if constexpr (!std::is_same_v<std::decay_t<decltype(v)>, std::monostate>) v.reserve(n);
        },
        own_data());
}

// Stores a filler beside the null flag so that row i of the values and bit i of the mask stay the
// same row. For NULL_TYPE just the mask grows.
void Column::push_null() {
    assert_type_consistency();
    ColumnData& data = own_data();
    switch (data.index()) {
        case 1: std::get<1>(data).emplace_back(); break;
        case 2: std::get<2>(data).push_back(0); break;
        case 3: std::get<3>(data).push_back(0.0); break;
        case 4: std::get<4>(data).push_back(false); break;
        default: break;
    }
    own_mask().push_back(true);
}

void Column::push_back(CellValue&& value) {
    if (auto* s = std::get_if<std::string>(&value); s != nullptr && dtype_ == DType::STRING) {
        assert_type_consistency();
        std::get<1>(own_data()).push_back(*s);
        own_mask().push_back(false);
        return;
    }
    // The cast picks the const overload, which does the conversions; without it this call would
    // recurse into itself.
    push_back(static_cast<const CellValue&>(value));
}

// Converts the cell to the column's type instead of rejecting it, unlike the append methods. The
// inner cases number the cell's kinds: 1 text, 2 integer, 3 double, 4 bool.
void Column::push_back(const CellValue& value) {
    assert_type_consistency();
    // Checked before anything is stored, so a refused value leaves the column unchanged.
    if (dtype_ == DType::NULL_TYPE && value.index() != 0) {
        throw std::invalid_argument("Cannot push non-null value into a NULL_TYPE column");
    }
    if (value.index() == 0) {
        push_null();
        return;
    }
    ColumnData& data = own_data();
    switch (data.index()) {
        case 1: {
            auto& out = std::get<1>(data);
            switch (value.index()) {
                case 1: out.push_back(std::get<1>(value)); break;
                case 2: out.push_back(int64_to_text(std::get<2>(value))); break;
                // Fixed form with six decimals, so 2.5 is stored as "2.500000".
                case 3: out.push_back(double_to_fixed_text(std::get<3>(value))); break;
                default: out.emplace_back(bool_to_text(std::get<4>(value))); break;
            }
            break;
        }
        case 2: {
            auto& out = std::get<2>(data);
            switch (value.index()) {
                // Text is not parsed: "42" becomes 0 in a row that is not null, and likewise 0.0
                // or false in the other types.
                case 1: out.push_back(0); break;
                case 2: out.push_back(std::get<2>(value)); break;
                // 2.9 becomes 2, and NaN becomes INT64_MIN.
                case 3: out.push_back(double_to_int64_truncating(std::get<3>(value))); break;
                default: out.push_back(std::get<4>(value) ? 1 : 0); break;
            }
            break;
        }
        case 3: {
            auto& out = std::get<3>(data);
            switch (value.index()) {
                case 1: out.push_back(0.0); break;
                // Integers beyond 2^53 in magnitude may be rounded to a neighbouring double.
                case 2: out.push_back(static_cast<double>(std::get<2>(value))); break;
                case 3: out.push_back(std::get<3>(value)); break;
                default: out.push_back(std::get<4>(value) ? 1.0 : 0.0); break;
            }
            break;
        }
        case 4: {
            auto& out = std::get<4>(data);
            switch (value.index()) {
                case 1: out.push_back(false); break;
                case 2: out.push_back(std::get<2>(value) != 0); break;
                // NaN differs from 0.0, so it is stored as true, as is 0.5.
                case 3: out.push_back(std::get<3>(value) != 0.0); break;
                default: out.push_back(std::get<4>(value)); break;
            }
            break;
        }
        default: break;
    }
    // The flag follows the value: if storing the value throws, the row count has not moved.
    own_mask().push_back(false);
}

template <class Storage>
Storage& Column::storage_for(DType expected) {
    // Tested before own_data, so a call for the wrong type throws without first copying shared
    // values. Nothing is converted: append_int64 on a FLOAT64 column throws.
    if (dtype_ != expected) throw_type_inconsistency();
    auto* v = std::get_if<Storage>(&own_data());
    if (v == nullptr) throw_type_inconsistency();
    return *v;
}

void Column::append_string(std::string_view value) {
    storage_for<TextData>(DType::STRING).push_back(value);
    own_mask().push_back(false);
}

void Column::append_string(std::string&& value) {
    storage_for<TextData>(DType::STRING).push_back(value);
    own_mask().push_back(false);
}

void Column::append_int64(std::int64_t value) {
    storage_for<ValueBuffer<std::int64_t>>(DType::INT64).push_back(value);
    own_mask().push_back(false);
}

void Column::append_float64(double value) {
    storage_for<ValueBuffer<double>>(DType::FLOAT64).push_back(value);
    own_mask().push_back(false);
}

void Column::append_bool(bool value) {
    storage_for<BoolData>(DType::BOOL).push_back(value);
    own_mask().push_back(false);
}

// Hands both parts to the result without copying values, even when clones share them. This column
// keeps its name and dtype and gets fresh empty storage, so rows can be appended to it again at
// once.
Column Column::move_clone() {
    assert_type_consistency();
    std::shared_ptr<ColumnData> taken = std::move(data_);
    std::shared_ptr<NullMask> mask = std::exchange(null_mask_, no_rows());
    data_ = std::make_shared<ColumnData>(empty_storage(dtype_));
    return Column(name_, dtype_, std::move(taken), std::move(mask));
}

}  // namespace velmor
