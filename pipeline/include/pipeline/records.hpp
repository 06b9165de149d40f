#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "pipeline/error.hpp"
#include "pipeline/named_thread.hpp"
#include "pipeline/node_identity.hpp"
#include "pipeline/oneshot.hpp"
#include "pipeline/task_handle.hpp"

namespace pipeline {

// Releases an Async node's task when the graph is started.
class StartSignal {
public:
    explicit StartSignal(OneShotSender<std::monostate> sender) : sender_(std::move(sender)) {}

    // False when the task no longer waits for it.
    bool send() && { return std::move(sender_).send(std::monostate{}).has_value(); }

private:
    OneShotSender<std::monostate> sender_;
};

// What can be waited for after a node has started: its thread, its task
// (let go, never awaited), or nothing.
class RunHandle {
public:
    RunHandle() = default;
    explicit RunHandle(NamedThread thread) : handle_(std::move(thread)) {}
    explicit RunHandle(TaskHandle task) : handle_(std::move(task)) {}

    // Waits for a thread (its result is discarded) or lets a task go; the
    // handle is empty afterwards, so a second join does nothing.
    void join();

    bool empty() const noexcept { return std::holds_alternative<std::monostate>(handle_); }
    bool is_thread() const noexcept { return std::holds_alternative<NamedThread>(handle_); }
    bool is_task() const noexcept { return std::holds_alternative<TaskHandle>(handle_); }

private:
    std::variant<std::monostate, NamedThread, TaskHandle> handle_;
};

// Creates a Thread node's thread with the given stack size, once.
using ThreadStart = std::move_only_function<std::expected<RunHandle, PipelineError>(std::size_t)>;

// An Async node's task, already spawned and waiting, with its start signal.
struct AsyncStart {
    TaskHandle task;
    StartSignal signal;
};

using StartInfo = std::variant<ThreadStart, AsyncStart>;

class ConnectedNode;
struct PendingStart;

// The graph record of a wired sink or node. Copies share one start state,
// so whichever copy is started first starts the node.
class ConnectedNode {
public:
    ConnectedNode(NodeIdentity identity, std::string type_name, StartInfo start);
    ConnectedNode(NodeIdentity identity, std::string type_name, StartInfo start,
                  std::vector<ConnectedNode> downstream);

    const NodeIdentity& identity() const noexcept { return identity_; }
    const std::string& type_name() const noexcept { return type_name_; }

    // Takes the start information and the downstream records out, once.
    std::optional<PendingStart> take_start() const;

    // The records below, read under the node's lock; empty once started.
    std::vector<ConnectedNode> downstream() const;

    // Whether `other` is a record of the same node.
    bool same_node(const ConnectedNode& other) const noexcept { return state_ == other.state_; }

private:
    struct State;
    NodeIdentity identity_;
    std::string type_name_;
    std::shared_ptr<State> state_;
};

struct PendingStart {
    StartInfo start;
    std::vector<ConnectedNode> downstream;
};

using StopFlag = std::shared_ptr<const std::atomic<bool>>;

// The stop and finished flags of a source, shared between the graph and
// the source's run loop, and what its body returned.
class SourceControl {
public:
    SourceControl();

    StopFlag stop_flag() const;
    // Asks the source to stop (atomic exchange to true).
    void request_stop() const noexcept;

    // Records the body's result, then sets the finished flag.
    void finish(std::expected<void, PipelineError> result) const;
    bool finished() const noexcept;
    // The body's result; meaningful once `finished()`.
    std::expected<void, PipelineError> result() const;

private:
    struct State;
    std::shared_ptr<State> state_;
};

// The wired source: what `start_pipeline` consumes.
struct ConnectedSource {
    StartInfo start;
    NodeIdentity identity;
    std::vector<ConnectedNode> outputs;
    SourceControl control;
};

// The record of one started node. Releasing it joins the node first, then
// releases the records below it in output order.
class RunningNode {
public:
    RunningNode(RunHandle handle, NodeIdentity identity, std::string type_name,
                std::vector<RunningNode> downstream);
    RunningNode(RunningNode&&) noexcept = default;
    RunningNode& operator=(RunningNode&&) noexcept = default;
    ~RunningNode();

    void join() { handle_.join(); }
    // Joins this node, then each subtree below it in output order.
    void take_down();

    const RunHandle& handle() const noexcept { return handle_; }
    const NodeIdentity& identity() const noexcept { return identity_; }
    const std::string& type_name() const noexcept { return type_name_; }
    const std::vector<RunningNode>& downstream() const noexcept { return downstream_; }

private:
    RunHandle handle_;
    NodeIdentity identity_;
    std::string type_name_;
    std::vector<RunningNode> downstream_;
};

// A started graph. Releasing it stops the source, then joins every node
// thread below, in depth-first order from the source; tasks are let go.
class RunningPipeline {
public:
    RunningPipeline(RunHandle handle, NodeIdentity identity, std::vector<RunningNode> downstream,
                    SourceControl control);
    RunningPipeline(RunningPipeline&& other) noexcept;
    RunningPipeline& operator=(RunningPipeline&&) = delete;
    ~RunningPipeline();

    // True while the source has not finished.
    bool is_running() const noexcept { return !control_.finished(); }
    // Sets the stop flag, then joins the source.
    void stop();
    // Joins the source only.
    void join() { handle_.join(); }

    const SourceControl& control() const noexcept { return control_; }
    const NodeIdentity& identity() const noexcept { return identity_; }
    const std::vector<RunningNode>& downstream() const noexcept { return downstream_; }
    bool handle_is_task() const noexcept { return handle_.is_task(); }

private:
    RunHandle handle_;
    NodeIdentity identity_;
    std::vector<RunningNode> downstream_;
    SourceControl control_;
    bool owns_graph_ = true;
};

// Starts every node below the source before the source itself (depth-first
// post-order, siblings in output order). On a failure nothing more starts,
// the unstarted nodes are released first and the started ones joined after.
std::expected<RunningPipeline, PipelineError> start_pipeline(ConnectedSource source,
                                                             std::size_t stack_size);

}  // namespace pipeline
