/*
 * Turns the field types that a file's dictionary records declare into a form it can read, then
 * decodes a structure's fields by them. add_field parses each type text into a primitive and a
 * list of extents, which are fixed counts or references to earlier integer fields. read_fields
 * walks the fields in order, resolves each extent from values it has already read, checks that the
 * elements can fit, and reads them through read_element. CHAR arrays stay raw byte ranges; every
 * other value becomes a widened Scalar. Every failure is a text that the caller wraps into its own
 * error.
 */
#include "dictionary.hpp"

#include <array>
#include <charconv>
#include <utility>

#include <fmt/format.h>

namespace gwf::reader {

namespace {

struct PrimitiveName {
    std::string_view text;
    Primitive primitive;
};

// Covers every primitive but Pointer, which add_field recognizes by its PTR_STRUCT( prefix
// instead.
constexpr std::array<PrimitiveName, 13> kPrimitives{{
    {"CHAR", Primitive::Char},     {"CHAR_U", Primitive::CharU},
    {"INT_2S", Primitive::Int2S},  {"INT_2U", Primitive::Int2U},
    {"INT_4S", Primitive::Int4S},  {"INT_4U", Primitive::Int4U},
    {"INT_8S", Primitive::Int8S},  {"INT_8U", Primitive::Int8U},
    {"REAL_4", Primitive::Real4},  {"REAL_8", Primitive::Real8},
    {"COMPLEX_8", Primitive::Complex8}, {"COMPLEX_16", Primitive::Complex16},
    {"STRING", Primitive::String},
}};

// Only these primitives may size an array.
bool is_integer(Primitive p) {
    switch (p) {
    case Primitive::Char:
    case Primitive::CharU:
    case Primitive::Int2S:
    case Primitive::Int2U:
    case Primitive::Int4S:
    case Primitive::Int4U:
    case Primitive::Int8S:
    case Primitive::Int8U:
        return true;
    default:
        return false;
    }
}

// Fewest bytes one element takes: a STRING is at least its length and NUL.
std::uint64_t least_size(Primitive p) {
    switch (p) {
    case Primitive::Char:
    case Primitive::CharU:
        return 1;
    case Primitive::Int2S:
    case Primitive::Int2U:
        return 2;
    // Two length bytes plus the NUL of an empty text.
    case Primitive::String:
        return 3;
    case Primitive::Int4S:
    case Primitive::Int4U:
    case Primitive::Real4:
        return 4;
    // A two-byte class id and a four-byte instance, as read_element reads them.
    case Primitive::Pointer:
        return 6;
    case Primitive::Int8S:
    case Primitive::Int8U:
    case Primitive::Real8:
    case Primitive::Complex8:
        return 8;
    case Primitive::Complex16:
        return 16;
    }
    // Reached only for a value outside the enumerators.
    return 1;
}

// Reads one number and widens it to the Scalar alternative of its kind: floats to double, signed
// to int64, unsigned to uint64, so a CHAR ends up as int64 and a CHAR_U as uint64.
template <typename T>
std::expected<Scalar, std::string> widened(ByteCursor& cursor) {
    auto value = cursor.get<T>();
    if (!value) {
        return std::unexpected(value.error());
    }
    if constexpr (std::is_floating_point_v<T>) {
        return Scalar{static_cast<double>(*value)};
    } else if constexpr (std::is_signed_v<T>) {
        return Scalar{static_cast<std::int64_t>(*value)};
    } else {
        return Scalar{static_cast<std::uint64_t>(*value)};
    }
}

template <typename T>
std::expected<Scalar, std::string> complex_value(ByteCursor& cursor) {
    auto re = cursor.get<T>();
    // The imaginary part is read only when the real part succeeded; otherwise im carries the first
    // error, so a single check covers both reads.
    auto im = re ? cursor.get<T>() : re;
    if (!im) {
        return std::unexpected(im.error());
    }
    return Scalar{std::complex<double>(*re, *im)};
}

// Reads one element at the cursor and advances past it; failures are the cursor's own short-read
// or string texts.
std::expected<Scalar, std::string> read_element(ByteCursor& cursor, Primitive p) {
    switch (p) {
    case Primitive::Char: return widened<std::int8_t>(cursor);
    case Primitive::CharU: return widened<std::uint8_t>(cursor);
    case Primitive::Int2S: return widened<std::int16_t>(cursor);
    case Primitive::Int2U: return widened<std::uint16_t>(cursor);
    case Primitive::Int4S: return widened<std::int32_t>(cursor);
    case Primitive::Int4U: return widened<std::uint32_t>(cursor);
    case Primitive::Int8S: return widened<std::int64_t>(cursor);
    case Primitive::Int8U: return widened<std::uint64_t>(cursor);
    case Primitive::Real4: return widened<float>(cursor);
    case Primitive::Real8: return widened<double>(cursor);
    case Primitive::Complex8: return complex_value<float>(cursor);
    case Primitive::Complex16: return complex_value<double>(cursor);
    case Primitive::String: {
        auto text = cursor.get_string();
        if (!text) {
            return std::unexpected(text.error());
        }
        return Scalar{std::move(*text)};
    }
    case Primitive::Pointer: {
        auto class_id = cursor.get<std::uint16_t>();
        // The instance is read only after the class id succeeds, otherwise the id's error is
        // passed on; the order in the file is id first, then instance.
        auto instance = class_id ? cursor.get<std::uint32_t>()
                                 : std::expected<std::uint32_t, std::string>(
                                       std::unexpected(class_id.error()));
        if (!instance) {
            return std::unexpected(instance.error());
        }
        return Scalar{Pointer{*class_id, *instance}};
    }
    }
    // Reached only for a Primitive value that no case names.
    return std::unexpected(std::string("unknown element type"));
}

// A count from an earlier field; the all-ones 32-bit count means "none".
std::expected<std::uint64_t, std::string> extent_value(const Extent& extent,
                                                       const ClassDictionary& dictionary,
                                                       const std::vector<FieldValue>& values) {
    if (!extent.field) {
        return extent.count;
    }
    // add_field accepts only earlier scalar integer fields as sizes, and read_fields fills values
    // in order, so this entry already holds exactly one element, either an int64 or a uint64.
    const Scalar& count = values[*extent.field].elements.front();
    if (const auto* s = std::get_if<std::int64_t>(&count)) {
        if (*s < 0) {
            return std::unexpected(fmt::format("count {} is {}",
                                               dictionary.fields[*extent.field].name, *s));
        }
        return static_cast<std::uint64_t>(*s);
    }
    const auto u = std::get<std::uint64_t>(count);
    // Example: an INT_4U count of 4294967295 gives 0 elements, while the same number in an INT_8U
    // field stays a count of 4294967295.
    const bool none = dictionary.fields[*extent.field].primitive == Primitive::Int4U &&
                      u == 0xFFFFFFFFu;
    return none ? 0 : u;
}

}  // namespace

// Linear search by exact name; add_field keeps names unique, so the first match is the only one.
std::optional<std::size_t> ClassDictionary::index_of(std::string_view field) const {
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (fields[i].name == field) {
            return i;
        }
    }
    return std::nullopt;
}

std::expected<void, std::string> ClassDictionary::add_field(std::string field_name,
                                                            std::string type_text) {
    if (index_of(field_name)) {
        return std::unexpected(fmt::format("field {} is described twice", field_name));
    }
    // primitive starts as Char and is overwritten below once the type text is recognized.
    FieldDescription field{std::move(field_name), std::move(type_text), Primitive::Char, {}};
    std::string_view rest = field.type_text;
    // Example: "PTR_STRUCT(X)[n]" drops everything up to the first ')', which leaves "[n]" as
    // extents; the target class name is not kept.
    if (rest.starts_with("PTR_STRUCT(")) {
        const auto close = rest.find(')');
        if (close == std::string_view::npos) {
            return std::unexpected(fmt::format("field {} has the unknown type \"{}\"", field.name,
                                               field.type_text));
        }
        field.primitive = Primitive::Pointer;
        rest.remove_prefix(close + 1);
    } else {
        // Example: "REAL_8[n]" has the base "REAL_8" and the rest "[n]"; a type without a bracket
        // is all base.
        const auto base = rest.substr(0, rest.find('['));
        bool known = false;
        for (const auto& p : kPrimitives) {
            if (p.text == base) {
                field.primitive = p.primitive;
                known = true;
            }
        }
        if (!known) {
            return std::unexpected(fmt::format("field {} has the unknown type \"{}\"", field.name,
                                               field.type_text));
        }
        rest.remove_prefix(base.size());
    }
    // Each bracket pair is one extent, in written order: "[2][3]" gives extents 2 and 3, which
    // read_fields multiplies to 6 elements.
    while (!rest.empty()) {
        const auto close = rest.find(']');
        if (rest.front() != '[' || close == std::string_view::npos) {
            return std::unexpected(fmt::format("field {} has the unknown type \"{}\"", field.name,
                                               field.type_text));
        }
        const std::string_view inner = rest.substr(1, close - 1);
        Extent extent;
        const auto [end, ec] = std::from_chars(inner.data(), inner.data() + inner.size(),
                                               extent.count);
        // Any text that is not wholly a decimal number is taken as a field name. index_of sees
        // only fields already added, so the size field must come earlier, must be an integer type
        // and must have no extents of its own.
        if (ec != std::errc() || end != inner.data() + inner.size()) {
            extent.field = index_of(inner);
            if (!extent.field || !is_integer(fields[*extent.field].primitive) ||
                !fields[*extent.field].extents.empty()) {
                return std::unexpected(fmt::format(
                    "field {} is sized by \"{}\", which is no earlier integer field", field.name,
                    inner));
            }
        }
        field.extents.push_back(extent);
        rest.remove_prefix(close + 1);
    }
    fields.push_back(std::move(field));
    return {};
}

std::expected<std::vector<FieldValue>, std::string> read_fields(ByteCursor& cursor,
                                                               const ClassDictionary& dictionary) {
    // values is sized up front so that extent_value can look up earlier counts by index while
    // later entries are still empty.
    std::vector<FieldValue> values(dictionary.fields.size());
    for (std::size_t i = 0; i < dictionary.fields.size(); ++i) {
        const FieldDescription& field = dictionary.fields[i];
        FieldValue& value = values[i];
        if (field.extents.empty()) {
            auto element = read_element(cursor, field.primitive);
            if (!element) {
                return std::unexpected(fmt::format("field {}: {}", field.name, element.error()));
            }
            value.elements.push_back(std::move(*element));
            continue;
        }
        std::uint64_t count = 1;
        for (const Extent& extent : field.extents) {
            auto n = extent_value(extent, dictionary, values);
            if (!n) {
                return std::unexpected(fmt::format("field {}: {}", field.name, n.error()));
            }
            // A product that would pass the range of 64 bits fails instead of wrapping.
            if (__builtin_mul_overflow(count, *n, &count)) {
                return std::unexpected(fmt::format("field {}: element count overflows", field.name));
            }
        }
        // Rejects counts that the remaining bytes cannot hold before anything is reserved.
        // Example: REAL_8 with 1000 elements needs 8000 bytes, and 10 STRINGs need at least 30.
        std::uint64_t least = 0;
        if (__builtin_mul_overflow(count, least_size(field.primitive), &least) ||
            least > cursor.remaining()) {
            return std::unexpected(fmt::format("field {}: {} elements do not fit in the {} bytes "
                                               "left at offset {}",
                                               field.name, count, cursor.remaining(),
                                               cursor.offset()));
        }
        // CHAR and CHAR_U arrays keep a view into the cursor's bytes along with its absolute
        // offset, rather than one Scalar per byte; their elements stay empty.
        if (field.primitive == Primitive::Char || field.primitive == Primitive::CharU) {
            value.bytes_offset = cursor.offset();
            value.bytes = *cursor.get_bytes(count);  // the size was checked above
            continue;
        }
        value.elements.reserve(static_cast<std::size_t>(count));
        for (std::uint64_t k = 0; k < count; ++k) {
            auto element = read_element(cursor, field.primitive);
            if (!element) {
                return std::unexpected(fmt::format("field {}: {}", field.name, element.error()));
            }
            value.elements.push_back(std::move(*element));
        }
    }
    // The structure's declared length must be used up exactly.
    if (cursor.remaining() != 0) {
        return std::unexpected(fmt::format("{} bytes left over after the last described field",
                                           cursor.remaining()));
    }
    return values;
}

}  // namespace gwf::reader
