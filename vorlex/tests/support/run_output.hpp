#pragma once

// What vorlex and the front-end simulator said in an end-to-end test.
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include "support/child_process.hpp"

namespace vorlex::testing {

// The whole text of a file (a child's standard error), empty when absent.
std::string file_text(const std::filesystem::path& path);

// Reads the child's lines to its end, each within `line_timeout`; its exit status.
int read_to_exit(ChildProcess& child, std::chrono::milliseconds line_timeout);

// Writes out everything vorlex (with its standard error) and the simulator said, for a failed test.
void show_run_output(const std::optional<ChildProcess>& vorlex, const std::string& vorlex_stderr,
                     std::optional<ChildProcess>& simulator);

}  // namespace vorlex::testing
