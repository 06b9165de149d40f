#pragma once

#include <expected>
#include <string>

#include "vorlex/core/config_info.hpp"
#include "vorlex/core/errors.hpp"
#include "vorlex/startup/run_pipeline_graph.hpp"

namespace vorlex {

// Why a run ends with exit status 1: what its "Error: " line shows after the
// colon. A daemon error shows its debug form; frames lost by a run that
// ended in order show their summary, e.g. "2 raw frames could not be written
// (last: ...)".
class RunFailure {
public:
    // Implicit: every daemon error that ends a run is a failure of it.
    RunFailure(const VorlexError& error) : text_(error.debug()) {}
    static RunFailure lost_frames(std::string summary) { return RunFailure(std::move(summary)); }

    const std::string& debug() const noexcept { return text_; }

private:
    explicit RunFailure(std::string text) : text_(std::move(text)) {}
    std::string text_;
};

// Runs the graph inside a thread scope and waits for every scope thread.
// An exception out of the graph assembly is raised again after the wait;
// a scope thread that ended by an exception raises "a scoped thread panicked".
std::expected<CompletedRun, VorlexError> run_in_thread_scope(
    const ConfigInfo& config, const GraphAssembler& assemble = assemble_processing_graph);

// Prints the settings line, runs the graph and prints the closing line once
// the graph is taken down; then lost frames and the error its source's input
// failed with, if any, are the result. An assembly or start error is passed
// back unchanged, with nothing printed.
std::expected<void, RunFailure> vorlex_main_loop(ConfigInfo config,
                                                 const GraphAssembler& assemble = assemble_processing_graph);

}  // namespace vorlex
