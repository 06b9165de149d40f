#pragma once

#include <condition_variable>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>

#include "pipeline/error.hpp"

namespace pipeline {

// The handle of one task spawned on the runtime. Letting it go neither waits
// for nor cancels the task; the task's result is kept here for whoever asks.
class TaskHandle {
public:
    using Result = std::expected<void, PipelineError>;

    TaskHandle() : state_(std::make_shared<State>()) {}

    // Called once by the task's completion.
    void complete(Result result) const {
        {
            std::lock_guard lock(state_->mutex);
            state_->result = std::move(result);
        }
        state_->completed.notify_all();
    }

    bool finished() const {
        std::lock_guard lock(state_->mutex);
        return state_->result.has_value();
    }

    // Waits until the task has ended and gives its result.
    Result wait() const {
        std::unique_lock lock(state_->mutex);
        state_->completed.wait(lock, [this] { return state_->result.has_value(); });
        return *state_->result;
    }

private:
    struct State {
        std::mutex mutex;
        std::condition_variable completed;
        std::optional<Result> result;
    };
    std::shared_ptr<State> state_;
};

}  // namespace pipeline
