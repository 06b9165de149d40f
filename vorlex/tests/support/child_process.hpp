#pragma once

// Runs a test tool or the daemon as a child process and reads its standard
// output line by line, with a time limit on every wait.
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

namespace vorlex::testing {

class ChildProcess {
public:
    // Starts `program` with `args`; standard output is piped to the test,
    // standard error goes to `stderr_path` when given, else it is inherited.
    ChildProcess(const std::string& program, const std::vector<std::string>& args,
                 const std::string& stderr_path = {});
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // The next line without its newline, or nothing at end of output or time-out.
    std::optional<std::string> read_line(std::chrono::milliseconds timeout);
    // Reads lines until one contains `text`; the lines read on the way are kept.
    std::optional<std::string> wait_for_line_containing(const std::string& text,
                                                        std::chrono::milliseconds timeout);
    const std::vector<std::string>& lines() const { return lines_; }

    void signal(int signal_number);
    // The exit status, or -1 when the process did not end in time (it is then killed),
    // or 128 + the signal that ended it.
    int wait(std::chrono::milliseconds timeout);

private:
    pid_t pid_ = -1;
    int stdout_fd_ = -1;
    std::string pending_;
    std::vector<std::string> lines_;
    bool reaped_ = false;
};

}  // namespace vorlex::testing
