/*
 * Runs one piece of work on the calling thread and on a fixed set of helper threads at once,
 * giving each its own part number, and waits until all of them finish. run publishes the work and
 * advances a round counter under the mutex, takes part 0 itself, then waits for the helpers to
 * count down. Helpers keep the first exception they catch, and run rethrows it after any from the
 * caller's own part.
 */
#include "vorlex/trends/parallel_parts.hpp"

namespace vorlex::trends {

ParallelParts::ParallelParts(std::size_t helpers) {
    helpers_.reserve(helpers);
    for (std::size_t part = 1; part <= helpers; ++part) {
        helpers_.emplace_back([this, part] { help(part); });
    }
}

// stopping_ is set under the mutex before the helpers are woken and joined, so no helper can miss
// the stop and wait forever.
ParallelParts::~ParallelParts() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    started_.notify_all();
    helpers_.clear();  // joins
}

void ParallelParts::run(const std::function<void(std::size_t part)>& work) {
    {
        std::lock_guard lock(mutex_);
        work_ = &work;
        running_ = helpers_.size();
        failure_ = nullptr;
        ++round_;
    }
    started_.notify_all();
    std::exception_ptr own_failure;
    try {
        work(0);
    } catch (...) {
        own_failure = std::current_exception();
    }
    std::unique_lock lock(mutex_);
    // The helpers never block inside a part, so every round ends.
    finished_.wait(lock, [this] { return running_ == 0; });
    work_ = nullptr;
    if (own_failure) std::rethrow_exception(own_failure);
    if (failure_) std::rethrow_exception(failure_);
}

void ParallelParts::help(std::size_t part) {
    std::uint64_t seen = 0;
    std::unique_lock lock(mutex_);
    while (true) {
        // seen holds the last round this helper ran, so a spurious wakeup or an unchanged round_
        // never runs a part twice.
        started_.wait(lock, [&] { return stopping_ || round_ != seen; });
        if (stopping_) return;
        seen = round_;
        const auto* work = work_;
        lock.unlock();
        std::exception_ptr failure;
        try {
            (*work)(part);
        } catch (...) {
            failure = std::current_exception();
        }
        lock.lock();
        if (failure && !failure_) failure_ = failure;
        if (--running_ == 0) finished_.notify_one();
    }
}

}  // namespace vorlex::trends
