/*
 * Runs the pipeline graph inside a thread scope and logs around it. run_in_thread_scope waits for
 * every scoped thread before reporting anything. It then rethrows a captured exception first,
 * turns a panicked scoped thread into an exception next, and only then returns the graph's result.
 */
#include "vorlex/main_loop.hpp"

#include <exception>
#include <stdexcept>

#include "vorlex/debug_form.hpp"
#include "vorlex/output.hpp"
#include "vorlex/run_pipeline_graph.hpp"
#include "vorlex/thread_scope.hpp"

namespace vorlex {

std::expected<void, VorlexError> run_in_thread_scope(const ConfigInfo& config) {
    ThreadScope scope;
    std::expected<void, VorlexError> result;
    std::exception_ptr failure;
    try {
        result = run_pipeline_graph(config, scope);
    } catch (...) {
        failure = std::current_exception();
    }
    scope.wait_for_all();
    if (failure) std::rethrow_exception(failure);
    if (scope.a_thread_panicked()) throw std::runtime_error("a scoped thread panicked");
    return result;
}

std::expected<void, VorlexError> vorlex_main_loop(ConfigInfo config) {
    write_line(debug_form(config));
    auto result = run_in_thread_scope(config);
    if (result) write_line("All services have closed down, exiting vorlex_main_loop");
    return result;
}

}  // namespace vorlex
