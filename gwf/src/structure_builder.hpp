#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <expected>
#include <optional>
#include <span>
#include <string_view>
#include <type_traits>
#include <vector>

#include "class_layouts.hpp"
#include "gwf/error.hpp"

namespace gwf {

// A PTR_STRUCT: class id and instance of the target in the same frame.
struct Ref {
    ClassId class_id{};
    std::uint32_t instance = 0;
    static constexpr Ref null() { return Ref{static_cast<ClassId>(0), 0}; }
};

// One finished structure: header and leading fields, an optional large
// payload that is never copied (vector data), the trailing fields with the
// checksum, and the CRC register over the whole structure.
struct Structure {
    std::span<const std::byte> head;
    std::span<const std::byte> payload;
    std::span<const std::byte> tail;
    std::uint64_t length = 0;
    std::uint32_t crc_register = 0;
};

// Lays out one structure field by field, little-endian. A field that cannot
// be stored (a text too long or holding a NUL) is remembered and makes
// `finish` fail, so callers check once per structure.
class StructureBuilder {
public:
    void begin(ClassId class_id, std::uint32_t instance);

    template <typename T>
    void put(T value) {
        static_assert(std::is_arithmetic_v<T>);
        std::byte bytes[sizeof(T)];
        std::memcpy(bytes, &value, sizeof(T));
        current().insert(current().end(), bytes, bytes + sizeof(T));
    }
    void put_raw(std::span<const std::byte> bytes);
    void put_string(std::string_view text);
    void put_ref(Ref ref);
    // Large bytes kept by reference; later fields go after them.
    void put_payload(std::span<const std::byte> bytes);

    // Patches the length and appends the checksum.
    std::expected<Structure, Error> finish();

private:
    std::vector<std::byte>& current() { return in_tail_ ? tail_ : head_; }

    std::vector<std::byte> head_;
    std::vector<std::byte> tail_;
    std::span<const std::byte> payload_;
    bool in_tail_ = false;
    std::optional<Error> error_;
};

}  // namespace gwf
