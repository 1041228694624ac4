/*
 * Builds one owned column from the parts of an Arrow field, copying values so that the result does
 * not refer to the producer's buffers. import_column picks a builder by type; each builder walks
 * the parts in order, writes at a running row position and gathers nulls in a ColumnNulls. Numbers
 * and bools take one pass, while text takes two: the first checks the data and counts bytes, the
 * second copies into storage of that exact size. The part lengths must add up to rows, since the
 * results are sized from rows alone.
 */
#include "column_import.hpp"

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <type_traits>
#include <utility>

#include "bitmap_bits.hpp"
#include "velmor/arrow/text_utf8.hpp"
#include "velmor/copy_bytes.hpp"
#include "velmor/interrupt.hpp"

namespace velmor::arrow {

namespace {

using Words = std::vector<std::uint64_t>;

[[noreturn]] void malformed(const std::string& name, const std::string& what) {
    throw std::invalid_argument("Column '" + name + "': malformed Arrow data (" + what + ")");
}

// Element i of a buffer of T, which need not be aligned for T.
template <class T>
T load(const void* base, std::uint64_t i) noexcept {
    T v;
    std::memcpy(&v, static_cast<const unsigned char*>(base) + i * sizeof(T), sizeof(T));
    return v;
}

// Null stands for both a missing list and an index past its end. Whether that is an error is left
// to the caller; required_buffer makes it one.
const void* buffer_at(const ArrowArray& a, std::int64_t i) noexcept {
    if (a.buffers == nullptr || i >= a.n_buffers) return nullptr;
    return a.buffers[i];
}

const void* required_buffer(const ArrowArray& a, std::int64_t i, const std::string& name) {
    const void* b = buffer_at(a, i);
    if (b == nullptr) malformed(name, "buffer " + std::to_string(i) + " is missing");
    return b;
}

template <class F>
void for_each_set_bit(const Words& words, F f) {
    for (std::uint64_t w = 0; w < words.size(); ++w) {
        // The step bits & (bits - 1) clears the lowest set bit, so the word 1010 in binary gives
        // positions 1 and 3, in rising order. Bits past the row count must be clear, or f would
        // get rows that do not exist.
        for (std::uint64_t bits = words[w]; bits != 0; bits &= bits - 1) {
            f(w * 64 + static_cast<std::uint64_t>(std::countr_zero(bits)));
        }
    }
}

// An empty mask means no nulls throughout these functions, so it must be tested before the words
// are read.
bool is_set(const Words& words, std::uint64_t i) noexcept { return !words.empty() && bit_words::test(words.data(), i); }

void set_bit(Words& words, std::uint64_t length, std::uint64_t i) {
    if (words.empty()) words.assign(bit_words::words_for(length), 0);
    words[i / 64] |= std::uint64_t{1} << (i % 64);
}

// The null rows of a part: its array's and the batch's own. Empty when none.
Words part_nulls(const FieldPart& part) {
    Words out = array_nulls(*part.array, part.offset, part.length);
    if (part.row_nulls != nullptr && !part.row_nulls->empty()) {
        if (out.empty()) out.assign(bit_words::words_for(part.length), 0);
        // The batch's mask must have a word for each word of out, with the bits past the part's
        // length clear, because set bits are later used as row numbers.
        for (std::uint64_t w = 0; w < out.size(); ++w) out[w] |= (*part.row_nulls)[w];
    }
    // A mask without a set bit becomes the empty one, so that a bitmap marking nothing costs no
    // null mask in the column.
    bool any = false;
    for (std::uint64_t w : out) any |= w != 0;
    if (!any) out.clear();
    return out;
}

// The null mask of a column, gathered part by part.
class ColumnNulls {
public:
    explicit ColumnNulls(std::uint64_t rows) : rows_(rows) {}
    // The mask for the whole column is made at the first part with nulls. Parts skipped before
    // then need nothing, since their bits start at zero.
    void add(const Words& local, std::uint64_t at, std::uint64_t length) {
        if (local.empty()) return;
        if (words_.empty()) words_.assign(bit_words::words_for(rows_), 0);
        or_bits_at(words_.data(), at, local.data(), length);
    }
    // Moves the words out, so it is to be called once, after the last part.
    NullMask finish() {
        return words_.empty() ? NullMask(rows_, false) : NullMask::from_words(std::move(words_), rows_);
    }

private:
    std::uint64_t rows_;
    Words words_;
};

template <class T>
struct Tag {
    using type = T;
};

// f(Tag<T>) with T the C++ type of an integer storage.
template <class F>
decltype(auto) with_integer(Storage s, F&& f) {
    // Int64 has no case of its own and is reached by default. The same switch serves number values
    // and dictionary indices.
    switch (s) {
        case Storage::Int8: return f(Tag<std::int8_t>{});
        case Storage::UInt8: return f(Tag<std::uint8_t>{});
        case Storage::Int16: return f(Tag<std::int16_t>{});
        case Storage::UInt16: return f(Tag<std::uint16_t>{});
        case Storage::Int32: return f(Tag<std::int32_t>{});
        case Storage::UInt32: return f(Tag<std::uint32_t>{});
        case Storage::UInt64: return f(Tag<std::uint64_t>{});
        default: return f(Tag<std::int64_t>{});
    }
}

double half_to_double(std::uint16_t h) noexcept {
    const int exponent = (h >> 10) & 0x1F;
    const int mantissa = h & 0x3FF;
    double v;
    if (exponent == 0) {
        // Subnormal values have no implied leading one: mantissa 1 gives 2 to the power -24.
        // Mantissa 0 gives zero, and the sign applied at the end keeps -0.
        v = std::ldexp(mantissa, -24);
    } else if (exponent == 31) {
        v = mantissa == 0 ? std::numeric_limits<double>::infinity() : std::numeric_limits<double>::quiet_NaN();
    } else {
        // Adding 1024 restores the implied leading one. For 0xC100 the exponent is 16 and the
        // mantissa 256, so 1280 times 2 to the power -9 is 2.5, and the sign bit makes it -2.5.
        v = std::ldexp(mantissa + 1024, exponent - 25);
    }
    return (h & 0x8000) != 0 ? -v : v;
}

// n values from element first of src into out, converted.
template <class In, class Out>
void convert_run(Out* out, const void* src, std::uint64_t first, std::uint64_t n) {
    // Only types of equal size and signedness are copied as a block. uint64 into int64 takes the
    // loop, where the cast keeps the bits and leaves the range test to check_uint64_fits.
    if constexpr (sizeof(In) == sizeof(Out) && std::is_signed_v<In> == std::is_signed_v<Out>) {
        std::memcpy(out, static_cast<const unsigned char*>(src) + first * sizeof(In), n * sizeof(In));
    } else {
        for (std::uint64_t i = 0; i < n; ++i) out[i] = static_cast<Out>(load<In>(src, first + i));
    }
}

// uint64 values (copied bit for bit) that do not fit int64 are negative now.
void check_uint64_fits(const std::string& name, const std::int64_t* values, const Words& nulls, std::uint64_t n,
                       std::uint64_t first_row) {
    // A first scan finds just the lowest value and ignores nulls, so the row-by-row search runs
    // only if something is negative. For example, 9223372036854775808 arrives as the lowest int64
    // and is cast back for the message.
    std::int64_t lowest = 0;
    for (std::uint64_t i = 0; i < n; ++i) lowest = values[i] < lowest ? values[i] : lowest;
    if (lowest >= 0) return;
    for (std::uint64_t i = 0; i < n; ++i) {
        // A null row may hold any bits, so it is no error. first_row turns the position in the
        // part into the row of the column.
        if (values[i] < 0 && !is_set(nulls, i)) {
            throw std::invalid_argument("Column '" + name + "' row " + std::to_string(first_row + i) +
                                        ": uint64 value " + std::to_string(static_cast<std::uint64_t>(values[i])) +
                                        " does not fit int64");
        }
    }
}

template <class Out>
Column number_column(const std::string& name, const FieldStorage& field, const std::vector<FieldPart>& parts,
                     std::uint64_t rows) {
    constexpr DType dtype = std::is_same_v<Out, double> ? DType::FLOAT64 : DType::INT64;
    ValueBuffer<Out> values(rows);
    ColumnNulls nulls(rows);
    std::uint64_t at = 0;
    for (const FieldPart& part : parts) {
        poll_interrupt();
        const Words local = part_nulls(part);
        if (part.length != 0) {
            // The buffer is asked for only when the part has rows, so an empty part may come
            // without one.
            const void* src = required_buffer(*part.array, 1, name);
            Out* out = values.data() + at;
            if constexpr (dtype == DType::FLOAT64) {
                if (field.storage == Storage::Float64) {
                    convert_run<double>(out, src, part.offset, part.length);
                } else if (field.storage == Storage::Float32) {
                    convert_run<float>(out, src, part.offset, part.length);
                } else {
                    for (std::uint64_t i = 0; i < part.length; ++i) {
                        out[i] = half_to_double(load<std::uint16_t>(src, part.offset + i));
                    }
                }
            } else {
                with_integer(field.storage, [&](auto tag) {
                    using In = typename decltype(tag)::type;
                    convert_run<In>(out, src, part.offset, part.length);
                });
                if (field.storage == Storage::UInt64) check_uint64_fits(name, out, local, part.length, at);
            }
            // Arrow leaves the value under a null undefined. Zeroing it keeps the producer's
            // leftovers out of the column.
            for_each_set_bit(local, [&](std::uint64_t r) { out[r] = Out{}; });
        }
        nulls.add(local, at, part.length);
        at += part.length;
    }
    return Column(name, dtype, std::move(values), nulls.finish());
}

Column bool_column(const std::string& name, const std::vector<FieldPart>& parts, std::uint64_t rows) {
    // The bits have to start as false because or_bits_at can only set them.
    BoolData values(rows, false);
    ColumnNulls nulls(rows);
    Words bits;
    std::uint64_t at = 0;
    for (const FieldPart& part : parts) {
        poll_interrupt();
        const Words local = part_nulls(part);
        if (part.length != 0) {
            // The scratch words are reused between parts without clearing, as read_bits overwrites
            // each one.
            bits.resize(bit_words::words_for(part.length));
            read_bits(required_buffer(*part.array, 1, name), part.offset, part.length, bits.data());
            // Null rows become false, as null numbers become zero. When the part has no nulls,
            // local is empty and the loop does not run.
            for (std::uint64_t w = 0; w < local.size(); ++w) bits[w] &= ~local[w];
            or_bits_at(values.mutable_words(), at, bits.data(), part.length);
        }
        nulls.add(local, at, part.length);
        at += part.length;
    }
    return Column(name, DType::BOOL, std::move(values), nulls.finish());
}

// The texts of one array, read in place.
class TextSource {
public:
    TextSource(const ArrowArray& a, Storage storage, const std::string& name) : array_(&a), storage_(storage) {
        if (storage == Storage::Utf8View) {
            if (a.n_buffers < 3) malformed(name, "string_view array without its buffer sizes");
            views_ = static_cast<const unsigned char*>(buffer_at(a, 1));
            // A view array has validity, views, any number of data buffers, then their sizes. With
            // 5 buffers there are 2 data buffers, at 2 and 3, and the sizes are at 4.
            data_buffers_ = a.n_buffers - 3;
            sizes_ = buffer_at(a, a.n_buffers - 1);
            if (data_buffers_ != 0 && sizes_ == nullptr) malformed(name, "buffer sizes are missing");
        } else {
            offsets_ = required_buffer(a, 1, name);
            // A null here is not an error yet: check_offsets refuses it only if the offsets cover
            // some bytes.
            data_ = static_cast<const char*>(buffer_at(a, 2));
        }
    }

    bool is_view() const noexcept { return storage_ == Storage::Utf8View; }

    std::int64_t offset_at(std::uint64_t i) const noexcept {
        return storage_ == Storage::Utf8 ? load<std::int32_t>(offsets_, i) : load<std::int64_t>(offsets_, i);
    }

    // Offsets [first, first + n] must rise and start at 0 or more, and any
    // bytes they cover must be there.
    void check_offsets(std::uint64_t first, std::uint64_t n, const std::string& name) const {
        std::int64_t prev = offset_at(first);
        // Only the first offset is tested for being negative; if the rest never fall, they cannot
        // be negative either.
        bool bad = prev < 0;
        for (std::uint64_t i = 1; i <= n; ++i) {
            const std::int64_t next = offset_at(first + i);
            // The loop only collects the result and reports after it. Offsets 0, 4, 3 set bad at
            // the third, and a later rise does not clear it.
            bad |= next < prev;
            prev = next;
        }
        if (bad) malformed(name, "offsets out of order");
        if (prev != offset_at(first) && data_ == nullptr) malformed(name, "buffer 2 is missing");
    }

    // Text i; for offsets, checked by check_offsets() beforehand.
    std::string_view at(std::uint64_t i) const noexcept {
        if (!is_view()) {
            const std::int64_t b = offset_at(i);
            return {data_ + b, static_cast<std::size_t>(offset_at(i + 1) - b)};
        }
        // A view is 16 bytes: an int32 length, then either up to 12 bytes of text, or a 4-byte
        // prefix, the buffer index and the offset. That puts the index in int32 slot 2 and the
        // offset in slot 3.
        const unsigned char* v = views_ + 16 * i;
        const auto length = static_cast<std::size_t>(load<std::int32_t>(v, 0));
        if (length <= 12) return {reinterpret_cast<const char*>(v + 4), length};
        const auto* buffer = static_cast<const char*>(array_->buffers[2 + load<std::int32_t>(v, 2)]);
        return {buffer + load<std::int32_t>(v, 3), length};
    }

    // Text i of a view array, checked against the buffers first.
    std::string_view checked_view(std::uint64_t i, const std::string& name) const {
        if (views_ == nullptr) malformed(name, "buffer 1 is missing");
        const unsigned char* v = views_ + 16 * i;
        const std::int32_t length = load<std::int32_t>(v, 0);
        if (length < 0) malformed(name, "negative string_view length");
        if (length > 12) {
            const std::int32_t buffer = load<std::int32_t>(v, 2);
            const std::int32_t offset = load<std::int32_t>(v, 3);
            // The index is tested first because the later tests use it to reach the buffer and its
            // size. The sum is made in 64 bits, since an offset of 2147483647 plus a length of 13
            // would overflow int32.
            if (buffer < 0 || buffer >= data_buffers_ || offset < 0 || array_->buffers[2 + buffer] == nullptr ||
                static_cast<std::int64_t>(offset) + length > load<std::int64_t>(sizes_, static_cast<std::uint64_t>(buffer))) {
                malformed(name, "string_view outside its buffers");
            }
        }
        return at(i);
    }

private:
    const ArrowArray* array_;
    Storage storage_;
    const void* offsets_ = nullptr;
    const char* data_ = nullptr;
    const unsigned char* views_ = nullptr;
    std::int64_t data_buffers_ = 0;
    const void* sizes_ = nullptr;
};

// What the first pass learns of a part of a text column.
struct TextPart {
    // Begins as the part's own nulls and gains the rows that point at null dictionary entries. The
    // second pass relies on that and does not look at the entries' nulls again.
    Words nulls;
    std::uint64_t bytes = 0;
    bool bulk = false;  // one copy of its byte range: plain offsets whose null rows cover no bytes
};

// The dictionary of a part: its texts and their nulls, and the index
// buffer; index(i) is row i's entry, checked in range.
struct DictionaryPart {
    const ArrowArray* values = nullptr;
    std::optional<TextSource> texts;
    Words entry_nulls;
    const void* indices = nullptr;
};

DictionaryPart dictionary_of(const FieldPart& part, const FieldStorage& field, const std::string& name) {
    DictionaryPart d;
    d.values = part.array->dictionary;
    if (d.values == nullptr) malformed(name, "dictionary array is missing");
    const ArrowArray& v = *d.values;
    if (v.length < 0 || v.offset < 0) malformed(name, "negative dictionary length or offset");
    d.texts.emplace(v, field.values, name);
    // Offsets are checked for the whole dictionary at once, whereas views are checked one by one
    // as rows refer to them.
    if (!d.texts->is_view()) d.texts->check_offsets(static_cast<std::uint64_t>(v.offset), static_cast<std::uint64_t>(v.length), name);
    // The mask is read from the dictionary's offset on, so a row's index applies to it directly,
    // while reading a text needs the offset added.
    d.entry_nulls = array_nulls(v, static_cast<std::uint64_t>(v.offset), static_cast<std::uint64_t>(v.length));
    if (part.length != 0) d.indices = required_buffer(*part.array, 1, name);
    return d;
}

// f(row, text) for each row of a part that is not null, null rows of the
// dictionary joining the part's nulls on the first pass (checking).
template <bool Checking, class F>
void for_each_text(const FieldPart& part, const FieldStorage& field, const std::string& name, TextPart& p, F f) {
    if (!field.dictionary) {
        const TextSource src(*part.array, field.storage, name);
        for (std::uint64_t i = 0; i < part.length; ++i) {
            if (is_set(p.nulls, i)) continue;
            f(i, Checking && src.is_view() ? src.checked_view(part.offset + i, name) : src.at(part.offset + i));
        }
        return;
    }
    const DictionaryPart d = dictionary_of(part, field, name);
    const auto entries = static_cast<std::uint64_t>(d.values->length);
    const auto base = static_cast<std::uint64_t>(d.values->offset);
    with_integer(field.storage, [&](auto tag) {
        using Index = typename decltype(tag)::type;
        for (std::uint64_t i = 0; i < part.length; ++i) {
            if (is_set(p.nulls, i)) continue;
            const Index index = load<Index>(d.indices, part.offset + i);
            if constexpr (Checking) {
                // These comparisons respect the sign of mixed types. An int8 index of -1 is seen
                // as below 0 instead of turning into a huge unsigned number, and with 3 entries
                // only 0 to 2 pass.
                if (std::cmp_less(index, 0) || std::cmp_greater_equal(index, entries)) {
                    malformed(name, "dictionary index out of range");
                }
                // The row is recorded as null and f is not called, so the text under a null entry
                // adds no bytes.
                if (is_set(d.entry_nulls, static_cast<std::uint64_t>(index))) {
                    set_bit(p.nulls, part.length, i);
                    continue;
                }
            }
            const std::uint64_t entry = base + static_cast<std::uint64_t>(index);
            f(i, Checking && d.texts->is_view() ? d.texts->checked_view(entry, name) : d.texts->at(entry));
        }
    });
}

// Checks one part and settles how it will be copied. It has to run before the second pass, which
// reads offsets, views and indices without these checks.
TextPart plan_text_part(const FieldPart& part, const FieldStorage& field, const std::string& name) {
    TextPart p;
    p.nulls = part_nulls(part);
    if (part.length == 0) return p;
    if (!field.dictionary && field.storage != Storage::Utf8View) {
        const TextSource src(*part.array, field.storage, name);
        src.check_offsets(part.offset, part.length, name);
        p.bulk = true;
        // One null row that covers bytes rules out the block copy. With offsets 0, 3, 5 and row 0
        // null, copying all 5 bytes would give the null row 3 bytes of text.
        for_each_set_bit(p.nulls, [&](std::uint64_t r) {
            p.bulk &= src.offset_at(part.offset + r) == src.offset_at(part.offset + r + 1);
        });
        if (p.bulk) {
            p.bytes = static_cast<std::uint64_t>(src.offset_at(part.offset + part.length) - src.offset_at(part.offset));
            return p;
        }
    }
    // Views, dictionaries and parts whose null rows cover bytes are counted text by text. A
    // dictionary entry counts once for each row that uses it.
    for_each_text<true>(part, field, name, p, [&](std::uint64_t, std::string_view t) { p.bytes += t.size(); });
    return p;
}

Column text_column(const std::string& name, const FieldStorage& field, const std::vector<FieldPart>& parts,
                   std::uint64_t rows) {
    std::vector<TextPart> plans;
    plans.reserve(parts.size());
    std::uint64_t total = 0;
    for (const FieldPart& part : parts) {
        poll_interrupt();
        plans.push_back(plan_text_part(part, field, name));
        total += plans.back().bytes;
    }
    // The storage starts without contents, so the loop below must write an end offset for null
    // rows too.
    TextData texts = TextData::uninitialized(rows, total);
    std::uint64_t* offsets = texts.mutable_offsets();
    char* bytes = texts.mutable_bytes();
    offsets[0] = 0;
    std::uint64_t pos = 0;
    std::uint64_t at = 0;
    ColumnNulls nulls(rows);
    for (std::size_t k = 0; k < parts.size(); ++k) {
        poll_interrupt();
        const FieldPart& part = parts[k];
        TextPart& p = plans[k];
        // Entry 0 of the offsets is the start of the first text, so out[i] is where row i of this
        // part ends.
        std::uint64_t* out = offsets + at + 1;
        if (p.bulk) {
            const TextSource src(*part.array, field.storage, name);
            const std::int64_t first = src.offset_at(part.offset);
            // Skipped for no bytes, when the source pointer may be null.
            if (p.bytes != 0) std::memcpy(bytes + pos, src.at(part.offset).data(), p.bytes);
            for (std::uint64_t i = 0; i < part.length; ++i) {
                // Offsets are shifted to the place of the copy. With source offsets 5, 8, 12 and
                // pos at 100, the ends become 103 and 107.
                out[i] = pos + static_cast<std::uint64_t>(src.offset_at(part.offset + i + 1) - first);
            }
            pos += p.bytes;
        } else {
            std::uint64_t next = 0;  // rows written so far
            for_each_text<false>(part, field, name, p, [&](std::uint64_t i, std::string_view t) {
                // Rows passed over since the last text are null. They get the current position as
                // their end, which makes them empty.
                for (; next < i; ++next) out[next] = pos;
                copy_bytes(bytes + pos, t.data(), t.size());
                pos += t.size();
                out[next++] = pos;
            });
            // Null rows at the end of the part bring no further call, so their offsets are filled
            // here.
            for (; next < part.length; ++next) out[next] = pos;
        }
        nulls.add(p.nulls, at, part.length);
        at += part.length;
    }
    // Runs on the finished copy, so bytes under null rows and dictionary entries no row uses are
    // not looked at.
    check_utf8(name, texts);
    return Column(name, DType::STRING, std::move(texts), nulls.finish());
}

}  // namespace

Column import_column(const std::string& name, const FieldStorage& field, const std::vector<FieldPart>& parts,
                     std::uint64_t rows) {
    switch (dtype_for(field)) {
        case DType::INT64: return number_column<std::int64_t>(name, field, parts, rows);
        case DType::FLOAT64: return number_column<double>(name, field, parts, rows);
        case DType::BOOL: return bool_column(name, parts, rows);
        case DType::STRING: return text_column(name, field, parts, rows);
        // A column of the null type has no values to read, so the parts are ignored and all rows
        // are marked null.
        default: return Column(name, DType::NULL_TYPE, std::monostate{}, NullMask(rows, true));
    }
}

}  // namespace velmor::arrow
