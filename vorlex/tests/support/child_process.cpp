/*
 * Starts a child with posix_spawn, with its standard output as the write end of a pipe, and reads
 * that pipe through a buffer that is split into lines. Each line handed out is also recorded in
 * lines_, so a failing test can print everything the child said. wait_for_line_containing reads
 * through read_line, so lines it skips are recorded as well. The child is reaped once, either by
 * wait or by the destructor, which kills it first; reaped_ keeps the two from reaping it twice.
 */
#include "support/child_process.hpp"

#include <cerrno>
#include <csignal>
#include <stdexcept>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace vorlex::testing {

ChildProcess::ChildProcess(const std::string& program, const std::vector<std::string>& args,
                           const std::string& stderr_path) {
    // O_CLOEXEC keeps both pipe ends out of the child except the copy dup2'ed onto its standard
    // output, so the read end reaches end of file when that copy closes.
    int pipe_fds[2];
    if (pipe2(pipe_fds, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe failed");
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
    if (!stderr_path.empty()) {
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, stderr_path.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
    }
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& arg : args) {
        argv.push_back(const_cast<char*>(arg.c_str()));
    }
    argv.push_back(nullptr);
    // posix_spawn, unlike posix_spawnp, does no PATH lookup, so program must be a path. The child
    // gets this process's environment, including anything set with setenv beforehand.
    int result = posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent's own write end is closed at once. Otherwise that copy would keep the pipe open,
    // and read would never report end of file.
    close(pipe_fds[1]);
    if (result != 0) {
        close(pipe_fds[0]);
        throw std::runtime_error("cannot start " + program);
    }
    stdout_fd_ = pipe_fds[0];
}

ChildProcess::~ChildProcess() {
    if (!reaped_) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    close(stdout_fd_);
}

std::optional<std::string> ChildProcess::read_line(std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        // A complete line already in the buffer is returned before any waiting, so even a zero
        // timeout still yields lines that are already buffered.
        if (std::size_t newline = pending_.find('\n'); newline != std::string::npos) {
            std::string line = pending_.substr(0, newline);
            pending_.erase(0, newline + 1);
            lines_.push_back(line);
            return line;
        }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        // The time left is recomputed on each round, so several partial reads share one deadline
        // instead of each getting the full timeout.
        if (left.count() <= 0) {
            return std::nullopt;
        }
        pollfd poll_fd{stdout_fd_, POLLIN, 0};
        int ready = poll(&poll_fd, 1, static_cast<int>(left.count()));
        // A poll interrupted by a signal is retried with whatever time remains.
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready <= 0) {
            return std::nullopt;
        }
        char buffer[4096];
        ssize_t got = ::read(stdout_fd_, buffer, sizeof buffer);
        // A read of 0 means the child closed its output; that case and a read error both end
        // reading with nullopt.
        if (got <= 0) {
            return std::nullopt;
        }
        pending_.append(buffer, static_cast<std::size_t>(got));
    }
}

std::optional<std::string> ChildProcess::wait_for_line_containing(const std::string& text,
                                                                   std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        // left can be negative once the deadline has passed between two reads, so it is clamped at
        // zero.
        std::optional<std::string> line = read_line(std::max(left, std::chrono::milliseconds{0}));
        if (!line) {
            return std::nullopt;
        }
        if (line->find(text) != std::string::npos) {
            return line;
        }
    }
}

void ChildProcess::signal(int signal_number) { kill(pid_, signal_number); }

// Polls with WNOHANG every 10 ms until the deadline. For example, a child ended by signal 15 gives
// 128 + 15 = 143, and one that exits with 2 gives 2.
int ChildProcess::wait(std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        int status = 0;
        pid_t done = waitpid(pid_, &status, WNOHANG);
        if (done == pid_) {
            reaped_ = true;
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            // Past the deadline the child is killed and reaped here, so the destructor will not
            // try to kill and wait on it again.
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
            reaped_ = true;
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds{10});
    }
}

}  // namespace vorlex::testing
