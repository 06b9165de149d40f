#pragma once

#include <expected>

#include "vorlex/config_info.hpp"
#include "vorlex/errors.hpp"

namespace vorlex {

// Runs the graph inside a thread scope and waits for every scope thread.
// An exception out of the graph assembly is raised again after the wait;
// a scope thread that ended by an exception raises "a scoped thread panicked".
std::expected<void, VorlexError> run_in_thread_scope(const ConfigInfo& config);

// Prints the settings line, runs the graph and prints the closing line on
// success; an error is passed back unchanged, with nothing printed.
std::expected<void, VorlexError> vorlex_main_loop(ConfigInfo config);

}  // namespace vorlex
