#pragma once

#include <string>
#include <string_view>

#include "pipeline/node_identity.hpp"

namespace pipeline {

// Writes one whole line to standard output and flushes it, so that lines of
// different threads never mix and a pipe or log file sees them at once.
void write_stdout_line(std::string_view line);

// The lifecycle lines of one running node: "starting" when made, "exiting"
// when released, in the form "Logger: <kind> <name>  - <message>".
class Logger {
public:
    Logger(NodeKind kind, std::string name);
    ~Logger();

    Logger(const Logger&) = delete;
    Logger& operator=(const Logger&) = delete;

    void log(std::string_view message) const;

private:
    std::string name_;
    NodeKind kind_;
};

}  // namespace pipeline
