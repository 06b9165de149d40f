#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace arrow_flight {

// Arrow type codes as on the wire, plus `Dictionary` for a dictionary-encoded
// field, whose batches carry indices instead of values.
enum class TypeId : std::uint8_t {
    Null = 1,
    Int = 2,
    FloatingPoint = 3,
    Binary = 4,
    Utf8 = 5,
    Bool = 6,
    Decimal = 7,
    Date = 8,
    Time = 9,
    Timestamp = 10,
    Interval = 11,
    List = 12,
    Struct = 13,
    Union = 14,
    FixedSizeBinary = 15,
    FixedSizeList = 16,
    Map = 17,
    Duration = 18,
    LargeBinary = 19,
    LargeUtf8 = 20,
    LargeList = 21,
    RunEndEncoded = 22,
    BinaryView = 23,
    Utf8View = 24,
    ListView = 25,
    LargeListView = 26,
    Dictionary = 100,
};

enum class FloatPrecision : std::uint8_t { Half, Single, Double };
enum class UnionMode : std::uint8_t { Sparse, Dense };

struct DataType {
    TypeId id = TypeId::Null;
    int bit_width = 0;        // Int only: 8, 16, 32 or 64
    bool is_signed = false;   // Int only
    FloatPrecision precision = FloatPrecision::Double;  // FloatingPoint only
    UnionMode union_mode = UnionMode::Sparse;           // Union only

    bool is_int(int width, bool signed_) const {
        return id == TypeId::Int && bit_width == width && is_signed == signed_;
    }
    bool is_float(FloatPrecision p) const { return id == TypeId::FloatingPoint && precision == p; }
    // Int and FloatingPoint: the bytes of one value.
    std::size_t value_width() const {
        if (id == TypeId::Int) return static_cast<std::size_t>(bit_width / 8);
        return precision == FloatPrecision::Half ? 2 : precision == FloatPrecision::Single ? 4 : 8;
    }
};

struct Field {
    std::string name;
    DataType type;
    std::vector<Field> children;
    std::vector<std::pair<std::string, std::string>> metadata;

    // The value of the first metadata entry under `key`, or nothing.
    const std::string* metadata_value(std::string_view key) const;
};

// A stream's schema. Only little-endian schemas of metadata version V4 or V5
// are accepted, so every reader of a batch may assume both.
// Lets a map keyed by texts be searched with a string_view.
struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const noexcept { return std::hash<std::string_view>{}(text); }
};

struct Schema {
    std::vector<Field> fields;
    bool v4_unions = false;  // V4 unions still carry a validity buffer
    // Each name's first field, so that looking up every column of a wide
    // batch by name is not quadratic.
    std::unordered_map<std::string, std::size_t, TextHash, std::equal_to<>> first_field_index;
};

}  // namespace arrow_flight
