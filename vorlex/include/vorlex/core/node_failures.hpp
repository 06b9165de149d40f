#pragma once
// A node that ends with an error of its own ends the run: the nodes above it
// see only that their sends fail, and the source ends as if shutting down.
// Such a node prints its error where it occurs and records it here, so that
// the run's closing "Error:" line names the cause.

#include <optional>
#include <string_view>

#include "vorlex/core/errors.hpp"

namespace vorlex {

// Prints "<node>: <error>" and records it, as a graph error carrying that
// line, when it is the run's first.
void report_node_failure(std::string_view node, std::string_view error);

// The first error recorded since the last clear.
std::optional<VorlexError> first_node_failure();

// Forgets what was recorded; a new run starts with it.
void clear_node_failures();

}  // namespace vorlex
