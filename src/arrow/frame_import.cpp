/*
 * Copies Arrow arrays, from a stream or given singly, into a Frame. The schema is first turned
 * into a Plan of fields, so an unsupported type fails before a batch is pulled. build then checks
 * the batches against that plan, gathers for each field its parts in batch order and has
 * import_column copy them. Batches from a stream stay alive until that copy is done.
 */
#include "velmor/arrow/frame_import.hpp"

#include <cstring>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "arrow_types.hpp"
#include "bitmap_bits.hpp"
#include "column_import.hpp"

namespace velmor::arrow {

namespace {

struct Field {
    std::string name;
    FieldStorage storage;
};

// The fields of a schema: a struct's children, or the schema itself.
struct Plan {
    bool is_struct = false;
    std::vector<Field> fields;
};

[[noreturn]] void malformed(const std::string& what) {
    throw std::invalid_argument("Malformed Arrow data (" + what + ")");
}

// Arrow allows a null name, which becomes the empty string here. A type without a storage throws,
// naming the column.
Field field_of(const ArrowSchema& schema) {
    Field f;
    f.name = schema.name != nullptr ? schema.name : "";
    const std::optional<FieldStorage> storage = field_storage(schema);
    if (!storage) {
        throw std::invalid_argument("Column '" + f.name + "' has unsupported Arrow type " + arrow_type_name(schema));
    }
    f.storage = *storage;
    return f;
}

Plan plan_of(const ArrowSchema& schema) {
    Plan plan;
    // A schema with a dictionary counts as one field, since its format describes the indices and
    // not the values.
    plan.is_struct = schema.format != nullptr && std::strcmp(schema.format, "+s") == 0 && schema.dictionary == nullptr;
    if (!plan.is_struct) {
        plan.fields.push_back(field_of(schema));
        return plan;
    }
    // A struct without children may have a null children pointer; it gives a plan with no fields.
    if (schema.n_children < 0 || (schema.n_children > 0 && schema.children == nullptr)) malformed("struct schema without its children");
    for (std::int64_t i = 0; i < schema.n_children; ++i) {
        if (schema.children[i] == nullptr) malformed("struct schema without its children");
        plan.fields.push_back(field_of(*schema.children[i]));
    }
    // Names are checked as add_column checks them, before any data is copied.
    Frame names;
    for (const Field& f : plan.fields) names.add_column(Column(f.name, DType::NULL_TYPE));
    return plan;
}

// Arrow's counts are signed. Negative ones are refused before the cast, which would turn -1 into
// 2^64 - 1.
std::uint64_t checked_count(std::int64_t n, const char* what) {
    if (n < 0) malformed(std::string("negative ") + what);
    return static_cast<std::uint64_t>(n);
}

Frame build(const Plan& plan, const std::vector<const ArrowArray*>& batches) {
    std::uint64_t rows = 0;
    for (const ArrowArray* b : batches) rows += checked_count(b->length, "length");
    std::vector<std::vector<FieldPart>> parts(plan.fields.size());
    // Sized once and never grown, because the parts keep pointers to its elements until the
    // columns are imported.
    std::vector<std::vector<std::uint64_t>> row_nulls(batches.size());  // per batch, for a struct's own nulls
    for (std::size_t k = 0; k < batches.size(); ++k) {
        const ArrowArray& b = *batches[k];
        const std::uint64_t offset = checked_count(b.offset, "offset");
        const std::uint64_t length = checked_count(b.length, "length");
        if (!plan.is_struct) {
            // The batch is itself the field's array, so there are no struct-level nulls to pass
            // on.
            parts[0].push_back(FieldPart{&b, offset, length, nullptr});
            continue;
        }
        if (b.n_children != static_cast<std::int64_t>(plan.fields.size()) || (b.n_children > 0 && b.children == nullptr)) {
            malformed("a batch's children do not match its schema");
        }
        row_nulls[k] = array_nulls(b, offset, length);
        for (std::size_t i = 0; i < plan.fields.size(); ++i) {
            const ArrowArray* child = b.children[i];
            if (child == nullptr) malformed("a batch's children do not match its schema");
            const std::uint64_t child_offset = checked_count(child->offset, "offset");
            // The struct's offset applies to its children on top of their own. With a batch offset
            // of 2 and length of 3, a child needs at least 5 rows, and if its own offset is 4 its
            // part starts at 6. Both terms come from non-negative 64-bit integers, so the sum
            // cannot wrap.
            if (checked_count(child->length, "length") < offset + length) malformed("a child array shorter than its batch");
            parts[i].push_back(FieldPart{child, child_offset + offset, length, &row_nulls[k]});
        }
    }
    // The row count is passed on its own, as a struct without fields has no column to take it
    // from.
    Frame frame(rows);
    for (std::size_t i = 0; i < plan.fields.size(); ++i) {
        frame.add_column(import_column(plan.fields[i].name, plan.fields[i].storage, parts[i], rows));
    }
    return frame;
}

// Arrays pulled from a stream, released with it.
class Batches {
public:
    Batches() = default;
    // A copy would release the same arrays a second time.
    Batches(const Batches&) = delete;
    Batches& operator=(const Batches&) = delete;
    ~Batches() {
        for (ArrowArray& a : arrays_) {
            if (a.release != nullptr) a.release(&a);
        }
    }
    // Takes over the array by a plain copy of its struct, so the caller must not release it
    // afterwards. If this throws, the array is still the caller's.
    void add(const ArrowArray& a) {
        arrays_.reserve(arrays_.size() + 1);  // so that a failure leaves nothing unreleased
        arrays_.push_back(a);
    }
    // The pointers lead into arrays_ and hold until the next add or the end of this object.
    std::vector<const ArrowArray*> views() const {
        std::vector<const ArrowArray*> out;
        for (const ArrowArray& a : arrays_) out.push_back(&a);
        return out;
    }

private:
    std::vector<ArrowArray> arrays_;
};

[[noreturn]] void stream_failed(ArrowArrayStream& stream, int code) {
    // The message belongs to the stream, so it is copied into the exception; without one the error
    // code is reported.
    const char* message = stream.get_last_error != nullptr ? stream.get_last_error(&stream) : nullptr;
    throw std::runtime_error("Arrow stream failed: " +
                             (message != nullptr ? std::string(message) : "error " + std::to_string(code)));
}

}  // namespace

// Releases the schema and the batches on success and on failure, but not the stream, which is left
// to the caller.
Frame import_stream(ArrowArrayStream& stream) {
    ArrowSchema schema{};
    if (const int code = stream.get_schema(&stream, &schema); code != 0) stream_failed(stream, code);
    // Declared after get_schema has succeeded, so a failed call leaves nothing to release.
    struct SchemaRelease {
        ArrowSchema& s;
        ~SchemaRelease() {
            if (s.release != nullptr) s.release(&s);
        }
    } release_schema{schema};
    const Plan plan = plan_of(schema);
    Batches batches;
    for (;;) {
        ArrowArray batch{};
        if (const int code = stream.get_next(&stream, &batch); code != 0) stream_failed(stream, code);
        // A successful call that yields a released array marks the end of the stream. A batch of
        // zero rows still has its release callback and does not end the loop.
        if (batch.release == nullptr) break;
        try {
            batches.add(batch);
        } catch (...) {
            // Not yet owned by batches, so it has to be released here.
            batch.release(&batch);
            throw;
        }
    }
    return build(plan, batches.views());
}

// Releases neither argument; both remain the caller's.
Frame import_array(const ArrowSchema& schema, const ArrowArray& array) {
    return build(plan_of(schema), {&array});
}

}  // namespace velmor::arrow
