/*
 * Stores variables by index and maps full names to those indexes.
 */
#pragma once
// The variables a server publishes, by full name.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "variable.hpp"

namespace simple_pv {

class VariableTable {
public:
    // False when the name is taken.
    bool add(Variable variable);
    std::optional<std::size_t> find(std::string_view name) const;
    // Unchecked: the index must come from find.
    Variable& at(std::size_t index) { return variables_[index]; }
    const Variable& at(std::size_t index) const { return variables_[index]; }
    void sample_all(EpicsTime now);

private:
    // The transparent hash, with std::equal_to<>, lets find look up a string_view without building
    // a std::string.
    struct NameHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
    };

    std::vector<Variable> variables_;
    std::unordered_map<std::string, std::size_t, NameHash, std::equal_to<>> by_name_;
};

}  // namespace simple_pv
