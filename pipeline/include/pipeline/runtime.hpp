#pragma once

#include <boost/asio/thread_pool.hpp>

#include <cstddef>

namespace pipeline {

// The process-wide asynchronous runtime: a pool of worker threads on which
// Async nodes and other tasks run as C++20 coroutines. Exactly one exists
// while the daemon runs; Async nodes find it through `Runtime::current()`.
class Runtime {
public:
    using Executor = boost::asio::thread_pool::executor_type;

    explicit Runtime(std::size_t worker_threads);
    ~Runtime();

    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    Executor executor() noexcept { return pool_.get_executor(); }

    // The runtime alive now; only valid between construction and destruction.
    static Runtime& current();

    // Whether the calling thread is one of the runtime's workers, where a
    // blocking wait would stall every task scheduled on that worker.
    static bool on_worker_thread() noexcept;

private:
    boost::asio::thread_pool pool_;
};

}  // namespace pipeline
