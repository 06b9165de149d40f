#pragma once

#include <expected>
#include <optional>
#include <string>

#include "vorlex/core/config_info.hpp"
#include "vorlex/core/errors.hpp"
#include "vorlex/startup/graph_assembly.hpp"
#include "vorlex/startup/thread_scope.hpp"

namespace vorlex {

// How a run that was started and taken down in order ended: the error its
// source's input failed with, if it failed (a requested stop or a normal end
// of input is no failure), and the frames its outputs could not write.
struct CompletedRun {
    std::optional<VorlexError> source_failure;
    std::optional<std::string> lost_frames;
};

// Starts the "epics" exporter inside `scope`, assembles the processing graph,
// writes it out on --dump-graph, starts it, watches it until its source has
// finished (or a stop signal asks it to stop) and takes it down. The
// exporter is told to end on every way out. An error here means the graph
// could not be assembled or started.
std::expected<CompletedRun, VorlexError> run_pipeline_graph(
    const ConfigInfo& config, ThreadScope& scope,
    const GraphAssembler& assemble = assemble_processing_graph);

}  // namespace vorlex
