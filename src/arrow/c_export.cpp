/*
 * Turns the columns of a FrameExport into Arrow C schemas and arrays, mostly by pointing at the
 * stored values instead of copying them. Each structure filled in owns a heap holder through
 * private_data, and its release callback deletes that holder, which in turn releases the children.
 * layout_for decides first which text columns get 32-bit offsets; the schema and the array of a
 * column must then be exported with the same layout, or the format would not match the offsets.
 */
#include "velmor/arrow/c_export.hpp"

#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <string>

namespace velmor::arrow {

namespace {

// What a buffer of no bytes points at: consumers may read a pointer they
// are given even when it covers nothing, so none is ever null.
alignas(64) constexpr std::uint64_t kNoBytes[8] = {};

const void* or_no_bytes(const void* p) noexcept { return p != nullptr ? p : kNoBytes; }

const char* format_of(DType dtype, bool narrow) noexcept {
    switch (dtype) {
        case DType::INT64: return "l";
        case DType::FLOAT64: return "g";
        case DType::BOOL: return "b";
        case DType::STRING: return narrow ? "u" : "U";
        default: return "n";
    }
}

// Child structures a holder owns: each released when the holder goes,
// unless a consumer moved it out (and cleared its release).
template <class Node>
struct Children {
    std::vector<Node> nodes;
    std::vector<Node*> ptrs;

    Children() = default;
    Children(const Children&) = delete;
    Children& operator=(const Children&) = delete;
    ~Children() {
        // A null release means the child was moved out by a consumer or was not filled yet, as
        // when filling an earlier sibling threw.
        for (Node& c : nodes) {
            if (c.release != nullptr) c.release(&c);
        }
    }
    // ptrs holds addresses inside nodes, so nodes must not be resized again once these pointers
    // are handed out.
    void resize(std::size_t n) {
        nodes.resize(n, Node{});
        ptrs.resize(n);
        for (std::size_t i = 0; i < n; ++i) ptrs[i] = &nodes[i];
    }
    std::int64_t count() const noexcept { return static_cast<std::int64_t>(nodes.size()); }
    Node** list() noexcept { return nodes.empty() ? nullptr : ptrs.data(); }
};

// The release callback of a structure whose private data is a Holder.
template <class Holder, class Node>
void release_node(Node* node) {
    if (node == nullptr || node->release == nullptr) return;
    // Deleting the holder runs the destructor of its children, so one call on a struct releases
    // the columns still in it. The node itself belongs to the caller and is only marked as
    // released.
    delete static_cast<Holder*>(node->private_data);
    node->release = nullptr;
    node->private_data = nullptr;
}

// The private data of a schema: its name and its children.
struct SchemaHolder {
    std::string name;
    Children<ArrowSchema> children;
};

// Fills out from a holder whose fields are complete.
void publish(std::unique_ptr<SchemaHolder> holder, const char* format, std::int64_t flags, ArrowSchema* out) {
    const std::int64_t n = holder->children.count();
    ArrowSchema** children = holder->children.list();
    // The string lives in the heap holder, so its address stays good after the holder passes to
    // out.
    const char* name = holder->name.c_str();
    *out = ArrowSchema{format, name, nullptr, flags, n, children, nullptr, &release_node<SchemaHolder, ArrowSchema>,
                       holder.release()};
}

// The private data of an array: the exported column it refers to (which
// keeps the column's stored values alive), what was made for this array
// alone, the buffer list, and its children.
struct ArrayHolder {
    std::shared_ptr<const ExportedColumn> column;
    std::unique_ptr<std::int32_t[]> narrow_offsets;
    const void* buffers[3] = {nullptr, nullptr, nullptr};
    Children<ArrowArray> children;
};

void fill_column_schema(const ExportedColumn& column, bool narrow, ArrowSchema* out) {
    auto holder = std::make_unique<SchemaHolder>();
    holder->name = column.name;
    publish(std::move(holder), format_of(column.dtype, narrow), kFlagNullable, out);
}

void fill_column_array(const std::shared_ptr<const ExportedColumn>& column, bool narrow, ArrowArray* out) {
    auto holder = std::make_unique<ArrayHolder>();
    holder->column = column;
    const ExportedColumn& c = *column;
    std::int64_t n_buffers = 2;
    // A null validity pointer is Arrow's way to say that no row is null, so this buffer does not
    // go through or_no_bytes.
    holder->buffers[0] = c.validity.empty() ? nullptr : c.validity.data();
    switch (c.dtype) {
        case DType::INT64: holder->buffers[1] = or_no_bytes(std::get<ValueBuffer<std::int64_t>>(*c.data).data()); break;
        case DType::FLOAT64: holder->buffers[1] = or_no_bytes(std::get<ValueBuffer<double>>(*c.data).data()); break;
        case DType::BOOL: holder->buffers[1] = or_no_bytes(std::get<BoolData>(*c.data).words()); break;
        case DType::STRING: {
            const TextData& texts = c.texts();
            n_buffers = 3;
            if (narrow) {
                // Arrow offsets number one more than the rows, the last being the end of the last
                // text: "ab" and "c" give 0, 2, 3.
                holder->narrow_offsets = std::make_unique_for_overwrite<std::int32_t[]>(c.length + 1);
                const std::uint64_t* wide = texts.offsets();
                // The cast keeps the values only if the text bytes fit int32, so narrow must not
                // be set for a column that fails fits_narrow_offsets.
                for (std::uint64_t i = 0; i <= c.length; ++i) holder->narrow_offsets[i] = static_cast<std::int32_t>(wide[i]);
                holder->buffers[1] = holder->narrow_offsets.get();
            } else {
                holder->buffers[1] = texts.offsets();
            }
            holder->buffers[2] = or_no_bytes(texts.bytes());
            break;
        }
        // Goes with the format "n" from format_of: Arrow's null type has no buffers, not even a
        // validity bitmap.
        default: n_buffers = 0; break;
    }
    const void** buffers = holder->buffers;
    *out = ArrowArray{static_cast<std::int64_t>(c.length), static_cast<std::int64_t>(c.null_count), 0, n_buffers, 0,
                      buffers, nullptr, nullptr, &release_node<ArrayHolder, ArrowArray>, holder.release()};
}

// The request is a wish, not a demand: any format but "u", a column that is not text, or too much
// text yields false, and the column keeps its default format.
bool narrows(const FrameExport& exported, std::size_t i, const ArrowSchema* requested) {
    const ExportedColumn& c = *exported.columns()[i];
    return requested != nullptr && requested->format != nullptr && std::strcmp(requested->format, "u") == 0 &&
           c.dtype == DType::STRING && fits_narrow_offsets(c);
}

}  // namespace

// The last offset equals the total byte count, so checking that one number covers them all:
// 2147483647 bytes fit, one more does not. The column must be a text column, as texts() is asked
// for.
bool fits_narrow_offsets(const ExportedColumn& column) noexcept {
    return column.texts().byte_size() <= static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max());
}

// Starts with wide offsets everywhere and narrows only what the request allows. With as_struct the
// request describes the whole frame, otherwise a single column.
ExportLayout layout_for(const FrameExport& exported, const ArrowSchema* requested, bool as_struct) {
    ExportLayout layout;
    const std::size_t n = exported.columns().size();
    layout.narrow_text.assign(n, false);
    if (requested == nullptr || requested->format == nullptr) return layout;
    if (!as_struct) {
        if (n == 1) layout.narrow_text[0] = narrows(exported, 0, requested);
        return layout;
    }
    // Children are matched by position, without comparing names, so a request with another number
    // of children is ignored as a whole.
    if (std::strcmp(requested->format, "+s") != 0 || requested->n_children != static_cast<std::int64_t>(n) ||
        requested->children == nullptr) {
        return layout;
    }
    for (std::size_t i = 0; i < n; ++i) layout.narrow_text[i] = narrows(exported, i, requested->children[i]);
    return layout;
}

void export_column_schema(const FrameExport& exported, std::size_t i, const ExportLayout& layout, ArrowSchema* out) {
    fill_column_schema(*exported.columns().at(i), layout.narrow(i), out);
}

void export_column_array(const FrameExport& exported, std::size_t i, const ExportLayout& layout, ArrowArray* out) {
    fill_column_array(exported.columns().at(i), layout.narrow(i), out);
}

void export_struct_schema(const FrameExport& exported, const ExportLayout& layout, ArrowSchema* out) {
    const std::size_t n = exported.columns().size();
    auto holder = std::make_unique<SchemaHolder>();
    holder->children.resize(n);
    for (std::size_t i = 0; i < n; ++i) fill_column_schema(*exported.columns()[i], layout.narrow(i), &holder->children.nodes[i]);
    // The struct itself carries no nullable flag; only its columns do.
    publish(std::move(holder), "+s", 0, out);
}

void export_struct_array(const FrameExport& exported, const ExportLayout& layout, ArrowArray* out) {
    const std::size_t n = exported.columns().size();
    auto holder = std::make_unique<ArrayHolder>();
    // The child slots start with a null release, so if filling one throws, the holder going out of
    // scope releases just those already filled.
    holder->children.resize(n);
    for (std::size_t i = 0; i < n; ++i) fill_column_array(exported.columns()[i], layout.narrow(i), &holder->children.nodes[i]);
    // A struct array has one buffer, its validity. It stays null here because rows of the frame
    // are not null as a whole.
    const void** buffers = holder->buffers;
    ArrowArray** children = holder->children.list();
    *out = ArrowArray{static_cast<std::int64_t>(exported.num_rows()), 0, 0, 1, static_cast<std::int64_t>(n),
                      buffers, children, nullptr, &release_node<ArrayHolder, ArrowArray>, holder.release()};
}

}  // namespace velmor::arrow
