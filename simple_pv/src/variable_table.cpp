/*
 * Keeps variables in insertion order with a name index into that vector.
 */
#include "variable_table.hpp"

namespace simple_pv {

bool VariableTable::add(Variable variable) {
    // The index recorded is the slot push_back fills next; a duplicate name leaves both containers
    // unchanged.
    const auto [it, inserted] = by_name_.try_emplace(variable.name(), variables_.size());
    if (!inserted) return false;
    variables_.push_back(std::move(variable));
    return true;
}

std::optional<std::size_t> VariableTable::find(std::string_view name) const {
    const auto it = by_name_.find(name);
    if (it == by_name_.end()) return std::nullopt;
    return it->second;
}

void VariableTable::sample_all(EpicsTime now) {
    for (Variable& v : variables_) v.sample(now);
}

}  // namespace simple_pv
