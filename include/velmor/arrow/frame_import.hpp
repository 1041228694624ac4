#pragma once

#include "velmor/arrow/c_abi.hpp"
#include "velmor/frame.hpp"

namespace velmor::arrow {

// Frames built from Arrow data, by copy. Column types: int8 to int64 and
// uint8 to uint32 become INT64, uint64 too when every value fits; float16,
// float32 and float64 FLOAT64; boolean BOOL; string, large_string,
// string_view and dictionaries of them STRING; null NULL_TYPE. Array offsets
// (slices) are honoured and batches are joined in order. A struct type gives
// one column per field; any other type one column named after the field.
//
// Failures, all invalid_argument: "Column '{name}' has unsupported Arrow type
// {type}"; "Column '{name}' row {row}: uint64 value {value} does not fit
// int64"; "Column '{name}' row {row} is not valid UTF-8"; "Column '{name}':
// malformed Arrow data ({what})"; a repeated name fails as add_column does.
// A failing stream: runtime_error "Arrow stream failed: {message}".

// Every batch of stream, which stays the caller's to release.
Frame import_stream(ArrowArrayStream& stream);

// One array of the given type; both stay the caller's to release.
Frame import_array(const ArrowSchema& schema, const ArrowArray& array);

}  // namespace velmor::arrow
