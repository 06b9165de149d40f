#pragma once
// A few helper threads that share one node's work: each call splits the work
// into parts, runs part 0 on the calling thread and the others on the
// helpers, and returns once every part is done.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace vorlex::trends {

class ParallelParts {
public:
    explicit ParallelParts(std::size_t helpers);
    ParallelParts(const ParallelParts&) = delete;
    ParallelParts& operator=(const ParallelParts&) = delete;
    // Ends and joins the helpers.
    ~ParallelParts();

    // 1 + the number of helpers.
    std::size_t parts() const noexcept { return helpers_.size() + 1; }

    // Calls work(part) once for every part and waits for all of them. An
    // exception of a part is rethrown here, after every part has ended.
    void run(const std::function<void(std::size_t part)>& work);

private:
    void help(std::size_t part);

    std::mutex mutex_;
    std::condition_variable started_;
    std::condition_variable finished_;
    const std::function<void(std::size_t)>* work_ = nullptr;
    std::uint64_t round_ = 0;
    std::size_t running_ = 0;
    bool stopping_ = false;
    std::exception_ptr failure_;
    std::vector<std::jthread> helpers_;
};

}  // namespace vorlex::trends
