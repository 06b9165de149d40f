#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "dictionary.hpp"

namespace gwf::reader {

// One structure of a frame, its fields read through the file's dictionary.
struct ParsedStructure {
    std::uint64_t offset = 0;
    const ClassDictionary* dictionary = nullptr;
    std::uint32_t instance = 0;
    std::vector<FieldValue> values;

    const std::string& class_name() const { return dictionary->name; }

    // Typed access to fields the dictionary was checked to have with these
    // types (check_known_layout).
    const FieldValue& field(std::string_view name) const;
    std::uint64_t unsigned_value(std::string_view name) const;
    std::int64_t signed_value(std::string_view name) const;
    double real(std::string_view name) const;
    const std::string& text(std::string_view name) const;
    Pointer pointer(std::string_view name) const;
};

}  // namespace gwf::reader
