#pragma once

#include <expected>

#include "vorlex/startup/config_info.hpp"
#include "vorlex/startup/errors.hpp"
#include "vorlex/startup/run_pipeline_graph.hpp"

namespace vorlex {

// Runs the graph inside a thread scope and waits for every scope thread.
// An exception out of the graph assembly is raised again after the wait;
// a scope thread that ended by an exception raises "a scoped thread panicked".
std::expected<CompletedRun, VorlexError> run_in_thread_scope(
    const ConfigInfo& config, const GraphAssembler& assemble = assemble_processing_graph);

// Prints the settings line, runs the graph and prints the closing line once
// the graph is taken down; then the error its source's input failed with, if
// any, is the result. An assembly or start error is passed back unchanged,
// with nothing printed.
std::expected<void, VorlexError> vorlex_main_loop(
    ConfigInfo config, const GraphAssembler& assemble = assemble_processing_graph);

}  // namespace vorlex
