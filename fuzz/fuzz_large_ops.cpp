// Operations on large frames described by runs (see runs_case.hpp), whose
// columns are page mappings of the buffer pool. Each step runs one operation
// twice on the same input: once after buffer_pool::release_all(), into fresh
// pages, and once after blocks of about the sizes in play were filled with
// junk and freed, so that it takes them back dirty. The first result is
// checked cell by cell against the model of the runs (values, nulls, the
// placeholders under nulls, null counts, row counts, errors), the second must
// equal it through the storage. Row selections become the input of later
// steps, so texts that refer to another column's bytes are operated on too;
// results live on into the next step or are freed at once, so blocks change
// hands between operations of other sizes and types.
//
// Option bytes after the frame's (see runs_case.hpp):
//  6      bits 0-2: steps - 1 (at most 5)
//  7-21   five steps of three bytes: operation (bits 0-3; bit 4: the step
//         works on the last row selection instead of the input frame; bit 5:
//         its result lives on into the next step, freed between that step's
//         two runs), and two argument bytes
//         (the first names columns by its bits 0-5, bit 7 meaning every column)
//  22     how the junk blocks are sized and freed

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "fuzz_support.hpp"
#include "runs_case.hpp"
#include "velmor/buffer_pool.hpp"
#include "velmor/csv/csv_reader.hpp"
#include "velmor/csv/csv_writer.hpp"
#include "velmor/ops/cast.hpp"
#include "velmor/ops/duplicates.hpp"
#include "velmor/ops/encoding.hpp"
#include "velmor/ops/row_selection.hpp"
#include "velmor/ops/null_handling.hpp"
#include "velmor/ops/numeric.hpp"
#include "velmor/ops/text_cleaning.hpp"

namespace {

namespace pool = velmor::buffer_pool;
using fuzz::check;
using fuzz::fail;
using fuzz::runs::kTextRoom;
using fuzz::runs::Model;
using fuzz::runs::Run;
using velmor::CellValue;
using velmor::Column;
using velmor::DType;
using velmor::Frame;

// A column name that the steps pass in to provoke the not-found error. The expectation holds only
// while no column of the model carries this name.
constexpr const char* kMissing = "zz_missing";

// ---------------------------------------------------------------------------
// The model: cells of the runs, in the row order of a frame derived by row
// selections from the input.

struct View {
    // Borrowed, not owned: the model lives in LLVMFuzzerTestOneInput and has to outlive every
    // view, cell and cursor made from it.
    const Model* model = nullptr;
    // While this is true, rows stays empty and row k of the view is input row k, so the input
    // frame needs no index table. A picked view sets it to false even if it happens to hold all
    // rows in order.
    bool identity = true;
    std::vector<std::uint32_t> rows;  // input row of each row, unless identity

    std::uint64_t size() const noexcept { return identity ? model->rows : rows.size(); }
    // k must be below size(): nothing checks it here, and a picked view would read past the end of
    // rows.
    std::uint64_t base(std::uint64_t k) const noexcept { return identity ? k : rows[k]; }

    // The view of the rows picked (rows of this view).
    template <class Rows>
    View pick(const Rows& picked) const {
        // Builds the view a row selection should produce. picked holds rows of this view in output
        // order; repeats and any order are fine, which step_take_rows depends on.
        View v;
        v.model = model;
        v.identity = false;
        v.rows.reserve(picked.size());
        // base() resolves through this view at once, so a selection of a selection still points
        // straight at input rows and lookups never chain. With rows {4, 7, 9} and picked {2, 0}
        // the new view holds {9, 4}. Input row numbers have to fit 32 bits.
        for (auto k : picked) v.rows.push_back(static_cast<std::uint32_t>(base(k)));
        return v;
    }
};

// One cell as the model describes it: the run it lies in, borrowed from the model, and its
// distance from the start of that run. int_of, float_of, bool_of and text_of compute the value
// from these two, and callers here test null before asking for it.
struct Cell {
    bool null;
    const Run* run;
    std::uint64_t offset;
};

// Random access: run_of gives the run of an input row directly, so any row costs the same. It
// serves lookups that jump around, such as the candidate rows in group_rows; for rows read in
// order, Cursor avoids the table lookup.
FUZZ_MODEL_CODE Cell cell_at(const View& v, std::size_t j, std::uint64_t k) {
    const fuzz::runs::ModelColumn& c = v.model->columns[j];
    const std::uint64_t b = v.base(k);
    const Run& r = c.runs[c.run_of[b]];
    return Cell{r.null, &r, b - r.start};
}

// Cells of one column read in row order or near it: the run of the last row
// serves the next rows while they stay in it.
class Cursor {
public:
    // Keeps a pointer to the view, so the view must outlive the cursor.
    Cursor(const View& v, std::size_t j) : v_(&v), c_(&v.model->columns[j]) {}

    FUZZ_MODEL_CODE Cell at(std::uint64_t k) {
        const std::uint64_t b = v_->base(k);
        // One unsigned comparison covers both ends of the run. With begin_ 100 and length_ 50, row
        // 149 gives 49 and stays; row 150 gives 50, and row 99 wraps to a huge number, so both
        // load another run. length_ starts at 0, which makes the first call load a run before run_
        // is used. Stepping backwards is therefore correct too, just slower.
        if (b - begin_ >= length_) {
            run_ = &c_->runs[c_->run_of[b]];
            begin_ = run_->start;
            length_ = run_->length;
        }
        return Cell{run_->null, run_, b - begin_};
    }

private:
    const View* v_;
    const fuzz::runs::ModelColumn* c_;
    const Run* run_ = nullptr;
    std::uint64_t begin_ = 0;
    std::uint64_t length_ = 0;
};

DType type_of(const View& v, std::size_t j) { return v.model->columns[j].type; }
const std::string& name_of(const View& v, std::size_t j) { return v.model->columns[j].name; }
std::size_t width(const View& v) { return v.model->columns.size(); }

// Gives nothing for a name that no column has, which is how encoder_name_errors notices kMissing
// and step_divide learns that its output is a new column.
std::optional<std::size_t> position_of(const View& v, const std::string& name) {
    for (std::size_t j = 0; j < width(v); ++j)
        if (name_of(v, j) == name) return j;
    return std::nullopt;
}

std::int64_t int_of(const Cell& c) { return fuzz::runs::int_value(*c.run, c.offset); }
double float_of(const Cell& c) { return fuzz::runs::float_value(*c.run, c.offset); }
bool bool_of(const Cell& c) { return fuzz::runs::bool_value(*c.run, c.offset); }
// The view returned may lie in buf, so buf needs kTextRoom bytes and must stay untouched until the
// view has been read or copied. Two texts that are compared with each other need two buffers.
std::string_view text_of(const Cell& c, char* buf) { return fuzz::runs::text_value(*c.run, c.offset, buf); }

// ---------------------------------------------------------------------------
// Conversions of the documented rules, written from their descriptions with
// the standard library; only the forms the model's texts take are handled.

bool is_space(char ch) { return ch == ' ' || ch == '\t' || ch == '\n' || ch == '\v' || ch == '\f' || ch == '\r'; }

// Whether s is word, ASCII letters of s taken in lower case.
bool is_word(std::string_view s, std::string_view word) {
    // Only s is folded, so word has to be given in lower case.
    if (s.size() != word.size()) return false;
    for (std::size_t i = 0; i < s.size(); ++i) {
        const char ch = s[i] >= 'A' && s[i] <= 'Z' ? static_cast<char>(s[i] - 'A' + 'a') : s[i];
        if (ch != word[i]) return false;
    }
    return true;
}

// Leading whitespace and one '+' skipped, then an optional '-' and digits.
bool model_int(std::string_view t, std::int64_t& out) {
    std::size_t i = 0;
    while (i < t.size() && is_space(t[i])) ++i;
    // std::from_chars takes neither leading whitespace nor a '+', so both are stepped over by hand
    // before the digits are parsed.
    if (i < t.size() && t[i] == '+') ++i;
    const std::string_view rest = t.substr(i);
    if (rest.empty()) return false;
    const auto [p, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), out);
    // Demands that the whole rest was consumed. " 7 " fails on its trailing space, "1.5" stops at
    // the point, and a number outside int64 fails through ec.
    return ec == std::errc() && p == rest.data() + rest.size();
}

// nan, inf, +inf, -inf in any case (non-finite: flagged), else a decimal
// after leading whitespace.
bool model_float(std::string_view t, double& out) {
    // The words are compared before whitespace is skipped, so " nan" is not one of them; it then
    // fails the first-character test below. The caller decides what a non-finite result means:
    // fill_for reports it with an error of its own, cast_cell counts it as not converting.
    if (is_word(t, "nan")) return out = std::nan(""), true;
    if (is_word(t, "inf") || is_word(t, "+inf")) return out = INFINITY, true;
    if (is_word(t, "-inf")) return out = -INFINITY, true;
    std::size_t i = 0;
    while (i < t.size() && is_space(t[i])) ++i;
    const std::string_view rest = t.substr(i);
    // Keeps std::from_chars from accepting words such as "inf" after whitespace, since it knows
    // them itself. A '+' in front of a number is refused here, unlike in model_int.
    if (rest.empty() || !(rest[0] == '-' || rest[0] == '.' || (rest[0] >= '0' && rest[0] <= '9'))) return false;
    // The fixed format takes no exponent: on "1e5" parsing stops at the 'e', and the check for a
    // fully consumed text turns that into a failure.
    const auto [p, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), out, std::chars_format::fixed);
    return ec == std::errc() && p == rest.data() + rest.size();
}

bool model_bool(std::string_view t, bool& out) {
    // No whitespace is skipped for booleans: "TRUE" converts, " true" does not. Of the numbers,
    // only the exact texts "1" and "0" count.
    if (is_word(t, "true") || t == "1") return out = true, true;
    if (is_word(t, "false") || t == "0") return out = false, true;
    return false;
}

std::string int_text(std::int64_t v) {
    char buf[32];
    // std::to_chars writes no terminating zero, so the string is built from the two ends. An int64
    // takes at most 20 characters, sign included.
    return std::string(buf, std::to_chars(buf, buf + sizeof buf, v).ptr);
}

std::string fixed_text(double v) {
    // "%f" writes the largest doubles with 309 digits before the point; with sign, point, six
    // decimals and the terminating zero that makes 318 bytes.
    char buf[400];
    std::snprintf(buf, sizeof buf, "%f", v);
    return buf;
}

// "%.17g", with ".0" when it reads like an integer.
std::string combined_float_text(double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.17g", v);
    std::string s = buf;
    // The 'n' and 'i' in the set catch "nan" and "inf", which must not get a suffix. 3.0 prints as
    // "3" and becomes "3.0"; 2.5 already has its point and stays as it is.
    if (s.find_first_of(".eEni") == std::string::npos) s += ".0";
    return s;
}

bool exact_int(double v, std::int64_t& out) {
    // The range is tested before the cast, because converting a double outside int64 is undefined.
    // The bounds are not symmetric: -2^63 is an int64 and passes, 2^63 is one too many. The
    // largest int64 itself has no exact double, so the upper bound is written as 2^63 with >=. On
    // failure out is left as it was.
    if (!std::isfinite(v) || std::trunc(v) != v || v < -9223372036854775808.0 || v >= 9223372036854775808.0) return false;
    out = static_cast<std::int64_t>(v);
    return true;
}

// The text form of a non-null cell, as casts and failure reports give it.
std::string cell_text(DType type, const Cell& c) {
    char buf[kTextRoom];
    switch (type) {
        // Floats get six decimals here, so 2.5 reads "2.500000", and booleans are lower case.
        // step_combine has its own rendering with "%.17g" and "True", so the two must not be
        // swapped for each other. Null cells must not be passed in.
        case DType::INT64: return int_text(int_of(c));
        case DType::FLOAT64: return fixed_text(float_of(c));
        case DType::BOOL: return bool_of(c) ? "true" : "false";
        default: return std::string(text_of(c, buf));
    }
}

// ---------------------------------------------------------------------------
// Groups of equal rows, by the model's cells: nulls equal nulls only, floats
// equal when numerically equal or both NaN, texts byte for byte.

struct Key {
    // A null key has bits 0 and an empty text, so two nulls agree in all fields, while the flag
    // tells them apart from the number 0 and from an empty text.
    bool null;
    // Integers, floats and booleans share this field, so keys are comparable only within one
    // column: the integer 1 and the value true have the same bits.
    std::uint64_t bits;
    // May point into the buffer given to key_of, and is valid only while that buffer is unchanged.
    std::string_view text;
};

FUZZ_MODEL_CODE Key key_of(DType type, const Cell& c, char* buf) {
    if (c.null) return Key{true, 0, {}};
    switch (type) {
        case DType::INT64: return Key{false, static_cast<std::uint64_t>(int_of(c)), {}};
        case DType::FLOAT64: {
            const double d = float_of(c);
            // Every NaN is one key; its bits are those of no number (1 would be 5e-324).
            if (std::isnan(d)) return Key{false, 0x7FF8000000000000ULL, {}};
            // -0.0 and 0.0 compare equal but differ in their sign bit, so both are mapped to bits
            // 0. Other numbers that are not NaN are equal exactly when their bits are.
            return Key{false, d == 0.0 ? 0 : std::bit_cast<std::uint64_t>(d), {}};
        }
        case DType::BOOL: return Key{false, bool_of(c) ? 1u : 0u, {}};
        default: return Key{false, 0, text_of(c, buf)};
    }
}

// Spreads each input bit over the whole word. group_rows takes only the low bits of a hash as its
// table index, and step_keep_rows only the low byte, so differences in the high bits have to reach
// the low ones. The steps can all be undone, so distinct inputs never collide in here.
FUZZ_MODEL_CODE std::uint64_t mix(std::uint64_t x) {
    x ^= x >> 33;
    x *= 0xff51afd7ed558ccdULL;
    x ^= x >> 33;
    x *= 0xc4ceb9fe1a85ec53ULL;
    return x ^ (x >> 33);
}

// Computed from the same three fields that same_key compares, so equal keys hash alike; anything
// added to one of the two must be added to the other. A collision costs a further probe and no
// more, because same_key has the last word.
FUZZ_MODEL_CODE std::uint64_t key_hash(const Key& key) {
    if (key.null) return 0x51ed2701u;
    std::uint64_t h = 14695981039346656037ULL ^ key.bits;
    // The cast to unsigned char keeps the hash independent of whether plain char is signed on the
    // platform.
    for (char ch : key.text) h = (h ^ static_cast<unsigned char>(ch)) * 1099511628211ULL;
    return mix(h);
}

FUZZ_MODEL_CODE bool same_key(const Key& a, const Key& b) { return a.null == b.null && a.bits == b.bits && a.text == b.text; }

struct Groups {
    // Marks both a free slot in the table of group_rows and a row left out of the groups. Row
    // numbers and group numbers therefore have to stay below it.
    static constexpr std::uint32_t kNone = ~std::uint32_t{0};
    std::vector<std::uint32_t> of;     // group of each row (kNone: left out)
    std::vector<std::uint32_t> first;  // first row of each group, by group
    std::vector<std::uint32_t> last;
    std::vector<std::uint32_t> count;
};

// Groups in the order of their first rows. skip_nulls leaves out the rows
// null in the first column.
FUZZ_MODEL_CODE Groups group_rows(const View& v, const std::vector<std::size_t>& cols, bool skip_nulls) {
    const std::uint64_t n = v.size();
    Groups g;
    g.of.assign(n, Groups::kNone);
    // The table size is a power of two, so that a mask can replace the division, and at least
    // twice the row count, so that it stays at most half full and every probe sequence meets a
    // free slot. 100 rows lead to 256 slots, since 128 is still below 200.
    std::uint64_t cap = 16;
    while (cap < 2 * n) cap *= 2;
    std::vector<std::uint32_t> table(cap, Groups::kNone);  // a row of the group
    // Two text rooms per column: the even ones hold the texts of the current row, the odd ones
    // those of the row it is compared with. With a single room, fetching the other row's text
    // would overwrite the one that keys[i] refers to.
    std::vector<char> bufs(2 * cols.size() * kTextRoom);
    std::vector<Key> keys(cols.size());
    std::vector<Cursor> cursors;
    for (std::size_t j : cols) cursors.emplace_back(v, j);
    for (std::uint64_t k = 0; k < n; ++k) {
        std::uint64_t h = 0x2545F4914F6CDD1DULL;
        for (std::size_t i = 0; i < cols.size(); ++i) {
            keys[i] = key_of(type_of(v, cols[i]), cursors[i].at(k), bufs.data() + 2 * i * kTextRoom);
            // The running hash goes into each round, so the order of the columns counts and the
            // pairs (x, y) and (y, x) hash differently.
            h = mix(h ^ key_hash(keys[i]));
        }
        // The row keeps the kNone it was given at the start and enters no group.
        if (skip_nulls && keys[0].null) continue;
        for (std::uint64_t s = h & (cap - 1);; s = (s + 1) & (cap - 1)) {
            const std::uint32_t r = table[s];
            if (r == Groups::kNone) {
                table[s] = static_cast<std::uint32_t>(k);
                // The next free number is the count of groups so far, so groups are numbered by
                // first appearance. first, last and count grow together and share this index.
                g.of[k] = static_cast<std::uint32_t>(g.first.size());
                g.first.push_back(static_cast<std::uint32_t>(k));
                g.last.push_back(static_cast<std::uint32_t>(k));
                g.count.push_back(1);
                break;
            }
            bool same = true;
            for (std::size_t i = 0; i < cols.size() && same; ++i)
                same = same_key(keys[i], key_of(type_of(v, cols[i]), cell_at(v, cols[i], r),
                                                bufs.data() + (2 * i + 1) * kTextRoom));
            if (same) {
                const std::uint32_t id = g.of[r];
                g.of[k] = id;
                // k only rises, so the final assignment leaves the group's last row.
                g.last[id] = static_cast<std::uint32_t>(k);
                ++g.count[id];
                break;
            }
        }
    }
    return g;
}

// ---------------------------------------------------------------------------
// Checks through the storage.

template <class T>
struct Want {
    // A default Want expects a null, which is why the callers return Want<T>{} for null rows and
    // value(v) for the others.
    bool null = true;
    T value{};
};

template <class T>
Want<T> value(T v) {
    return Want<T>{false, v};
}

std::string show(std::int64_t v) { return int_text(v); }
std::string show(double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.17g", v);
    return buf;
}
std::string show(bool v) { return v ? "true" : "false"; }
std::string show(std::string_view v) { return "'" + std::string(v) + "'"; }

// Floats are compared by their bits, so 0.0 and -0.0 differ and a NaN has to keep its sign and
// payload. loose_nan is for results where the NaN came out of arithmetic or was read back from
// text, and its bits are not settled.
bool same_float(double a, double b, bool loose_nan) {
    if (loose_nan && std::isnan(a) && std::isnan(b)) return true;
    return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
}

// got holds n rows of type type, want(k) says what row k holds. Null rows
// must hold the placeholder of their type (the values arrays handed to
// Python show it), and the mask's null count must match its bits.
template <class T>
const auto& storage_of(const velmor::ColumnData& data) {
    // Maps the cell type of a check to the alternative that stores it. std::get throws if the
    // column holds another one, so callers compare the dtype first.
    if constexpr (std::is_same_v<T, bool>) {
        return std::get<velmor::BoolData>(data);
    } else if constexpr (std::is_same_v<T, std::string_view>) {
        return std::get<velmor::TextData>(data);
    } else {
        return std::get<velmor::ValueBuffer<T>>(data);
    }
}

template <class T>
bool same_cell(const T& got, const T& want, bool loose_nan) {
    if constexpr (std::is_same_v<T, double>) {
        return same_float(got, want, loose_nan);
    } else {
        return got == want;
    }
}

// got holds n rows of type type, want(k) says what row k holds. Null rows
// must hold the placeholder of their type (the values arrays handed to
// Python show it), and the mask's null count must match its bits.
template <class T, class F>
void expect_column(const Column& got, DType type, std::uint64_t n, F&& want, const std::string& where,
                   bool loose_nan = false) {
    const std::string at = where + ", column " + got.name();
    // Type and length are settled before any cell is read: storage_of relies on the type, and the
    // loop reads n rows without further bounds checks.
    check(got.dtype() == type, at + ": type " + std::string(velmor::dtype_name(got.dtype())) + ", expected " +
                                   std::string(velmor::dtype_name(type)));
    check(got.size() == n, at + ": " + std::to_string(got.size()) + " rows, expected " + std::to_string(n));
    got.assert_type_consistency();
    const velmor::NullMask& mask = got.null_mask();
    const auto& values = storage_of<T>(got.data());
    std::uint64_t nulls = 0;
    for (std::uint64_t k = 0; k < n; ++k) {
        // want is called exactly once per row, in ascending order, and its result is used up
        // before the next call. The callers build on this: their cursors expect rows in order, and
        // their text buffers are overwritten by each call.
        const Want<T> w = want(k);
        const bool null = mask[k];
        // The message is put together only after a mismatch. Handing it to check() would build
        // several strings for each cell, including all the matching ones.
        if (null != w.null) {
            fail(at + " row " + std::to_string(k) + ": " + (null ? "null" : "a value") + ", expected " +
                 (w.null ? "null" : show(w.value)));
        }
        nulls += null ? 1 : 0;
        const T v = values[k];
        // Under a null the storage has to hold 0, 0.0, false or an empty text. Because floats are
        // compared by bits, even a -0.0 left there is reported, and so is junk from a reused
        // block.
        const T e = null ? T{} : w.value;
        if (!same_cell(v, e, loose_nan && !null))
            fail(at + " row " + std::to_string(k) + ": " + show(v) + ", expected " + show(e));
    }
    // The count kept by the mask is held against the nulls seen bit by bit above, so a result with
    // the right bits and a stale count is caught.
    check(mask.null_count() == nulls, at + ": the mask counts " + std::to_string(mask.null_count()) + " nulls, holds " +
                                          std::to_string(nulls));
}

void expect_all_null(const Column& got, std::uint64_t n, const std::string& where) {
    const std::string at = where + ", column " + got.name();
    check(got.dtype() == DType::NULL_TYPE, at + ": not of no type");
    // A column of no type has no values to compare, so the checks are the stored null count and
    // then the bits one by one.
    check(got.size() == n && got.null_mask().null_count() == n, at + ": not " + std::to_string(n) + " null rows");
    got.assert_type_consistency();
    for (std::uint64_t k = 0; k < n; ++k)
        if (!got.null_mask()[k]) fail(at + " row " + std::to_string(k) + ": not null");
}

// Column j of the model, in the rows of v.
void expect_model_column(const Column& got, const View& v, std::size_t j, const std::string& where) {
    check(got.name() == name_of(v, j), where + ": column " + got.name() + " where " + name_of(v, j) + " belongs");
    const std::uint64_t n = v.size();
    char buf[kTextRoom];
    // The cursor and buf are shared by all rows of the column. That works because expect_column
    // asks for the rows in order and compares each text before it requests the next.
    Cursor cur(v, j);
    switch (type_of(v, j)) {
        case DType::INT64:
            return expect_column<std::int64_t>(got, DType::INT64, n, [&](std::uint64_t k) {
                const Cell c = cur.at(k);
                return c.null ? Want<std::int64_t>{} : value(int_of(c));
            }, where);
        case DType::FLOAT64:
            return expect_column<double>(got, DType::FLOAT64, n, [&](std::uint64_t k) {
                const Cell c = cur.at(k);
                return c.null ? Want<double>{} : value(float_of(c));
            }, where);
        case DType::BOOL:
            return expect_column<bool>(got, DType::BOOL, n, [&](std::uint64_t k) {
                const Cell c = cur.at(k);
                return c.null ? Want<bool>{} : value(bool_of(c));
            }, where);
        case DType::STRING:
            return expect_column<std::string_view>(got, DType::STRING, n, [&](std::uint64_t k) {
                const Cell c = cur.at(k);
                return c.null ? Want<std::string_view>{} : value(text_of(c, buf));
            }, where);
        default: return expect_all_null(got, n, where);
    }
}

void expect_shape(const Frame& f, std::size_t cols, std::uint64_t rows, const std::string& where) {
    check(f.num_cols() == cols, where + ": " + std::to_string(f.num_cols()) + " columns, expected " + std::to_string(cols));
    check(f.num_rows() == rows, where + ": " + std::to_string(f.num_rows()) + " rows, expected " + std::to_string(rows));
}

// The frame is the model in the rows of v.
void expect_model_frame(const Frame& f, const View& v, const std::string& where) {
    // The shape is checked first, so that column(j) below is only asked for columns that exist.
    expect_shape(f, width(v), v.size(), where);
    for (std::size_t j = 0; j < width(v); ++j) expect_model_column(f.column(j), v, j, where);
}

// memcmp must not be given null pointers even for zero bytes, and an empty buffer may have nothing
// to point to.
bool same_bytes(const void* a, const void* b, std::size_t n) { return n == 0 || std::memcmp(a, b, n) == 0; }

// Two results of the same call hold the same bytes, placeholders included.
void expect_same_frames(const Frame& a, const Frame& b, const std::string& where) {
    // Stricter than the comparison with the model: there are no loose NaNs, and bytes under nulls
    // count. An operation that leaves part of a block unwritten can pass the first run on fresh
    // pages and shows up here.
    check(a.num_cols() == b.num_cols() && a.num_rows() == b.num_rows(), where + ": shapes differ");
    for (std::uint64_t j = 0; j < a.num_cols(); ++j) {
        const Column& x = a.column(j);
        const Column& y = b.column(j);
        const std::string at = where + ", column " + x.name();
        // The types must agree before the visit below, which takes the storage of the other column
        // by the alternative found in this one.
        check(x.name() == y.name() && x.dtype() == y.dtype() && x.size() == y.size(), at + ": columns differ");
        const velmor::NullMask& mx = x.null_mask();
        const velmor::NullMask& my = y.null_mask();
        check(mx.null_count() == my.null_count(), at + ": null counts differ");
        const std::uint64_t n = x.size();
        // Compares 64 rows at a time and whole words, so the unused bits behind the last row have
        // to agree as well. A difference in word 2 is reported as rows from 128.
        for (std::uint64_t w = 0; w < velmor::NullMask::words_for(n); ++w)
            if (mx.word(w) != my.word(w)) fail(at + " rows from " + std::to_string(64 * w) + ": nulls differ");
        const velmor::ColumnData& dx = x.data();
        const velmor::ColumnData& dy = y.data();
        bool same = true;
        std::visit(
            [&](const auto& vx) {
                using V = std::decay_t<decltype(vx)>;
                if constexpr (std::is_same_v<V, velmor::TextData>) {
                    const auto& vy = std::get<V>(dy);
                    // Texts are compared by content, so the two columns may keep their bytes in
                    // different places.
                    for (std::uint64_t k = 0; k < n && same; ++k) same = vx[k] == vy[k];
                } else if constexpr (std::is_same_v<V, velmor::BoolData>) {
                    // Booleans are packed into 64-bit words, hence eight bytes per word rather
                    // than one per row.
                    same = same_bytes(vx.words(), std::get<V>(dy).words(), velmor::BoolData::words_for(n) * 8);
                } else if constexpr (!std::is_same_v<V, std::monostate>) {
                    // What remains are buffers of int64 or double, eight bytes per row in either
                    // case. A column of no type is left out by the condition, as it stores
                    // nothing.
                    same = same_bytes(vx.data(), std::get<V>(dy).data(), n * 8);
                }
            },
            dx);
        check(same, at + ": values differ");
    }
}

// ---------------------------------------------------------------------------
// Running an operation twice.

template <class R>
struct Attempt {
    // Either value is set and error is empty, or the call threw and error holds the message.
    std::optional<R> value;
    std::string error;
};

template <class R, class Op>
Attempt<R> attempt(Op& op) {
    Attempt<R> out;
    try {
        // The result is stored only after op has returned, so a throw leaves value empty.
        // Exceptions outside the two families caught below, std::bad_alloc for one, are not caught
        // and end the fuzz run.
        out.value.emplace(op());
    } catch (const std::logic_error& e) {
        out.error = e.what();
    } catch (const std::runtime_error& e) {
        out.error = e.what();
    }
    return out;
}

void expect_outcome(const std::string& error, const std::string& expected, const std::string& where) {
    // An empty expectation means that the call has to succeed.
    if (expected.empty()) {
        check(error.empty(), where + " failed: " + error);
    } else {
        check(!error.empty(), where + " did not fail; expected \"" + expected + "\"");
        // Only the beginning has to match, so an expectation may stop where the rest of the
        // message is of no interest, as the ones for clashing column names do. An error shorter
        // than the expectation does not match.
        check(error.compare(0, expected.size(), expected) == 0,
              where + " failed with \"" + error + "\", expected \"" + expected + "\"");
    }
}

struct Latest {
    // The frame and the view that says which input rows it holds belong together and are replaced
    // together; a step working on one is checked against the other.
    Frame frame;
    View view;
};

struct Context {
    std::uint8_t junk = 0xA5;
    // Bit 0 reverses the order in which the junk blocks are freed, and the value as a whole
    // stretches their sizes.
    std::uint8_t twist = 0;
    std::optional<Frame> pending;  // the last step's result, kept for one more step
    std::optional<Latest> latest;  // the last row selection
};

// Picked with the top four bits of option byte 0, so the table has to keep sixteen entries.
const std::uint8_t kJunk[] = {0xA5, 0xFF, 0x01, 0x80, 0x7F, 0x20, 0xCC, 0x5A,
                              0xFE, 0x30, 0x2D, 0x0A, 0xB7, 0x41, 0xE9, 0x9C};

// Blocks around the sizes of the input's buffers, filled with junk and freed:
// the pool hands them to the next requests of about their size.
void dirty_pool(const Context& ctx, const Frame& in) {
    // Eight bytes per row is the size of an integer or float column's values; the loop below adds
    // the size of each text column's bytes.
    std::vector<std::size_t> bases = {static_cast<std::size_t>(in.num_rows()) * 8};
    for (const Column& c : in.columns()) {
        if (c.dtype() == DType::STRING) bases.push_back(std::get<velmor::TextData>(c.data()).byte_size() + 1);
    }
    std::vector<std::pair<void*, std::size_t>> blocks;
    for (std::size_t base : bases) {
        // Small inputs get no junk blocks. A base from half of kMinBytes upwards does, and the
        // max() below lifts its smaller variants to kMinBytes.
        if (base < pool::kMinBytes / 2) continue;
        // Three sizes around each base. With a base of 1,000,000 and twist 128 the stretch adds
        // 250,000, which gives blocks of about 950,000, 1,250,000 and 1,550,000 bytes.
        for (const double f : {0.7, 1.0, 1.3}) {
            // Up to half as large again, so the pool (which hands out blocks within a
            // factor of two) can give every one of them to a request.
            const std::size_t bytes = std::max(pool::kMinBytes, static_cast<std::size_t>(static_cast<double>(base) * f) +
                                                                     base * ctx.twist / 512);
            // All blocks are taken before the first one is freed. Freeing inside this loop could
            // hand the same block out again, and the pool would end up with fewer dirty blocks
            // than intended.
            void* p = pool::allocate(bytes);
            std::memset(p, ctx.junk, bytes);
            blocks.emplace_back(p, bytes);
        }
    }
    if (ctx.twist & 1) std::reverse(blocks.begin(), blocks.end());
    // Each block goes back with the size it was requested with, which is why the sizes are stored
    // next to the pointers.
    for (auto [p, bytes] : blocks) pool::deallocate(p, bytes);
}

// The operation into fresh pages, then into dirty kept blocks.
template <class R, class Op>
std::pair<Attempt<R>, Attempt<R>> twice(Context& ctx, const Frame& in, Op op) {
    // Empties the pool of kept blocks, so that the first run cannot pick up dirty ones. What is
    // still alive, such as the pending result of an earlier step, is not affected.
    pool::release_all();
    Attempt<R> a = attempt<R>(op);
    // The earlier result is released here, between the runs, so its blocks join the junk that the
    // second run may receive. The result of the first run stays alive meanwhile, so the second
    // cannot be given its blocks.
    ctx.pending.reset();
    dirty_pool(ctx, in);
    Attempt<R> b = attempt<R>(op);
    // Besides comparing the messages, this lets callers read *b.value after testing only a.value:
    // if both errors are empty, both runs have returned a result.
    check(a.error == b.error, "the same call failed with \"" + a.error + "\" and with \"" + b.error + "\"");
    return {std::move(a), std::move(b)};
}

// ---------------------------------------------------------------------------
// Arguments.

struct Names {
    std::vector<std::string> names;
    // Runs parallel to names, except that a missing name has no entry. As that name is added last,
    // index i means the same column in both lists.
    std::vector<std::size_t> positions;  // of the names found
    bool missing = false;
};

// Columns by the bits of a; b bit 6 adds a missing name, bit 5 repeats the first.
Names names_arg(const View& v, std::uint8_t a, std::uint8_t b, bool reversed = false) {
    // With a = 5 the columns 0 and 2 are named. Setting bit 5 of b makes the list 0, 2, 0; with
    // reversed it becomes 2, 0, 2, because the repeat is added after the turn.
    Names out;
    for (std::size_t j = 0; j < width(v); ++j) {
        if ((a >> j) & 1U) {
            out.names.push_back(name_of(v, j));
            out.positions.push_back(j);
        }
    }
    if (reversed) {
        std::reverse(out.names.begin(), out.names.end());
        std::reverse(out.positions.begin(), out.positions.end());
    }
    if ((b & 0x20) && !out.names.empty()) {
        out.names.push_back(out.names.front());
        out.positions.push_back(out.positions.front());
    }
    // The missing name goes last, so errors about the columns named before it are due first where
    // an operation goes through the names in order.
    if (b & 0x40) {
        out.names.emplace_back(kMissing);
        out.missing = true;
    }
    return out;
}

struct SubsetArg {
    // Left unset when every column is meant, which is a different argument from an empty list.
    velmor::Subset subset;
    // Holds one flag per column of the frame, so a name given twice selects its column once.
    std::vector<bool> selected;  // by position
    bool missing = false;
    bool empty = false;
};

SubsetArg subset_arg(const View& v, std::uint8_t a, std::uint8_t b) {
    SubsetArg s;
    s.selected.assign(width(v), (a & 0x80) != 0);
    // With bit 7 the subset stays unset and all columns count as selected. b is not looked at, so
    // no missing or repeated name can arise.
    if (a & 0x80) return s;
    const Names n = names_arg(v, a, b);
    for (std::size_t p : n.positions) s.selected[p] = true;
    s.missing = n.missing;
    s.empty = n.names.empty();
    s.subset = n.names;
    return s;
}

std::string not_found() { return std::string("Column not found: ") + kMissing; }

// ---------------------------------------------------------------------------
// The steps. Each returns the result that may live on, and the view of a row
// selection.

struct StepResult {
    // Both members are empty after an expected error, after a skipped step and after steps that
    // only check. A frame with a selection becomes the latest selection; a frame alone may become
    // the pending result.
    std::optional<Frame> frame;
    std::optional<View> selection;
};

std::string where_of(const char* op, std::size_t step) { return "step " + std::to_string(step) + " " + op; }

template <class Rows, class Op>
StepResult row_selection(Context& ctx, const Frame& in, const View& v, const std::string& expected_error,
                         const Rows* kept, const std::string& where, Op op) {
    // kept lists the rows of v that the result must hold, in order. It is only read after a
    // success, so it may stay empty when an error is expected.
    auto [a, b] = twice<Frame>(ctx, in, op);
    expect_outcome(a.error, expected_error, where);
    if (!a.value) return {};
    // The view is derived from the model alone, not from the result, so the comparison that
    // follows is independent of the operation.
    View out = v.pick(*kept);
    expect_model_frame(*a.value, out, where);
    expect_same_frames(*a.value, *b.value, where + " (reused blocks)");
    // The frame from the second run is the one that lives on, so later steps work on data built in
    // reused blocks. The first run's frame is freed on return.
    return StepResult{std::move(b.value), std::move(out)};
}

StepResult step_drop_nulls(Context& ctx, const Frame& in, const View& v, std::uint8_t a, std::uint8_t b,
                           const std::string& where) {
    // b carries only the two name bits here, the repeat and the missing name.
    const SubsetArg s = subset_arg(v, a, b);
    std::string expected;
    // An empty list is reported before anything else. A list holding just the missing name is not
    // empty and falls to the other error.
    if (s.empty) expected = "drop_nulls subset cannot be empty";
    else if (s.missing) expected = not_found();
    std::vector<std::uint32_t> kept;
    if (expected.empty()) {
        std::vector<Cursor> cursors;
        for (std::size_t j = 0; j < width(v); ++j)
            if (s.selected[j]) cursors.emplace_back(v, j);
        for (std::uint64_t k = 0; k < v.size(); ++k) {
            bool any = false;
            // A row goes as soon as one selected column is null, and the search stops there.
            // Cursors may skip rows without harm, since each looks its run up again when needed.
            for (std::size_t i = 0; i < cursors.size() && !any; ++i) any = cursors[i].at(k).null;
            if (!any) kept.push_back(static_cast<std::uint32_t>(k));
        }
    }
    return row_selection(ctx, in, v, expected, &kept, where, [&] { return velmor::drop_nulls(in, s.subset); });
}

StepResult step_drop_duplicates(Context& ctx, const Frame& in, const View& v, std::uint8_t a, std::uint8_t b,
                                const std::string& where) {
    static const char* const keeps[] = {"first", "last", "none", "Last"};
    // The fourth word differs from a valid one only in its capital and has to be refused. The low
    // two bits of b choose it, while bits 5 and 6 of the same byte shape the subset.
    const std::string keep = keeps[b & 3];
    const SubsetArg s = subset_arg(v, a, b);
    std::string expected;
    // The order of these tests is the order in which the errors are expected: empty subset,
    // unknown column, bad keep word.
    if (s.subset && s.subset->empty()) expected = "drop_duplicates subset cannot be empty";
    else if (s.missing) expected = not_found();
    else if (keep == "Last") expected = "keep must be 'first', 'last', or 'none'";
    std::vector<std::uint32_t> kept;
    if (expected.empty()) {
        std::vector<std::size_t> cols;
        for (std::size_t j = 0; j < width(v); ++j)
            if (s.selected[j]) cols.push_back(j);
        // Nulls take part in the grouping, so rows that are null in all chosen columns are
        // duplicates of one another.
        const Groups g = group_rows(v, cols, false);
        const int policy = keep == "first" ? 0 : keep == "last" ? 1 : 2;
        for (std::uint64_t k = 0; k < v.size(); ++k) {
            const std::uint32_t id = g.of[k];
            // For rows holding A, B, A, "first" keeps 0 and 1, "last" keeps 1 and 2, and "none"
            // keeps only 1, the row whose group has one member. Rows are visited in order, so the
            // kept ones stay in their original order.
            const bool keeps_row = policy == 0 ? g.first[id] == k : policy == 1 ? g.last[id] == k : g.count[id] == 1;
            if (keeps_row) kept.push_back(static_cast<std::uint32_t>(k));
        }
    }
    return row_selection(ctx, in, v, expected, &kept, where,
                         [&] { return velmor::drop_duplicates(in, s.subset, keep); });
}

StepResult step_select_rows(Context& ctx, const Frame& in, const View& v, std::uint8_t a, std::uint8_t b,
                            const std::string& where) {
    const std::uint64_t n = v.size();
    // a spreads the start over 0 to n. At a = 255 it is n, which selects nothing and is still
    // valid; with bit 7 of b it becomes n + 1, which must fail.
    const std::uint64_t start = (a == 255 && (b & 0x80)) ? n + 1 : n * a / 255;
    // The count runs in 64ths of n to almost twice n, so it often reaches past the end, and 127
    // asks for the largest count there is. With n = 1000, a = 51 and b = 32, the start is 200 and
    // the count 500, giving rows 200 to 699.
    const std::uint64_t count = (b & 0x7F) == 0x7F ? std::numeric_limits<std::uint64_t>::max() : n * (b & 0x7F) / 64;
    std::vector<std::uint32_t> kept;
    std::string expected;
    if (start > n) {
        expected = "Row start index out of range";
    } else {
        // Written as a difference because start + count would wrap around with the largest count.
        for (std::uint64_t k = start; k < n && k - start < count; ++k) kept.push_back(static_cast<std::uint32_t>(k));
    }
    return row_selection(ctx, in, v, expected, &kept, where, [&] { return in.select_rows(start, count); });
}

StepResult step_take_rows(Context& ctx, const Frame& in, const View& v, std::uint8_t a, std::uint8_t b,
                          const std::string& where) {
    const std::uint64_t n = v.size();
    // m is at most n, so the backwards case below never goes under row 0. With n = 0 it is 0, and
    // the remainders by n are never computed.
    const std::uint64_t m = n * a / 255;
    std::vector<std::uint64_t> rows;
    rows.reserve(m);
    std::uint64_t x = b;
    for (std::uint64_t k = 0; k < m; ++k) {
        switch (b & 3) {
            // Walks with a stride of 1 + (b >> 2) and wraps at the end. For b = 8 and n = 10 the
            // stride is 3 and the rows are 0, 3, 6, 9, 2 and so on, so rows come out of order and
            // may repeat.
            case 0: rows.push_back(k * (1 + (b >> 2)) % n); break;
            case 1: rows.push_back(n - 1 - k); break;
            // Takes each row twice in a row: 0, 0, 1, 1.
            case 2: rows.push_back(k / 2); break;
            default:
                x = x * 6364136223846793005ULL + 1442695040888963407ULL;
                // A pseudo-random order that depends only on b, so the same input always replays
                // the same rows. The upper bits are used because the low bits of such a generator
                // repeat after short periods.
                rows.push_back((x >> 33) % n);
                break;
        }
    }
    return row_selection(ctx, in, v, "", &rows, where, [&] { return velmor::take_rows(in, rows); });
}

StepResult step_keep_rows(Context& ctx, const Frame& in, const View& v, std::uint8_t a, std::uint8_t b,
                          const std::string& where) {
    const std::uint64_t n = v.size();
    // One bit per row, rounded up to whole words: 70 rows need two. Bits behind the last row stay
    // 0.
    std::vector<std::uint64_t> bits((n + 63) / 64, 0);
    std::vector<std::uint32_t> kept;
    for (std::uint64_t k = 0; k < n; ++k) {
        bool keep;
        switch (b & 3) {
            // Alternating blocks of a power of two rows. With (b >> 2) & 15 equal to 3 the blocks
            // are eight rows long; an even a keeps rows 0 to 7, an odd one rows 8 to 15. Long
            // blocks cover whole mask words, short ones split them.
            case 0: keep = ((k >> ((b >> 2) & 15)) & 1) == (a & 1); break;
            // Drops one row in a + 1: a = 9 removes rows 0, 10, 20. With a = 0 every row is a
            // multiple of 1, and nothing is kept.
            case 1: keep = k % (a + 1u) != 0; break;
            // Scatters the kept rows, about a in 256 of them; a = 0 keeps none.
            case 2: keep = (mix(k ^ b) & 255) < a; break;
            default: keep = a >= 128; break;
        }
        if (keep) {
            bits[k / 64] |= std::uint64_t{1} << (k % 64);
            kept.push_back(static_cast<std::uint32_t>(k));
        }
    }
    return row_selection(ctx, in, v, "", &kept, where, [&] { return velmor::keep_rows(in, bits); });
}

// The fill values, and what each column type takes of them.
struct FillCase {
    // fill_for and step_fill_nulls go by the index of the alternative: 0 is no value, 1 text, 2
    // integer, 3 float, and what is left is boolean.
    CellValue value;
    const char* label;
};

// Chosen with a remainder by the number of entries, so entries can be added freely; doing so
// changes which fill an existing input picks.
const FillCase kFills[] = {
    {std::int64_t{5}, "5"},
    {std::int64_t{0}, "0"},
    {std::numeric_limits<std::int64_t>::min(), "int64 min"},
    {std::int64_t{-1}, "-1"},
    {2.5, "2.5"},
    {-0.0, "-0.0"},
    {std::nan(""), "nan"},
    {3.0, "3.0"},
    {INFINITY, "inf"},
    {1e300, "1e300"},
    {-9223372036854775808.0, "-2^63"},
    {true, "true"},
    {false, "false"},
    {std::string("x"), "'x'"},
    {std::string("12"), "'12'"},
    {std::string(" 7 "), "' 7 '"},
    {std::string("TRUE"), "'TRUE'"},
    {std::string("0"), "'0'"},
    {std::string("-inf"), "'-inf'"},
    {std::string(""), "''"},
    {std::string("1.5"), "'1.5'"},
    {std::string(" -3"), "' -3'"},
    {std::monostate{}, "none"},
};

// These texts are compared with the beginning of the real message by expect_outcome, so they have
// to match it letter by letter.
constexpr const char* kIncompatible = "Fill value is incompatible with target column type";
constexpr const char* kNonFiniteFloat = "Non-finite numeric fill values are not permitted for float columns.";
constexpr const char* kLossyInt = "Lossy or non-finite numeric fill values are not permitted for integer columns.";

// The fill as a column of type t takes it, or the error.
struct Filled {
    // If this is empty, only the member for the column's type is meaningful; the others keep their
    // defaults.
    std::string error;
    std::int64_t i = 0;
    double d = 0;
    bool b = false;
    std::string s;
};

// value must not be the empty alternative: the last branch of each switch reads a boolean, and
// std::get would throw. step_fill_nulls skips columns altogether when there is nothing to fill
// with.
Filled fill_for(DType t, const CellValue& value) {
    Filled f;
    switch (t) {
        case DType::STRING:
            switch (value.index()) {
                case 1: f.s = std::get<std::string>(value); break;
                case 2: f.s = int_text(std::get<std::int64_t>(value)); break;
                case 3: f.s = fixed_text(std::get<double>(value)); break;
                default: f.s = std::get<bool>(value) ? "true" : "false"; break;
            }
            break;
        case DType::INT64:
            switch (value.index()) {
                case 1:
                    // " -3" converts to -3, while " 7 " and "1.5" do not and count as
                    // incompatible.
                    if (!model_int(std::get<std::string>(value), f.i)) f.error = kIncompatible;
                    break;
                case 2: f.i = std::get<std::int64_t>(value); break;
                case 3:
                    // 3.0 fills with 3 and -2^63 fits exactly. 2.5, 1e300 and the non-finite
                    // values are refused as lossy.
                    if (!exact_int(std::get<double>(value), f.i)) f.error = kLossyInt;
                    break;
                default: f.i = std::get<bool>(value) ? 1 : 0; break;
            }
            break;
        case DType::FLOAT64:
            switch (value.index()) {
                case 1:
                    // Text that parses but is not finite, such as "-inf", gets the non-finite
                    // error; text that does not parse at all gets the incompatible one.
                    if (!model_float(std::get<std::string>(value), f.d)) f.error = kIncompatible;
                    else if (!std::isfinite(f.d)) f.error = kNonFiniteFloat;
                    break;
                case 2: f.d = static_cast<double>(std::get<std::int64_t>(value)); break;
                case 3:
                    f.d = std::get<double>(value);
                    if (!std::isfinite(f.d)) f.error = kNonFiniteFloat;
                    break;
                default: f.d = std::get<bool>(value) ? 1.0 : 0.0; break;
            }
            break;
        case DType::BOOL:
            switch (value.index()) {
                case 1:
                    if (!model_bool(std::get<std::string>(value), f.b)) f.error = kIncompatible;
                    break;
                case 2: f.b = std::get<std::int64_t>(value) != 0; break;
                // NaN differs from 0.0, so it fills with true; -0.0 equals 0.0 and fills with
                // false.
                case 3: f.b = std::get<double>(value) != 0.0; break;
                default: f.b = std::get<bool>(value); break;
            }
            break;
        // A column of no type takes no fill value whatever.
        default: f.error = kIncompatible; break;
    }
    return f;
}

// Checks the result of an operation that may change some columns: changed(j)
// checks column j if it is one, else says no; the others are the model's.
template <class Changed>
void expect_columns(const Frame& f, const View& v, std::size_t extra, const std::string& where, Changed changed) {
    // extra is the number of columns the operation appends. Only their count is checked here; the
    // caller checks what they hold.
    expect_shape(f, width(v) + extra, v.size(), where);
    for (std::size_t j = 0; j < width(v); ++j) {
        // changed(j) does the checking itself and returns true, or returns false to have the
        // column compared with the model. It is called once per column, in order.
        if (!changed(j)) expect_model_column(f.column(j), v, j, where);
    }
}

template <class Check>
StepResult checked(Context& ctx, const Frame& in, const std::string& expected_error, const std::string& where,
                   const std::function<Frame()>& op, Check check_result) {
    // The frame counterpart of row_selection for operations that keep the rows. check_result runs
    // only when the call succeeded, so it may rely on conditions that an expected error would have
    // excluded.
    auto [a, b] = twice<Frame>(ctx, in, op);
    expect_outcome(a.error, expected_error, where);
    if (!a.value) return {};
    check_result(*a.value);
    expect_same_frames(*a.value, *b.value, where + " (reused blocks)");
    // The first run's frame is handed on. It was just found equal to the second one, which is
    // freed on return.
    return StepResult{std::move(a.value), std::nullopt};
}

StepResult step_fill_nulls(Context& ctx, const Frame& in, const View& v, std::uint8_t a, std::uint8_t b,
                           const std::string& where) {
    const FillCase& fill = kFills[b % (sizeof kFills / sizeof kFills[0])];
    const SubsetArg s = subset_arg(v, a, b);
    // Without a value to fill in, no column may change and no type can be incompatible; only a
    // missing name is still an error.
    const bool fills = fill.value.index() != 0;
    std::string expected;
    if (s.missing) expected = not_found();
    std::vector<Filled> per(width(v));
    // Stops at the first column that refuses the fill, so with several such columns the leftmost
    // one determines the message. An empty subset selects nothing and is no error here.
    for (std::size_t j = 0; j < width(v) && expected.empty(); ++j) {
        if (!s.selected[j] || !fills) continue;
        per[j] = fill_for(type_of(v, j), fill.value);
        expected = per[j].error;
    }
    const std::string at = where + " with " + fill.label;
    return checked(ctx, in, expected, at, [&] { return velmor::fill_nulls(in, fill.value, s.subset); }, [&](const Frame& f) {
        const std::uint64_t n = v.size();
        char buf[kTextRoom];
        expect_columns(f, v, 0, at, [&](std::size_t j) {
            if (!s.selected[j] || !fills) return false;
            const Filled& x = per[j];
            const Column& c = f.column(j);
            Cursor cur(v, j);
            switch (type_of(v, j)) {
                case DType::INT64:
                    expect_column<std::int64_t>(c, DType::INT64, n, [&](std::uint64_t k) {
                        const Cell cl = cur.at(k);
                        // The result is a value for all rows, so a null left over in a filled
                        // column fails the check.
                        return value(cl.null ? x.i : int_of(cl));
                    }, at);
                    break;
                case DType::FLOAT64:
                    expect_column<double>(c, DType::FLOAT64, n, [&](std::uint64_t k) {
                        const Cell cl = cur.at(k);
                        return value(cl.null ? x.d : float_of(cl));
                    }, at);
                    break;
                case DType::BOOL:
                    expect_column<bool>(c, DType::BOOL, n, [&](std::uint64_t k) {
                        const Cell cl = cur.at(k);
                        return value(cl.null ? x.b : bool_of(cl));
                    }, at);
                    break;
                // Only text columns get here: fill_for gives a column of no type an error, and
                // these checks run after a success only.
                default:
                    expect_column<std::string_view>(c, DType::STRING, n, [&](std::uint64_t k) {
                        const Cell cl = cur.at(k);
                        return value(cl.null ? std::string_view(x.s) : text_of(cl, buf));
                    }, at);
                    break;
            }
            return true;
        });
    });
}

// step_cast draws a number from 0 to 4 for each column; 4 has no entry here and leaves the column
// out of the mapping.
const char* const kTargets[] = {"string", "int64", "float64", "bool"};

// Anything unknown falls to BOOL, so names have to be valid. step_cast deals with its deliberately
// wrong "Int64" before it calls this.
DType target_type(const std::string& name) {
    if (name == "string") return DType::STRING;
    if (name == "int64") return DType::INT64;
    if (name == "float64") return DType::FLOAT64;
    return DType::BOOL;
}

// A cell cast to target, if it converts.
struct Cast {
    bool ok = false;
    std::int64_t i = 0;
    double d = 0;
    bool b = false;
    std::string s;
};

// Says what a single non-null cell becomes. Text is the one target that all types reach, so it is
// handled first and ok stays true for it.
Cast cast_cell(DType from, DType to, const Cell& c) {
    Cast out;
    char buf[kTextRoom];
    out.ok = true;
    if (to == DType::STRING) {
        out.s = cell_text(from, c);
        return out;
    }
    switch (from) {
        case DType::STRING: {
            const std::string_view t = text_of(c, buf);
            // Texts such as "nan" and "inf" parse as floats but do not count as converted, because
            // the result has to be finite.
            if (to == DType::INT64) out.ok = model_int(t, out.i);
            else if (to == DType::FLOAT64) out.ok = model_float(t, out.d) && std::isfinite(out.d);
            else out.ok = model_bool(t, out.b);
            return out;
        }
        case DType::INT64: {
            const std::int64_t v = int_of(c);
            // Only the integers 0 and 1 become booleans. The comma expression stores the boolean
            // and then yields true, so ok depends on the comparison in front of it.
            if (to == DType::INT64) out.i = v;
            else if (to == DType::FLOAT64) out.d = static_cast<double>(v);
            else out.ok = (v == 0 || v == 1) && ((out.b = v == 1), true);
            return out;
        }
        case DType::FLOAT64:
            out.d = float_of(c);
            // Floats convert to no other number type here, and a NaN or infinity fails even when
            // the target is FLOAT64 already. Booleans below convert to themselves or to text only.
            out.ok = to == DType::FLOAT64 && std::isfinite(out.d);
            return out;
        default:
            out.b = bool_of(c);
            out.ok = to == DType::BOOL;
            return out;
    }
}

StepResult step_cast(Context& ctx, const Frame& in, const View& v, std::uint8_t a, std::uint8_t b,
                     const std::string& where) {
    velmor::CastMapping mapping;
    std::vector<int> target(width(v), -1);
    for (std::size_t j = 0; j < width(v); ++j) {
        // Mixes both bytes with the position so that neighbouring columns get different targets.
        // With a = 0 and b = 6, column 0 gives 6 % 5 = 1, int64; column 1 gives 3 + 1 = 4, not
        // mapped; column 2 gives 1 + 2 = 3, bool.
        const unsigned t = ((b >> (j % 4)) + static_cast<unsigned>(j) + (a >> 2)) % 5;
        if (t < 4) {
            target[j] = static_cast<int>(t);
            mapping[name_of(v, j)] = kTargets[t];
        }
    }
    if (a & 0x80) mapping[name_of(v, 0)] = "Int64";
    // A mapped name that no column has is expected to be ignored: the loop below looks up the
    // frame's columns in the mapping, not the other way round.
    if (a & 0x40) mapping[kMissing] = "int64";
    // The low two bits of a give the policy; 3 folds onto 1, so that only 0, 1 and 2 are passed.
    auto errors = static_cast<velmor::CastErrors>((a & 3) == 3 ? 1 : a & 3);

    // The failures of every mapped column, in column order, and what a RAISE hits first.
    const std::uint64_t n = v.size();
    std::string expected;
    std::vector<velmor::CastFailure> failures;
    std::uint64_t failing = 0;
    for (std::size_t j = 0; j < width(v) && expected.empty(); ++j) {
        const auto it = mapping.find(name_of(v, j));
        if (it == mapping.end()) continue;
        // An unknown target is an error even for a column of no type, so this test comes before
        // the one for NULL_TYPE.
        if (it->second == "Int64") {
            expected = "Unknown target dtype for column '" + name_of(v, j) + "': Int64";
            break;
        }
        const DType from = type_of(v, j);
        if (from == DType::NULL_TYPE) continue;
        const DType to = target_type(it->second);
        if (to == DType::STRING) continue;  // every cell has a text form
        Cursor cur(v, j);
        for (std::uint64_t k = 0; k < n; ++k) {
            const Cell c = cur.at(k);
            if (c.null || cast_cell(from, to, c).ok) continue;
            ++failing;
            if (errors == velmor::CastErrors::RAISE) {
                // Columns are searched from left to right and each from its first row, so this
                // names the first bad cell in that order. The outer loop ends once expected is
                // set.
                expected = "Cannot cast column '" + name_of(v, j) + "' value '" + cell_text(from, c) + "' at row " +
                           std::to_string(k) + " to " + it->second;
                break;
            }
            // Keeps at most 20001 entries, enough to tell that the limit was passed, while failing
            // goes on counting. The policy is changed below in that case and the list is dropped.
            if (errors == velmor::CastErrors::REPORT && failures.size() <= 20000)
                failures.push_back(velmor::CastFailure{name_of(v, j), k, cell_text(from, c), it->second});
        }
    }
    // Reports of every cell of a large column cost more than they find.
    if (errors == velmor::CastErrors::REPORT && failing > 20000) errors = velmor::CastErrors::COERCE;
    // Names are unique, so (row, column) orders the failures completely.
    std::sort(failures.begin(), failures.end(), [](const velmor::CastFailure& x, const velmor::CastFailure& y) {
        // The failures were collected column by column, but the report is expected row by row.
        // Within a row the column name decides, not the column's position.
        return x.row != y.row ? x.row < y.row : x.column < y.column;
    });
    // Only a report returns failures. This also drops the partial list left when a report was
    // turned into COERCE above.
    if (errors != velmor::CastErrors::REPORT) failures.clear();

    using Result = std::pair<Frame, std::vector<velmor::CastFailure>>;
    auto [ra, rb] = twice<Result>(ctx, in, [&] { return velmor::cast_types(in, mapping, errors); });
    const std::string at = where + " policy " + std::to_string(static_cast<int>(errors));
    expect_outcome(ra.error, expected, at);
    if (!ra.value) return {};
    const Frame& f = ra.value->first;
    // Refers into ra.value, as f does, so both must be used before the frame is moved out at the
    // end.
    const auto& got = ra.value->second;
    check(got.size() == failures.size(), at + ": " + std::to_string(got.size()) + " failures reported, expected " +
                                             std::to_string(failures.size()));
    for (std::size_t i = 0; i < got.size(); ++i) {
        const velmor::CastFailure& x = got[i];
        const velmor::CastFailure& y = failures[i];
        if (!(x.column == y.column && x.row == y.row && x.value == y.value && x.target_dtype == y.target_dtype))
            fail(at + ": failure " + std::to_string(i) + " is " + x.column + " row " + std::to_string(x.row) + " '" +
                  x.value + "', expected " + y.column + " row " + std::to_string(y.row) + " '" + y.value + "'");
    }
    expect_columns(f, v, 0, at, [&](std::size_t j) {
        if (target[j] < 0 || ((a & 0x80) && j == 0)) return false;
        const DType from = type_of(v, j);
        const DType to = target_type(kTargets[target[j]]);
        const Column& c = f.column(j);
        // A column without values takes the target type, with all rows null and the placeholder of
        // the new type beneath them.
        if (from == DType::NULL_TYPE) {
            switch (to) {
                case DType::INT64: expect_column<std::int64_t>(c, to, n, [](std::uint64_t) { return Want<std::int64_t>{}; }, at); break;
                case DType::FLOAT64: expect_column<double>(c, to, n, [](std::uint64_t) { return Want<double>{}; }, at); break;
                case DType::BOOL: expect_column<bool>(c, to, n, [](std::uint64_t) { return Want<bool>{}; }, at); break;
                default: expect_column<std::string_view>(c, to, n, [](std::uint64_t) { return Want<std::string_view>{}; }, at); break;
            }
            return true;
        }
        // Lives outside the lambda because expect_column still reads the text through a view into
        // last.s after the lambda has returned. Each row overwrites it.
        Cast last;
        Cursor cur(v, j);
        auto cast_at = [&](std::uint64_t k) -> const Cast* {
            const Cell cl = cur.at(k);
            if (cl.null) return nullptr;
            last = cast_cell(from, to, cl);
            // A cell that does not convert is expected as a null, just like one that was null
            // before. Under RAISE no such cell can exist here, as the call would have failed.
            return last.ok ? &last : nullptr;
        };
        switch (to) {
            case DType::INT64:
                expect_column<std::int64_t>(c, to, n, [&](std::uint64_t k) {
                    const Cast* x = cast_at(k);
                    return x ? value(x->i) : Want<std::int64_t>{};
                }, at);
                break;
            case DType::FLOAT64:
                expect_column<double>(c, to, n, [&](std::uint64_t k) {
                    const Cast* x = cast_at(k);
                    return x ? value(x->d) : Want<double>{};
                }, at);
                break;
            case DType::BOOL:
                expect_column<bool>(c, to, n, [&](std::uint64_t k) {
                    const Cast* x = cast_at(k);
                    return x ? value(x->b) : Want<bool>{};
                }, at);
                break;
            default:
                expect_column<std::string_view>(c, to, n, [&](std::uint64_t k) {
                    const Cast* x = cast_at(k);
                    return x ? value(std::string_view(x->s)) : Want<std::string_view>{};
                }, at);
                break;
        }
        return true;
    });
    check(rb.value->second.size() == got.size(), at + " (reused blocks): other failures");
    expect_same_frames(f, rb.value->first, at + " (reused blocks)");
    return StepResult{std::move(ra.value->first), std::nullopt};
}

// step_clip picks with remainders by 12, so that number has to follow the length of this table. An
// entry without a value means no bound on that side.
const std::optional<double> kBounds[] = {std::nullopt, 0.0, -1.0, 2.5, 100.0, -1e19, std::nan(""),
                                         INFINITY, 9223372036854775808.0, -9223372036854775808.0, 42.0, -0.0};

StepResult step_clip(Context& ctx, const Frame& in, const View& v, std::uint8_t a, std::uint8_t b,
                     const std::string& where) {
    const std::optional<double> lower = kBounds[b % 12];
    // b = 37 gives 37 % 12 = 1, a lower bound of 0.0, and 37 / 12 = 3, an upper bound of 2.5. On a
    // selected integer column that upper bound is an error, on float columns it is not.
    const std::optional<double> upper = kBounds[(b / 12) % 12];
    // b is spent on the bounds, so the subset is built with 0 in its place and has neither a
    // repeated nor a missing name.
    const SubsetArg s = subset_arg(v, a, 0);
    std::string expected;
    if (s.missing) expected = not_found();
    std::int64_t lo = std::numeric_limits<std::int64_t>::min();
    std::int64_t hi = std::numeric_limits<std::int64_t>::max();
    // The bounds need to be whole numbers only if at least one selected column is of integers. lo
    // and hi keep the limits of int64 where a bound is absent, so that side then changes nothing.
    bool any_int = false;
    for (std::size_t j = 0; j < width(v); ++j) any_int = any_int || (s.selected[j] && type_of(v, j) == DType::INT64);
    if (expected.empty() && any_int) {
        if (lower && !exact_int(*lower, lo)) expected = "lower must be a finite integral value within int64 range.";
        else if (upper && !exact_int(*upper, hi)) expected = "upper must be a finite integral value within int64 range.";
    }
    const std::string at = where + " [" + (lower ? show(*lower) : "-") + ", " + (upper ? show(*upper) : "-") + "]";
    return checked(ctx, in, expected, at, [&] { return velmor::clip_numeric(in, lower, upper, s.subset); }, [&](const Frame& f) {
        const std::uint64_t n = v.size();
        expect_columns(f, v, 0, at, [&](std::size_t j) {
            if (!s.selected[j]) return false;
            Cursor cur(v, j);
            if (type_of(v, j) == DType::INT64) {
                expect_column<std::int64_t>(f.column(j), DType::INT64, n, [&](std::uint64_t k) {
                    const Cell c = cur.at(k);
                    // The lower bound is applied first and the upper one last, so with crossed
                    // bounds the upper one wins: [100, 0] turns all values into 0.
                    return c.null ? Want<std::int64_t>{} : value(std::min(hi, std::max(lo, int_of(c))));
                }, at);
                return true;
            }
            if (type_of(v, j) == DType::FLOAT64) {
                expect_column<double>(f.column(j), DType::FLOAT64, n, [&](std::uint64_t k) {
                    const Cell c = cur.at(k);
                    if (c.null) return Want<double>{};
                    double m = float_of(c);
                    // Comparisons with NaN are false, so a NaN cell stays as it is and a NaN bound
                    // has no effect. 0.0 is not greater than -0.0 either, so a zero keeps its
                    // sign, which the comparison by bits would notice.
                    if (lower && *lower > m) m = *lower;
                    if (upper && *upper < m) m = *upper;
                    return value(m);
                }, at);
                return true;
            }
            // Selected columns that are neither integer nor float must come back unchanged.
            return false;
        });
    });
}

StepResult step_divide(Context& ctx, const Frame& in, const View& v, std::uint8_t a, std::uint8_t b,
                       const std::string& where) {
    static const double fills[] = {0.0, -1.0, std::nan(""), INFINITY};
    const std::size_t w = width(v);
    // The numerator and the denominator may turn out to be the same column. The frame needs at
    // least one column for these remainders.
    const std::size_t num = a % w;
    const std::size_t den = (a / 8) % w;
    const bool den_missing = b & 0x40;
    // An odd b writes the quotient over an existing column, possibly over one of the two operands;
    // otherwise the name is "q".
    const std::string output = (b & 1) ? name_of(v, (b >> 1) % w) : "q";
    const double fill = fills[(b >> 4) & 3];
    std::string expected;
    // A missing denominator is expected to be reported before an unsuitable type of either column.
    if (den_missing) expected = not_found();
    else if (!(type_of(v, num) == DType::INT64 || type_of(v, num) == DType::FLOAT64) ||
             !(type_of(v, den) == DType::INT64 || type_of(v, den) == DType::FLOAT64))
        expected = "safe_divide_columns native path requires INT64 or FLOAT64 columns";
    const std::string den_name = den_missing ? kMissing : name_of(v, den);
    const std::optional<std::size_t> replaced = position_of(v, output);
    auto as_double = [&](std::size_t j, const Cell& c) {
        return type_of(v, j) == DType::INT64 ? static_cast<double>(int_of(c)) : float_of(c);
    };
    return checked(ctx, in, expected, where, [&] { return velmor::safe_divide_columns(in, name_of(v, num), den_name, output, fill); },
                   [&](const Frame& f) {
                       // A quotient whose name already exists takes that column's place, any other
                       // is appended behind the last column.
                       const std::size_t q = replaced ? *replaced : w;
                       expect_columns(f, v, replaced ? 0 : 1, where, [&](std::size_t j) { return j == q; });
                       check(f.column(q).name() == output, where + ": the quotient is not at its place");
                       // The operands are read from the model of the input, so the expectation
                       // holds even if the quotient has replaced one of them in the result.
                       Cursor xs(v, num), ys(v, den);
                       expect_column<double>(f.column(q), DType::FLOAT64, v.size(), [&](std::uint64_t k) {
                           const Cell x = xs.at(k);
                           const Cell y = ys.at(k);
                           // A null operand gives the fill value, not a null, so the quotient
                           // column has no nulls at all.
                           if (x.null || y.null) return value(fill);
                           const double d = as_double(den, y);
                           // -0.0 counts as a zero denominator too. Integers are turned into
                           // doubles first, so 7 / 2 is 3.5. The check allows any NaN, since the
                           // bits of a computed one are not fixed.
                           return value(d == 0.0 ? fill : as_double(num, x) / d);
                       }, where, true);
                   });
}

StepResult step_combine(Context& ctx, const Frame& in, const View& v, std::uint8_t a, std::uint8_t b,
                        const std::string& where) {
    static const char* const separators[] = {"", "|", ", ", "\xC3\xA9"};
    const Names names = names_arg(v, a, b, (b & 1) != 0);
    const std::string sep = separators[(b >> 1) & 3];
    // An empty list of names is no error; the combined column is then null in all rows.
    const std::string expected = names.missing ? not_found() : "";
    return checked(ctx, in, expected, where, [&] { return velmor::combine_columns(in, names.names, sep, "combined"); },
                   [&](const Frame& f) {
                       const std::size_t w = width(v);
                       expect_columns(f, v, 1, where, [](std::size_t) { return false; });
                       check(f.column(w).name() == "combined", where + ": the combined column is not last");
                       // Renderings of the cells of runs that hold one value, kept per run.
                       std::vector<const Run*> cached_run(names.positions.size(), nullptr);
                       std::vector<std::string> cached(names.positions.size());
                       std::string text;
                       char buf[kTextRoom];
                       std::vector<Cursor> cursors;
                       for (std::size_t j : names.positions) cursors.emplace_back(v, j);
                       auto render = [&](std::size_t i, const Cell& c) -> std::string_view {
                           const std::size_t j = names.positions[i];
                           if (type_of(v, j) == DType::STRING) return text_of(c, buf);
                           // Cells of a run without ramp share one value, so its text can be kept.
                           // The view returned points into cached[i] and is appended to text
                           // before the entry can change.
                           if (!c.run->ramp && cached_run[i] == c.run) return cached[i];
                           std::string r;
                           switch (type_of(v, j)) {
                               case DType::INT64: r = int_text(int_of(c)); break;
                               case DType::FLOAT64: r = combined_float_text(float_of(c)); break;
                               // Booleans are capitalised in combined texts, while cell_text
                               // writes them in lower case.
                               default: r = bool_of(c) ? "True" : "False"; break;
                           }
                           cached_run[i] = c.run;
                           cached[i] = std::move(r);
                           return cached[i];
                       };
                       expect_column<std::string_view>(f.column(w), DType::STRING, v.size(), [&](std::uint64_t k) {
                           text.clear();
                           bool any = false;
                           for (std::size_t i = 0; i < names.positions.size(); ++i) {
                               // The separator is added before the null test, so a null still
                               // leaves its gap: "x", null, "y" joined with "|" gives "x||y".
                               if (i > 0) text += sep;
                               const Cell c = cursors[i].at(k);
                               if (c.null) continue;
                               any = true;
                               text += render(i, c);
                           }
                           // A row in which all chosen cells are null becomes a null, not a text
                           // made of separators.
                           return any ? value(std::string_view(text)) : Want<std::string_view>{};
                       }, where);
                   });
}

// The distinct texts of a STRING column in byte order, and the rank of each
// row's text among them.
struct Categories {
    std::vector<std::string> sorted;
    Groups groups;
    // Translates a group number, given by first appearance, into the position of its text in
    // sorted.
    std::vector<std::uint32_t> rank;  // by group
};

Categories categories_of(const View& v, std::size_t j) {
    Categories c;
    // Nulls are left out, so they form no category.
    c.groups = group_rows(v, {j}, true);
    char buf[kTextRoom];
    std::vector<std::pair<std::string, std::uint32_t>> texts;
    for (std::uint32_t g = 0; g < c.groups.first.size(); ++g)
        texts.emplace_back(std::string(text_of(cell_at(v, j, c.groups.first[g]), buf)), g);
    std::sort(texts.begin(), texts.end());
    c.rank.resize(texts.size());
    for (std::uint32_t r = 0; r < texts.size(); ++r) {
        // The second member of each pair still carries the group number after sorting. If "b"
        // appears before "a", sorted is {"a", "b"} and rank is {1, 0}.
        c.rank[texts[r].second] = r;
        c.sorted.push_back(texts[r].first);
    }
    return c;
}

// Errors of the encoders before their work: names in order, each found and a STRING column.
std::string encoder_name_errors(const View& v, const Names& names, const std::string& head) {
    for (std::size_t i = 0; i < names.names.size(); ++i) {
        // The names are examined in the order given, so a column of the wrong type wins over a
        // missing name behind it. A column of no type is not STRING either and is refused.
        const std::optional<std::size_t> j = position_of(v, names.names[i]);
        if (!j) return not_found();
        if (type_of(v, *j) != DType::STRING) return head + names.names[i] + "' is not STRING dtype.";
    }
    return "";
}

StepResult step_one_hot(Context& ctx, const Frame& in, const View& v, std::uint8_t a, std::uint8_t b,
                        const std::string& where) {
    const Names names = names_arg(v, a, b);
    std::string expected = encoder_name_errors(v, names, "encode_one_hot_native: column '");
    std::vector<Categories> cats;
    std::size_t columns = 0;
    if (expected.empty()) {
        std::vector<std::string> generated;
        for (std::size_t i = 0; i < names.positions.size() && expected.empty(); ++i) {
            cats.push_back(categories_of(v, names.positions[i]));
            // Past 25 names the step is skipped below: the search for clashes
            // stops there, or it would be quadratic in the categories.
            if (generated.size() + cats.back().sorted.size() > 25) return {};
            for (const std::string& cat : cats.back().sorted) {
                // A clash can come from a column of the frame or from a name generated earlier. A
                // column named twice clashes with itself as soon as it has one category.
                const std::string name = names.names[i] + "_" + cat;
                if (position_of(v, name) || std::find(generated.begin(), generated.end(), name) != generated.end()) {
                    expected = "encode_categorical: generated column name '" + name + "'";
                    break;
                }
                generated.push_back(name);
            }
        }
        columns = generated.size();
        // An indicator per category and row: too many cells to be worth a step.
        if (expected.empty() && (columns > 24 || columns * v.size() > 6'000'000)) return {};
    }
    return checked(ctx, in, expected, where, [&] { return velmor::encode_one_hot_native(in, names.names); },
                   [&](const Frame& f) {
                       expect_columns(f, v, columns, where, [](std::size_t) { return false; });
                       // Runs on across the encoded columns: the indicators stand in the order of
                       // the names given and, within a column, in byte order of the categories.
                       std::size_t at = width(v);
                       for (std::size_t i = 0; i < cats.size(); ++i) {
                           for (std::uint32_t r = 0; r < cats[i].sorted.size(); ++r, ++at) {
                               const Column& c = f.column(at);
                               check(c.name() == names.names[i] + "_" + cats[i].sorted[r],
                                     where + ": indicator " + c.name() + " out of order");
                               const Groups& g = cats[i].groups;
                               expect_column<std::int64_t>(c, DType::INT64, v.size(), [&](std::uint64_t k) {
                                   const std::uint32_t id = g.of[k];
                                   // A null row is expected as 0 in each indicator, not as a null.
                                   return value(std::int64_t{id != Groups::kNone && cats[i].rank[id] == r});
                               }, where);
                           }
                       }
                   });
}

StepResult step_ordinal(Context& ctx, const Frame& in, const View& v, std::uint8_t a, std::uint8_t b,
                        const std::string& where) {
    const Names names = names_arg(v, a, b);
    std::string expected = encoder_name_errors(v, names, "encode_ordinal_native: column '");
    std::vector<Groups> groups;
    velmor::OrdinalMappings mappings;
    // Gives -5, -2, 1, 4 and so on. Codes that are negative and have gaps cannot be mistaken for
    // ranks or group numbers, so the result must really come from the mapping.
    auto code = [](std::uint32_t id) { return static_cast<std::int64_t>(id) * 3 - 5; };
    if (expected.empty()) {
        std::vector<std::string> generated;
        for (const std::string& name : names.names) {
            // Column names are unique, so two generated names are equal only if a column is named
            // twice.
            if (std::find(generated.begin(), generated.end(), name + "_ordinal") != generated.end()) {
                expected = "encode_categorical: generated column name '" + name + "_ordinal'";
                break;
            }
            generated.push_back(name + "_ordinal");
        }
    }
    char buf[kTextRoom];
    for (std::size_t i = 0; i < names.positions.size() && expected.empty(); ++i) {
        const std::size_t j = names.positions[i];
        // Bit 7 of b leaves the last named column without any mapping. The loop breaks before
        // mappings[...] would create an entry for it.
        const bool unmapped_column = (b & 0x80) && i + 1 == names.positions.size();
        groups.push_back(group_rows(v, {j}, true));
        const Groups& g = groups.back();
        if (g.first.size() > 20000) return {};  // a mapping of every text: too costly for a step
        if (unmapped_column) {
            expected = "encode_ordinal_native: no ordinal mapping provided for column '" + names.names[i] + "'";
            break;
        }
        // The entry is created even if the column has no texts: an empty mapping is not the same
        // as none and is expected to work for such a column.
        velmor::OrdinalMapping& m = mappings[names.names[i]];
        // With an odd b one text is left out of the mapping. For b = 5 and three groups that is
        // group 2 % 3 = 2. Its text is then named in the expected error, and the loop ends with
        // this column.
        const std::uint32_t left_out = (b & 1) && !g.first.empty() ? (b >> 1) % g.first.size() : Groups::kNone;
        for (std::uint32_t id = 0; id < g.first.size(); ++id) {
            if (id != left_out) m.emplace(std::string(text_of(cell_at(v, j, g.first[id]), buf)), code(id));
        }
        if (left_out != Groups::kNone) {
            expected = "encode_ordinal_native: value '" + std::string(text_of(cell_at(v, j, g.first[left_out]), buf)) +
                       "' in column '" + names.names[i] + "' has no mapping entry.";
        }
    }
    return checked(ctx, in, expected, where, [&] { return velmor::encode_ordinal_native(in, names.names, mappings); },
                   [&](const Frame& f) {
                       expect_columns(f, v, names.names.size(), where, [](std::size_t) { return false; });
                       for (std::size_t i = 0; i < names.names.size(); ++i) {
                           const Column& c = f.column(width(v) + i);
                           check(c.name() == names.names[i] + "_ordinal", where + ": codes " + c.name() + " out of order");
                           const Groups& g = groups[i];
                           expect_column<std::int64_t>(c, DType::INT64, v.size(), [&](std::uint64_t k) {
                               // A null stays a null in the codes, unlike in the one-hot
                               // indicators.
                               return g.of[k] == Groups::kNone ? Want<std::int64_t>{} : value(code(g.of[k]));
                           }, where);
                       }
                   });
}

// Text steps: f(text, out) gives the new text of every text of a selected STRING column.
template <class Transform>
StepResult text_step(Context& ctx, const Frame& in, const View& v, const SubsetArg& s, const std::string& expected,
                     const std::string& where, const std::function<Frame()>& op, Transform transform) {
    return checked(ctx, in, expected, where, op, [&](const Frame& f) {
        char buf[kTextRoom];
        // Owns the transformed text while expect_column compares it, since the expected value is
        // only a view. transform therefore returns a string of its own and not a view into buf.
        std::string out;
        expect_columns(f, v, 0, where, [&](std::size_t j) {
            // Selected columns of other types are expected unchanged, not refused.
            if (!s.selected[j] || type_of(v, j) != DType::STRING) return false;
            Cursor cur(v, j);
            expect_column<std::string_view>(f.column(j), DType::STRING, v.size(), [&](std::uint64_t k) {
                const Cell c = cur.at(k);
                if (c.null) return Want<std::string_view>{};
                out = transform(text_of(c, buf));
                return value(std::string_view(out));
            }, where);
            return true;
        });
    });
}

StepResult step_strip(Context& ctx, const Frame& in, const View& v, std::uint8_t a, std::uint8_t b,
                      const std::string& where) {
    const SubsetArg s = subset_arg(v, a, b);
    return text_step(ctx, in, v, s, s.missing ? not_found() : "", where,
                     [&] { return velmor::strip_whitespace(in, s.subset); }, [](std::string_view t) {
                         while (!t.empty() && is_space(t.front())) t.remove_prefix(1);
                         while (!t.empty() && is_space(t.back())) t.remove_suffix(1);
                         // Only the ends are trimmed. A text of whitespace alone becomes empty and
                         // remains a value; it does not turn into a null.
                         return std::string(t);
                     });
}

// Words break at whitespace and - . / _; a word's first letter is upper
// case, its other letters lower case; digits and punctuation leave the
// capital to the next letter, a byte of 0x80 or above takes it away.
std::string title_model(std::string_view t) {
    // "o'neil-2nd x_y" becomes "O'neil-2Nd X_Y": the apostrophe leaves the state alone, so the n
    // stays small, while the 2 after the hyphen passes the capital on to the n behind it.
    std::string out(t);
    bool start = true;
    for (char& ch : out) {
        const auto c = static_cast<unsigned char>(ch);
        const bool upper = c >= 'A' && c <= 'Z';
        const bool lower = c >= 'a' && c <= 'z';
        if (upper || lower) {
            if (start && lower) ch = static_cast<char>(c - 32);
            if (!start && upper) ch = static_cast<char>(c + 32);
            start = false;
        } else if (c >= 0x80) {
            start = false;
        } else if (is_space(ch) || ch == '-' || ch == '.' || ch == '/' || ch == '_') {
            start = true;
        }
    }
    return out;
}

StepResult step_case(Context& ctx, const Frame& in, const View& v, std::uint8_t a, std::uint8_t b,
                     const std::string& where) {
    static const char* const cases[] = {"lower", "upper", "title", "Upper"};
    const std::string kind = cases[b & 3];
    const SubsetArg s = subset_arg(v, a, b);
    std::string expected;
    // An unknown column is reported before an invalid case word.
    if (s.missing) expected = not_found();
    else if (kind == "Upper") expected = "case must be 'lower', 'upper', or 'title'";
    return text_step(ctx, in, v, s, expected, where + " " + kind,
                     [&] { return velmor::normalize_case(in, s.subset, kind); }, [&](std::string_view t) {
                         if (kind == "title") return title_model(t);
                         std::string out(t);
                         for (char& ch : out) {
                             // Only ASCII letters change; bytes of 0x80 and above are passed
                             // through, so multi-byte characters keep their form.
                             if (kind == "lower" && ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch + 32);
                             if (kind == "upper" && ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 32);
                         }
                         return out;
                     });
}

bool close(double got, double want, double scale) {
    // The tolerance means nothing for NaN or infinities, so these must match in kind: both NaN, or
    // the same infinity.
    if (!std::isfinite(got) || !std::isfinite(want)) return same_float(got, want, true) || got == want;
    // The error is measured against the size of the summands, not of the result. A mean of large
    // values that cancel out is near 0, yet carries rounding errors on the scale of those values.
    return std::fabs(got - want) <= 1e-9 * std::max(1.0, scale);
}

StepResult step_describe(Context& ctx, const Frame& in, const View& v, const std::string& where) {
    auto [a, b] = twice<velmor::FrameDescription>(ctx, in, [&] { return in.describe(); });
    expect_outcome(a.error, "", where);
    const velmor::FrameDescription& d = *a.value;
    // Counts the summaries used so far. It moves apart from j because columns of no type have no
    // summary.
    std::size_t at = 0;
    const std::uint64_t n = v.size();
    for (std::size_t j = 0; j < width(v); ++j) {
        const DType t = type_of(v, j);
        if (t == DType::NULL_TYPE) continue;
        // The bound is tested before d[at] is read, so a description with too few entries is
        // reported and not read past its end.
        check(at < d.size() && d[at].first == name_of(v, j), where + ": no summary of " + name_of(v, j));
        const velmor::ColumnSummary& s = d[at++].second;
        std::vector<std::pair<std::string, double>> want;
        double scale = 1;
        double nulls = 0, trues = 0, finite = 0, non_finite = 0, sum = 0, lo = INFINITY, hi = -INFINITY;
        Cursor cur(v, j);
        for (std::uint64_t k = 0; k < n; ++k) {
            const Cell c = cur.at(k);
            if (c.null) {
                nulls += 1;
            } else if (t == DType::BOOL) {
                trues += bool_of(c) ? 1 : 0;
            } else if (t == DType::INT64 || t == DType::FLOAT64) {
                const double x = t == DType::INT64 ? static_cast<double>(int_of(c)) : float_of(c);
                if (!std::isfinite(x)) {
                    non_finite += 1;
                    // Non-finite values are counted and then kept out of sum, minimum and maximum.
                    // They are not nulls, so they still belong to count.
                    continue;
                }
                finite += 1;
                sum += x;
                scale += std::fabs(x);
                lo = std::min(lo, x);
                hi = std::max(hi, x);
            }
        }
        const double count = static_cast<double>(n) - nulls;
        if (t == DType::STRING) {
            const double unique = static_cast<double>(group_rows(v, {j}, true).first.size());
            want = {{"count", count}, {"nulls", nulls}, {"unique", unique}};
        } else if (t == DType::BOOL) {
            want = {{"count", count}, {"nulls", nulls}, {"true", trues},
                    {"false", count - trues}, {"true_ratio", count > 0 ? trues / count : 0.0}};
        } else {
            const bool any = finite > 0;
            // Without any finite value the mean, minimum and maximum are 0, not the infinities
            // that lo and hi start with. The order of these names is checked too.
            want = {{"count", count}, {"nulls", nulls}, {"non_finite", non_finite},
                    {"mean", any ? sum / finite : 0.0}, {"min", any ? lo : 0.0}, {"max", any ? hi : 0.0}};
            // The sum of magnitudes becomes their average, the same scale as the mean it is used
            // for.
            scale = any ? scale / finite : 1;
        }
        check(s.size() == want.size(), where + ": summary of " + name_of(v, j) + " has other statistics");
        for (std::size_t i = 0; i < want.size(); ++i) {
            check(s[i].first == want[i].first, where + ": statistic " + s[i].first + " where " + want[i].first + " belongs");
            // The mean and the ratio may differ in their last digits, depending on how they are
            // summed. The other statistics must be exact, though 0.0 and -0.0 may stand for each
            // other, as either can be the minimum.
            const bool ok = want[i].first == "mean" || want[i].first == "true_ratio"
                                ? close(s[i].second, want[i].second, scale)
                                : same_float(s[i].second, want[i].second, false) || s[i].second == want[i].second;
            check(ok, where + ": " + name_of(v, j) + " " + want[i].first + " is " + show(s[i].second) + ", expected " +
                          show(want[i].second));
        }
    }
    check(at == d.size(), where + ": summaries of columns without values");
    const velmor::FrameDescription& e = *b.value;
    check(e.size() == d.size(), where + " (reused blocks): other summaries");
    for (std::size_t i = 0; i < d.size(); ++i) {
        check(e[i].first == d[i].first && e[i].second.size() == d[i].second.size(), where + " (reused blocks): other summaries");
        // The same call on the same input has to repeat itself to the bit, so even the mean gets
        // no tolerance here.
        for (std::size_t k = 0; k < d[i].second.size(); ++k)
            check(same_float(e[i].second[k].second, d[i].second[k].second, false),
                  where + " (reused blocks): " + d[i].first + " " + d[i].second[k].first + " differs");
    }
    std::uint64_t values = 0;
    for (std::size_t j = 0; j < width(v); ++j)
        if (type_of(v, j) == DType::INT64 || type_of(v, j) == DType::FLOAT64) values += n * 8;
    // Only a lower bound: eight bytes for each row of the integer and float columns.
    check(in.memory_usage() >= values, where + ": memory_usage below the bytes of the values");
    return {};
}

// Written with CsvWriter and read back with CsvReader: the rows, the names,
// the nulls of every typed column, and the values of integer, float and
// boolean columns that keep their type (other columns change type by design).
StepResult step_csv(Context& ctx, const Frame& in, const View& v, std::uint8_t b, const std::string& where) {
    // The text form is written and parsed twice, so frames with too many cells are skipped.
    if (v.size() * width(v) > 1'500'000) return {};
    // Created once per process, on the first round trip, and used again for all later ones.
    static const fuzz::ScratchFile file("large");
    velmor::CsvWriteConfig wc;
    wc.delimiter = (b & 1) ? ';' : ',';
    velmor::CsvConfig rc;
    // The reader has to be told the writer's delimiter, or the columns would not come apart again.
    rc.delimiter = wc.delimiter;
    auto [ra, rb] = twice<Frame>(ctx, in, [&] {
        velmor::CsvWriter(wc).write(in, file.path());
        return velmor::CsvReader(rc).read(file.path(), "error").first;
    });
    expect_outcome(ra.error, "", where);
    const Frame& f = *ra.value;
    const std::uint64_t n = v.size();
    expect_shape(f, width(v), n, where);
    for (std::size_t j = 0; j < width(v); ++j) {
        const Column& c = f.column(j);
        check(c.name() == name_of(v, j), where + ": column " + c.name() + " read where " + name_of(v, j) + " was written");
        const DType t = type_of(v, j);
        Cursor cur(v, j);
        // This first pass finds out whether the column has any value and whether it holds a
        // negative NaN, which together decide what type it should read back as.
        std::uint64_t values = 0;
        bool negative_nan = false;
        for (std::uint64_t k = 0; k < n; ++k) {
            const Cell x = cur.at(k);
            if (x.null) continue;
            ++values;
            negative_nan = negative_nan || (t == DType::FLOAT64 && std::isnan(float_of(x)) && std::signbit(float_of(x)));
        }
        // Text changes type with what it looks like, and a column without
        // values, like one holding a negative NaN, reads back as text.
        if (t == DType::STRING || values == 0 || negative_nan) {
            if (t != DType::STRING) {
                check(c.dtype() == DType::STRING, where + ": " + c.name() + " did not read back as text");
            }
            for (std::uint64_t k = 0; k < n; ++k) {
                // The cursor starts over from row 0 here; Cursor::at notices that the row lies
                // outside its run. Only one direction is tested: a null must stay null, but a
                // value may read back as null, as an empty text can.
                if (cur.at(k).null && !c.null_mask()[k])
                    fail(where + ": the null of " + c.name() + " row " + std::to_string(k) + " read as a value");
            }
            continue;
        }
        // A float column may come back as integers if its values are whole, 3.0 as 3. The check
        // below then demands that each value really is an exact integer, so a 2.5 in such a column
        // is reported.
        if (t == DType::INT64 || (t == DType::FLOAT64 && c.dtype() == DType::INT64)) {
            expect_column<std::int64_t>(c, DType::INT64, n, [&](std::uint64_t k) {
                const Cell x = cur.at(k);
                if (x.null) return Want<std::int64_t>{};
                std::int64_t i = 0;
                if (t == DType::FLOAT64 && !exact_int(float_of(x), i))
                    fail(where + ": " + c.name() + " row " + std::to_string(k) + " read back as an integer");
                return value(t == DType::INT64 ? int_of(x) : i);
            }, where);
        } else if (t == DType::FLOAT64) {
            expect_column<double>(c, DType::FLOAT64, n, [&](std::uint64_t k) {
                const Cell x = cur.at(k);
                // Floats must survive the trip through text to the last bit; only a NaN may come
                // back with other bits.
                return x.null ? Want<double>{} : value(float_of(x));
            }, where, true);
        } else {
            expect_column<bool>(c, DType::BOOL, n, [&](std::uint64_t k) {
                const Cell x = cur.at(k);
                return x.null ? Want<bool>{} : value(bool_of(x));
            }, where);
        }
    }
    expect_same_frames(f, *rb.value, where + " (reused blocks)");
    return {};
}

StepResult run_step(Context& ctx, const Frame& in, const View& v, unsigned op, std::uint8_t a, std::uint8_t b,
                    std::size_t step) {
    // op has four bits, so the last branch stands for 15 alone. Renumbering the cases would change
    // what stored inputs do.
    switch (op) {
        case 0: return step_drop_nulls(ctx, in, v, a, b, where_of("drop_nulls", step));
        case 1: return step_fill_nulls(ctx, in, v, a, b, where_of("fill_nulls", step));
        case 2: return step_drop_duplicates(ctx, in, v, a, b, where_of("drop_duplicates", step));
        case 3: return step_cast(ctx, in, v, a, b, where_of("cast_types", step));
        case 4: return step_clip(ctx, in, v, a, b, where_of("clip_numeric", step));
        case 5: return step_divide(ctx, in, v, a, b, where_of("safe_divide_columns", step));
        case 6: return step_combine(ctx, in, v, a, b, where_of("combine_columns", step));
        case 7: return step_one_hot(ctx, in, v, a, b, where_of("encode_one_hot_native", step));
        case 8: return step_ordinal(ctx, in, v, a, b, where_of("encode_ordinal_native", step));
        case 9: return step_strip(ctx, in, v, a, b, where_of("strip_whitespace", step));
        case 10: return step_case(ctx, in, v, a, b, where_of("normalize_case", step));
        case 11: return step_describe(ctx, in, v, where_of("describe", step));
        case 12: return step_select_rows(ctx, in, v, a, b, where_of("select_rows", step));
        case 13: return step_take_rows(ctx, in, v, a, b, where_of("take_rows", step));
        case 14: return step_keep_rows(ctx, in, v, a, b, where_of("keep_rows", step));
        default: return step_csv(ctx, in, v, b, where_of("csv round trip", step));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::uint8_t options[fuzz::runs::kPrefix];
    // Has to stay in place until the end: all views point to it, and the cells point into its
    // runs.
    const Model model = fuzz::runs::decode(data, size, options);

    Context ctx;
    ctx.junk = kJunk[options[0] >> 4];
    ctx.twist = options[22];
    // Starts from an empty pool, so blocks left over from the previous input do not influence this
    // one.
    pool::release_all();
    const Frame base = fuzz::runs::build(model, (options[0] & 8) != 0);
    View all;
    all.model = &model;
    // Checked before the first step, so that a difference found later is due to an operation and
    // not to the way the frame was built.
    expect_model_frame(base, all, "the input frame");

    // Gives one to five steps: the values 0 to 4 mean 1 to 5, while 5, 6 and 7 wrap to 1, 2 and 3.
    const std::size_t steps = 1 + (options[6] & 7U) % 5;
    for (std::size_t s = 0; s < steps; ++s) {
        const std::uint8_t op = options[7 + 3 * s];
        // Until a row selection has succeeded there is nothing to work on, and the step falls back
        // to the input frame.
        const bool on_latest = (op & 0x10) && ctx.latest;
        // in and v may refer into ctx.latest, so it must not be replaced while the step runs. It
        // is replaced only after run_step has returned, when the two are no longer used.
        const Frame& in = on_latest ? ctx.latest->frame : base;
        const View& v = on_latest ? ctx.latest->view : all;
        StepResult r = run_step(ctx, in, v, op & 15U, options[8 + 3 * s], options[9 + 3 * s], s);
        if (r.selection) {
            View view = std::move(*r.selection);
            // A row selection is always kept, whatever bit 5 says, and destroys the one before it.
            // The new view owns its rows and points only to the model, so it does not depend on
            // the view it came from.
            ctx.latest.emplace(Latest{std::move(*r.frame), std::move(view)});
        } else if (r.frame && (op & 0x20)) {
            // Stays alive until twice() releases it between the two runs of a later step. Without
            // bit 5 the result is freed at the end of this iteration.
            ctx.pending = std::move(r.frame);
        }
    }
    // Nothing that ran, freed or reused a block changed the frames still alive.
    expect_model_frame(base, all, "the input frame after the steps");
    if (ctx.latest) expect_model_frame(ctx.latest->frame, ctx.latest->view, "the last row selection after the steps");
    return 0;
}
