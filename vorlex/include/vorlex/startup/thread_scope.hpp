#pragma once

#include <atomic>
#include <expected>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "pipeline/named_thread.hpp"
#include "vorlex/core/errors.hpp"

namespace vorlex {

// The scope of the main loop's own threads ("epics"): whoever owns it waits,
// with `wait_for_all`, until every thread started in it has ended. A thread
// whose body throws is recorded as having panicked.
class ThreadScope {
public:
    ThreadScope() = default;
    ThreadScope(const ThreadScope&) = delete;
    ThreadScope& operator=(const ThreadScope&) = delete;
    // Waits for the threads still running.
    ~ThreadScope();

    // Starts `body` on a thread named `name` with a 10 MiB stack.
    std::expected<void, VorlexError> spawn(std::string name, std::function<void()> body);

    // Returns once every thread started in the scope has ended.
    void wait_for_all();

    // Whether a thread of the scope ended by an exception.
    bool a_thread_panicked() const noexcept { return panicked_.load(); }

private:
    std::mutex mutex_;
    std::vector<pipeline::NamedThread> threads_;
    std::atomic<bool> panicked_{false};
};

// Starts a named thread with a 10 MiB stack inside `scope`, which waits for
// it; `VorlexSubsystemStartError` when the system refuses the thread.
std::expected<void, VorlexError> spawn_scoped_named_thread(ThreadScope& scope, std::string name,
                                                           std::function<void()> body);

}  // namespace vorlex
