/*
 * Typed field access by name for a parsed structure: each lookup finds the field's index in the
 * dictionary and returns its first element, and std::get throws bad_variant_access if that element
 * holds another type.
 */
#include "parsed_structure.hpp"

#include <cstdlib>

namespace gwf::reader {

const FieldValue& ParsedStructure::field(std::string_view name) const {
    // A name the dictionary lacks ends the program instead of returning an error.
    const auto index = dictionary->index_of(name);
    if (!index) {
        std::abort();  // the layout check guarantees the field
    }
    return values[*index];
}

std::uint64_t ParsedStructure::unsigned_value(std::string_view name) const {
    return std::get<std::uint64_t>(field(name).elements.front());
}

std::int64_t ParsedStructure::signed_value(std::string_view name) const {
    return std::get<std::int64_t>(field(name).elements.front());
}

double ParsedStructure::real(std::string_view name) const {
    return std::get<double>(field(name).elements.front());
}

const std::string& ParsedStructure::text(std::string_view name) const {
    return std::get<std::string>(field(name).elements.front());
}

Pointer ParsedStructure::pointer(std::string_view name) const {
    return std::get<Pointer>(field(name).elements.front());
}

}  // namespace gwf::reader
