/*
 * Counts stop signals in one lock-free atomic: the handler increments it, and the main loop polls
 * it through stop_signal_received.
 */
#include "stop_signals.hpp"

#include <atomic>
#include <csignal>

namespace vorlex {

namespace {

std::atomic<int> stop_signals{0};
static_assert(std::atomic<int>::is_always_lock_free, "used from a signal handler");

extern "C" void on_stop_signal(int signal_number) {
    if (stop_signals.fetch_add(1) > 0) {
        std::signal(signal_number, SIG_DFL);
        std::raise(signal_number);
    }
}

bool is_ignored(int signal_number) {
    struct sigaction current {};
    // Passing no new action only reads the current one and changes nothing.
    sigaction(signal_number, nullptr, &current);
    return current.sa_handler == SIG_IGN;
}

}  // namespace

void install_stop_signal_handlers() {
    struct sigaction action {};
    action.sa_handler = on_stop_signal;
    sigemptyset(&action.sa_mask);
    // SA_RESTART resumes the system calls a signal interrupts, so they do not fail with EINTR.
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    // Started under nohup, the caller asked for SIGHUP not to stop the run.
    if (!is_ignored(SIGHUP)) sigaction(SIGHUP, &action, nullptr);
}

bool stop_signal_received() noexcept { return stop_signals.load() > 0; }

}  // namespace vorlex
