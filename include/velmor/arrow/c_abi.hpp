#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace velmor::arrow {

// The three structures of the Arrow C data and stream interfaces, by which
// columnar libraries hand each other arrays without copying them. They are a
// fixed binary interface: the members, their types and their order below are
// the published layout, and nothing may be added or moved. Whoever fills one
// sets release; whoever receives it calls release once when done (or moves
// the structure and marks the source released by clearing release).

// The type of an array: a format string ("l" int64, "U" large string, "+s"
// struct, ...), a field name, and child types for nested formats.
struct ArrowSchema {
    const char* format;
    const char* name;
    const char* metadata;
    std::int64_t flags;
    std::int64_t n_children;
    ArrowSchema** children;
    ArrowSchema* dictionary;
    void (*release)(ArrowSchema*);
    void* private_data;
};

// The values of an array: length rows from row offset of its buffers
// (validity bitmap first, where the format has one), and child arrays.
struct ArrowArray {
    std::int64_t length;
    std::int64_t null_count;
    std::int64_t offset;
    std::int64_t n_buffers;
    std::int64_t n_children;
    const void** buffers;
    ArrowArray** children;
    ArrowArray* dictionary;
    void (*release)(ArrowArray*);
    void* private_data;
};

// A sequence of arrays of one schema, pulled one at a time. The callbacks
// return 0 or an errno value; get_next marks the end by leaving out released.
struct ArrowArrayStream {
    int (*get_schema)(ArrowArrayStream*, ArrowSchema* out);
    int (*get_next)(ArrowArrayStream*, ArrowArray* out);
    const char* (*get_last_error)(ArrowArrayStream*);
    void (*release)(ArrowArrayStream*);
    void* private_data;
};

// ArrowSchema::flags.
inline constexpr std::int64_t kFlagDictionaryOrdered = 1;
inline constexpr std::int64_t kFlagNullable = 2;
inline constexpr std::int64_t kFlagMapKeysSorted = 4;

static_assert(std::is_standard_layout_v<ArrowSchema> && sizeof(ArrowSchema) == 72);
static_assert(std::is_standard_layout_v<ArrowArray> && sizeof(ArrowArray) == 80);
static_assert(std::is_standard_layout_v<ArrowArrayStream> && sizeof(ArrowArrayStream) == 40);
static_assert(offsetof(ArrowSchema, release) == 56 && offsetof(ArrowArray, release) == 64);

}  // namespace velmor::arrow
