#pragma once

#include <optional>
#include <string>

#include "velmor/arrow/c_abi.hpp"
#include "velmor/dtype.hpp"

namespace velmor::arrow {

// The Arrow types a column can be read from, as their format strings name them.
enum class Storage {
    Int8, UInt8, Int16, UInt16, Int32, UInt32, Int64, UInt64,
    Float16, Float32, Float64, Bool, Utf8, LargeUtf8, Utf8View, Null,
};

// The storage of a field; dictionary-encoded fields keep their index type in
// storage and their value type in values.
struct FieldStorage {
    Storage storage = Storage::Null;
    bool dictionary = false;
    Storage values = Storage::Null;
};

// The storage of a field whose type a column can hold: the integers up to
// 64 bits, the floats, boolean, the three string types and their
// dictionaries, null. Nothing for any other type.
std::optional<FieldStorage> field_storage(const ArrowSchema& field);

// The column type for a field's storage.
DType dtype_for(const FieldStorage& field) noexcept;

// The type of a field as Arrow's libraries name it ("int32", "large_string",
// "timestamp[us, tz=UTC]", "dictionary<values=int64, indices=int32>", ...),
// with the raw format string when the type is not one known here.
std::string arrow_type_name(const ArrowSchema& field);

}  // namespace velmor::arrow
