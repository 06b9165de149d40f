/*
 * Reads a child's standard error file, drains a child's output up to its exit status, and prints
 * everything vorlex and the simulator said when an end-to-end test fails.
 */
#include "support/run_output.hpp"

#include <fstream>
#include <iostream>
#include <sstream>

namespace vorlex::testing {

std::string file_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

int read_to_exit(ChildProcess& child, std::chrono::milliseconds line_timeout) {
    // The loop stops at the first nullopt, so a line slower than line_timeout stops draining just
    // as end of output does; wait then allows 10 seconds.
    while (child.read_line(line_timeout)) {
    }
    return child.wait(std::chrono::seconds(10));
}

void show_run_output(const std::optional<ChildProcess>& vorlex, const std::string& vorlex_stderr,
                     std::optional<ChildProcess>& simulator) {
    if (vorlex) {
        std::cout << "--- vorlex output ---\n";
        for (const std::string& line : vorlex->lines()) std::cout << line << "\n";
        std::cout << "--- vorlex standard error ---\n" << vorlex_stderr;
    }
    if (simulator) {
        // The simulator's remaining output is read, 100 ms per line, so lines() is complete before
        // printing.
        while (simulator->read_line(std::chrono::milliseconds(100))) {
        }
        std::cout << "--- simulator output ---\n";
        for (const std::string& line : simulator->lines()) std::cout << line << "\n";
    }
    std::cout << "---" << std::endl;
}

}  // namespace vorlex::testing
