/*
 * Keeps the threads started in a scope so that they can all be joined, and records whether any of
 * them ended by an exception. spawn wraps each body to catch and report its exceptions.
 * wait_for_all, also run by the destructor, joins until the list stays empty.
 */
#include "vorlex/startup/thread_scope.hpp"

#include <exception>
#include <utility>

#include "vorlex/core/output.hpp"

namespace vorlex {

ThreadScope::~ThreadScope() { wait_for_all(); }

std::expected<void, VorlexError> ThreadScope::spawn(std::string name, std::function<void()> body) {
    // The body's exception is caught inside the thread itself, noted in panicked_ and written out,
    // so it never escapes the thread's entry.
    auto guarded = [this, name, body = std::move(body)] {
        try {
            body();
        } catch (const std::exception& e) {
            panicked_.store(true);
            write_error_line(fmt::format("thread '{}' panicked: {}", name, e.what()));
        } catch (...) {
            panicked_.store(true);
            write_error_line(fmt::format("thread '{}' panicked", name));
        }
    };
    auto thread = pipeline::NamedThread::spawn(std::move(name), std::move(guarded));
    if (!thread) return std::unexpected(VorlexError(VorlexErrorKind::VorlexSubsystemStartError));
    std::lock_guard lock(mutex_);
    threads_.push_back(std::move(*thread));
    return {};
}

void ThreadScope::wait_for_all() {
    // A scope thread may start another one while we wait: join until none is left.
    while (true) {
        std::vector<pipeline::NamedThread> running;
        {
            std::lock_guard lock(mutex_);
            // Joining happens outside the lock, so a thread being joined can still spawn into the
            // scope. Its new thread is picked up on the next pass.
            running.swap(threads_);
        }
        if (running.empty()) return;
        for (auto& thread : running) thread.join();
    }
}

std::expected<void, VorlexError> spawn_scoped_named_thread(ThreadScope& scope, std::string name,
                                                           std::function<void()> body) {
    return scope.spawn(std::move(name), std::move(body));
}

}  // namespace vorlex
