#pragma once

#include <complex>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "byte_cursor.hpp"

namespace gwf::reader {

// The element types a dictionary names for a field.
enum class Primitive : std::uint8_t {
    Char, CharU, Int2S, Int2U, Int4S, Int4U, Int8S, Int8U,
    Real4, Real8, Complex8, Complex16, String, Pointer,
};

// One array extent: a fixed count, or the value of an earlier field.
struct Extent {
    std::uint64_t count = 0;
    std::optional<std::size_t> field;
};

struct FieldDescription {
    std::string name;
    std::string type_text;  // as the file's FrSE spells it
    Primitive primitive = Primitive::Char;
    std::vector<Extent> extents;  // empty for a single value
};

// The description of one class a file gives in its FrSH and FrSE records.
struct ClassDictionary {
    std::string name;
    std::uint16_t id = 0;
    std::uint64_t offset = 0;  // of the FrSH
    std::vector<FieldDescription> fields;
    bool checked = false;  // compared with what this reader needs

    std::optional<std::size_t> index_of(std::string_view field) const;

    // Adds an FrSE's field; its extents must name earlier integer fields.
    std::expected<void, std::string> add_field(std::string name, std::string type_text);
};

// A PTR_STRUCT: class id and instance of the target within the frame.
struct Pointer {
    std::uint16_t class_id = 0;
    std::uint32_t instance = 0;
    bool is_null() const { return class_id == 0 && instance == 0; }
};

using Scalar = std::variant<std::int64_t, std::uint64_t, double, std::complex<double>, std::string,
                            Pointer>;

// A field's value: its elements, or for CHAR arrays the range of raw bytes
// in the file (vector data is never copied).
struct FieldValue {
    std::vector<Scalar> elements;
    std::uint64_t bytes_offset = 0;
    std::span<const std::byte> bytes;
};

// Reads every field the dictionary describes; the cursor must end exactly
// at the structure's end.
std::expected<std::vector<FieldValue>, std::string> read_fields(ByteCursor& cursor,
                                                               const ClassDictionary& dictionary);

// Whether the dictionary has every field this reader uses of a class it
// knows, each with the type it expects. Unknown classes pass.
std::expected<void, std::string> check_known_layout(const ClassDictionary& dictionary);

}  // namespace gwf::reader
