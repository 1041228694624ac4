/*
 * Reads the format string of an Arrow schema field in two independent ways. field_storage decides
 * whether a column can hold the field, and dtype_for turns its result into the column type, so it
 * runs on an engaged result. arrow_type_name spells the type out as text and also copes with types
 * that field_storage turns down. Nothing is cached or shared between the calls, and the schema is
 * only read.
 */
#include "arrow_types.hpp"

#include <cstring>
#include <string_view>

namespace velmor::arrow {

namespace {

// Matches the whole format string, so a parameterised format such as "tsu:UTC" gives nullopt
// instead of being taken for its first letter.
std::optional<Storage> plain_storage(std::string_view f) {
    if (f.size() == 1) {
        switch (f[0]) {
            case 'c': return Storage::Int8;
            case 'C': return Storage::UInt8;
            case 's': return Storage::Int16;
            case 'S': return Storage::UInt16;
            case 'i': return Storage::Int32;
            case 'I': return Storage::UInt32;
            case 'l': return Storage::Int64;
            case 'L': return Storage::UInt64;
            case 'e': return Storage::Float16;
            case 'f': return Storage::Float32;
            case 'g': return Storage::Float64;
            case 'b': return Storage::Bool;
            case 'u': return Storage::Utf8;
            case 'U': return Storage::LargeUtf8;
            case 'n': return Storage::Null;
            default: return std::nullopt;
        }
    }
    if (f == "vu") return Storage::Utf8View;
    return std::nullopt;
}

// Relies on the order of Storage: the eight integer types come first and UInt64 is the last of
// them. An enumerator put before UInt64 would count as an integer.
bool is_integer(Storage s) noexcept { return s <= Storage::UInt64; }
bool is_text(Storage s) noexcept { return s == Storage::Utf8 || s == Storage::LargeUtf8 || s == Storage::Utf8View; }

std::string_view unit_name(char c) {
    switch (c) {
        case 's': return "s";
        case 'm': return "ms";
        case 'u': return "us";
        case 'n': return "ns";
        default: return "?";
    }
}

std::string format_name(std::string_view f) {
    static constexpr std::pair<std::string_view, std::string_view> kNames[] = {
        {"n", "null"},          {"b", "bool"},           {"c", "int8"},         {"C", "uint8"},
        {"s", "int16"},         {"S", "uint16"},         {"i", "int32"},        {"I", "uint32"},
        {"l", "int64"},         {"L", "uint64"},         {"e", "halffloat"},    {"f", "float"},
        {"g", "double"},        {"z", "binary"},         {"Z", "large_binary"}, {"vz", "binary_view"},
        {"u", "string"},        {"U", "large_string"},   {"vu", "string_view"}, {"tdD", "date32[day]"},
        {"tdm", "date64[ms]"},  {"tts", "time32[s]"},    {"ttm", "time32[ms]"}, {"ttu", "time64[us]"},
        {"ttn", "time64[ns]"},  {"tiM", "month_interval"}, {"tiD", "day_time_interval"},
        {"tin", "month_day_nano_interval"}, {"+l", "list"}, {"+L", "large_list"}, {"+vl", "list_view"},
        {"+vL", "large_list_view"}, {"+s", "struct"}, {"+m", "map"}, {"+r", "run_end_encoded"},
    };
    // Exact names go first; what is left carries parameters after a prefix and is taken apart
    // below.
    for (const auto& [format, name] : kNames) {
        if (f == format) return std::string(name);
    }
    // The size test guards f[2] and f[3]. "tsu:UTC" gives "timestamp[us, tz=UTC]", while "tsu:"
    // has size 4 and gives "timestamp[us]" with no zone.
    if (f.size() >= 4 && f.substr(0, 2) == "ts" && f[3] == ':') {
        std::string out = "timestamp[" + std::string(unit_name(f[2]));
        if (f.size() > 4) out += ", tz=" + std::string(f.substr(4));
        return out + "]";
    }
    if (f.size() == 3 && f.substr(0, 2) == "tD") return "duration[" + std::string(unit_name(f[2])) + "]";
    // The parameters are copied unparsed: "d:19,10" becomes "decimal(19,10)". A bare "d:" fails
    // the size test and ends up at the raw form on the last line.
    if (f.size() > 2 && f.substr(0, 2) == "d:") return "decimal(" + std::string(f.substr(2)) + ")";
    if (f.size() > 2 && f.substr(0, 2) == "w:") return "fixed_size_binary[" + std::string(f.substr(2)) + "]";
    if (f.size() > 3 && f.substr(0, 3) == "+w:") return "fixed_size_list[" + std::string(f.substr(3)) + "]";
    if (f.size() > 3 && f.substr(0, 3) == "+ud") return "dense_union";
    if (f.size() > 3 && f.substr(0, 3) == "+us") return "sparse_union";
    return "with format '" + std::string(f) + "'";
}

}  // namespace

std::optional<FieldStorage> field_storage(const ArrowSchema& field) {
    // Must precede plain_storage, whose string_view parameter cannot be built from a null pointer.
    if (field.format == nullptr) return std::nullopt;
    const std::optional<Storage> storage = plain_storage(field.format);
    if (!storage) return std::nullopt;
    if (field.dictionary == nullptr) return FieldStorage{*storage, false, Storage::Null};
    // For a dictionary-encoded field, format describes the indices, hence the integer test. A
    // dictionary whose values are themselves dictionary-encoded is refused.
    if (!is_integer(*storage) || field.dictionary->format == nullptr || field.dictionary->dictionary != nullptr) {
        return std::nullopt;
    }
    const std::optional<Storage> values = plain_storage(field.dictionary->format);
    if (!values || !is_text(*values)) return std::nullopt;
    return FieldStorage{*storage, true, *values};
}

DType dtype_for(const FieldStorage& field) noexcept {
    // Tested first because storage then holds the index type, which the switch would turn into
    // INT64; field_storage lets only text values through.
    if (field.dictionary) return DType::STRING;
    switch (field.storage) {
        case Storage::Float16:
        case Storage::Float32:
        case Storage::Float64: return DType::FLOAT64;
        case Storage::Bool: return DType::BOOL;
        case Storage::Utf8:
        case Storage::LargeUtf8:
        case Storage::Utf8View: return DType::STRING;
        case Storage::Null: return DType::NULL_TYPE;
        // Reached by the eight integer types. A new Storage enumerator without its own case would
        // also become INT64.
        default: return DType::INT64;
    }
}

std::string arrow_type_name(const ArrowSchema& field) {
    const std::string_view f = field.format != nullptr ? field.format : "";
    if (field.dictionary != nullptr) {
        // Recurses for the values, so nested dictionaries and non-text values get a name although
        // field_storage refuses them.
        return "dictionary<values=" + arrow_type_name(*field.dictionary) + ", indices=" + format_name(f) + ">";
    }
    return format_name(f);
}

}  // namespace velmor::arrow
