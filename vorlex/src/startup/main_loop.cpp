/*
 * Runs the pipeline graph inside a ThreadScope and turns its outcome into the process result. That
 * result is a run error, lost frames, a source failure or success, checked in that order.
 */
#include "vorlex/startup/main_loop.hpp"

#include <exception>
#include <stdexcept>

#include "vorlex/core/output.hpp"
#include "vorlex/startup/debug_form.hpp"
#include "vorlex/startup/run_pipeline_graph.hpp"
#include "vorlex/startup/thread_scope.hpp"

namespace vorlex {

std::expected<CompletedRun, VorlexError> run_in_thread_scope(const ConfigInfo& config,
                                                              const GraphAssembler& assemble) {
    ThreadScope scope;
    std::expected<CompletedRun, VorlexError> result;
    std::exception_ptr failure;
    try {
        result = run_pipeline_graph(config, scope, assemble);
    } catch (...) {
        failure = std::current_exception();
    }
    // Every scoped thread is joined before any exception is rethrown or a result returned, so no
    // thread outlives the scope or still uses config.
    scope.wait_for_all();
    if (failure) std::rethrow_exception(failure);
    // A thread that ended by an exception turns an otherwise normal run into an exception. This is
    // checked only after any exception from the run itself has been rethrown.
    if (scope.a_thread_panicked()) throw std::runtime_error("a scoped thread panicked");
    return result;
}

std::expected<void, RunFailure> vorlex_main_loop(ConfigInfo config, const GraphAssembler& assemble) {
    write_line(debug_form(config));
    auto result = run_in_thread_scope(config, assemble);
    if (!result) return std::unexpected(result.error());
    write_line("All services have closed down, exiting vorlex_main_loop");
    // A failed acquisition, or lost data, must not look like success to
    // whoever supervises us. Lost frames come first: that data is gone for
    // good.
    if (result->lost_frames) {
        // With both set, the text reads as the lost-frames summary, then "; the input failed: ",
        // then the source failure.
        std::string text = *result->lost_frames;
        if (result->source_failure) text += "; the input failed: " + result->source_failure->debug();
        return std::unexpected(RunFailure::lost_frames(std::move(text)));
    }
    if (result->source_failure) return std::unexpected(*result->source_failure);
    return {};
}

}  // namespace vorlex
