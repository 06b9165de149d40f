#pragma once

#include <exception>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pipeline/error.hpp"
#include "pipeline/named_thread.hpp"
#include "pipeline/queue.hpp"
#include "pipeline/records.hpp"

// What the Thread run loops and the Async tasks share.
namespace pipeline::detail {

using RunResult = std::expected<void, PipelineError>;

// Prints the one line that tells which node a body exception ended, and
// gives the node's result for it.
PipelineError report_body_exception(std::string_view node_name, std::exception_ptr exception);

// Calls `run`; an exception escaping it ends the node only, as a reported
// `GeneralError`.
template <typename Run>
RunResult run_guarded(std::string_view node_name, Run&& run) {
    try {
        return run();
    } catch (...) {
        return std::unexpected(report_body_exception(node_name, std::current_exception()));
    }
}

// Sends one reference of `item` to every output in order; false at the
// first output whose node has ended (the later outputs get nothing).
template <typename O>
bool send_to_all(const std::vector<QueueSender<O>>& outputs, Item<O> item) {
    if (outputs.empty()) return true;
    for (std::size_t i = 0; i + 1 < outputs.size(); ++i) {
        if (!outputs[i].send(item)) return false;
    }
    return outputs.back().send(std::move(item)).has_value();
}

// The blocking receive step: the next item with the depth written, or
// nullopt once the input is closed and drained.
template <typename I>
std::optional<Item<I>> receive_blocking(QueueReceiver<I>& input, const QueueDepth& depth) {
    auto item = input.recv_blocking();
    if (item) depth.set(input.len());
    return item;
}

// Sets the source's finished flag however its body is left.
class FinishOnExit {
public:
    explicit FinishOnExit(SourceControl control) : control_(std::move(control)) {}
    FinishOnExit(const FinishOnExit&) = delete;
    FinishOnExit& operator=(const FinishOnExit&) = delete;
    ~FinishOnExit() { control_.finish(std::move(result_)); }

    void set(RunResult result) { result_ = std::move(result); }

private:
    SourceControl control_;
    RunResult result_ = std::unexpected(PipelineError::general("source ended abnormally"));
};

// The thread-start closure of a Thread node: creates its named thread, or
// reports `PipelineStartupError` (the run object is then released unrun).
template <typename Work>
ThreadStart make_thread_start(std::string name, Work work) {
    return [name = std::move(name), work = std::move(work)](
               std::size_t stack_size) mutable -> std::expected<RunHandle, PipelineError> {
        auto thread = NamedThread::spawn(name, std::move(work), stack_size);
        if (!thread) return std::unexpected(PipelineError::startup_error());
        return RunHandle(std::move(*thread));
    };
}

}  // namespace pipeline::detail
