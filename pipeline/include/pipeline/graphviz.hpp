#pragma once

#include <expected>

#include "pipeline/error.hpp"
#include "pipeline/records.hpp"

namespace pipeline {

// Writes the wired graph as Graphviz DOT text to the open file descriptor:
// one node statement per node (name, kind and mode on three lines of its
// label) and one edge per output, labelled with the type its consumer takes.
// Each source output is walked on its own, so a node reached from two of
// them is written twice. Write failures lose text without an error.
std::expected<void, PipelineError> write_graphviz(const ConnectedSource& source, int fd);

}  // namespace pipeline
