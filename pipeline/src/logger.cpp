#include "pipeline/logger.hpp"

#include <cstdio>

#include <fmt/format.h>

namespace pipeline {

void write_stdout_line(std::string_view line) {
    // One fwrite holds the stream's lock for the whole line.
    std::string text(line);
    text.push_back('\n');
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

Logger::Logger(NodeKind kind, std::string name) : name_(std::move(name)), kind_(kind) {
    log("starting");
}

Logger::~Logger() { log("exiting"); }

void Logger::log(std::string_view message) const {
    write_stdout_line(fmt::format("Logger: {} {}  - {}", kind_, name_, message));
}

}  // namespace pipeline
