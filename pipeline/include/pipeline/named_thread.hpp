#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <system_error>

#include <pthread.h>

namespace pipeline {

// Every long-lived thread of the daemon runs with this stack size.
inline constexpr std::size_t kThreadStackSize = 10 * 1024 * 1024;

// An operating-system thread with a name (cut to the 15 bytes Linux keeps)
// and a 10 MiB stack unless told otherwise. Joined by `join()` or on destruction.
class NamedThread {
public:
    static std::expected<NamedThread, std::error_code> spawn(
        std::string name, std::move_only_function<void()> body,
        std::size_t stack_size = kThreadStackSize);

    NamedThread(NamedThread&& other) noexcept;
    NamedThread& operator=(NamedThread&& other) noexcept;
    NamedThread(const NamedThread&) = delete;
    NamedThread& operator=(const NamedThread&) = delete;
    ~NamedThread();

    bool joinable() const noexcept { return joinable_; }
    void join();
    const std::string& name() const noexcept { return name_; }

private:
    NamedThread(pthread_t handle, std::string name) : handle_(handle), name_(std::move(name)) {}

    pthread_t handle_{};
    bool joinable_ = true;
    std::string name_;
};

}  // namespace pipeline
