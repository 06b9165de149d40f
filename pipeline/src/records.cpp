/*
 * Holds the records of connected and running pipelines, and starts the graph. A ConnectedNode
 * shares its pending start, with the nodes below it, among all its copies, and take_start hands it
 * out once. start_pipeline walks the graph depth first: it starts each node after everything below
 * it, starts the source last, and builds a tree of RunningNode records. Destroying an owning
 * RunningPipeline stops and joins the source, then takes down each node record.
 */
#include "pipeline/records.hpp"

#include <cassert>
#include <utility>

namespace pipeline {

// The handle is swapped out first, so a later join finds monostate and does nothing.
void RunHandle::join() {
    auto handle = std::exchange(handle_, std::monostate{});
    if (auto* thread = std::get_if<NamedThread>(&handle)) thread->join();
    // A task is let go: it runs on until it ends by itself.
}

// Copies of a ConnectedNode share this state, so a node reachable from two upstream nodes is
// started by whichever path reaches it first.
struct ConnectedNode::State {
    std::mutex mutex;
    std::optional<PendingStart> pending;
};

ConnectedNode::ConnectedNode(NodeIdentity identity, std::string type_name, StartInfo start)
    : ConnectedNode(std::move(identity), std::move(type_name), std::move(start), {}) {}

ConnectedNode::ConnectedNode(NodeIdentity identity, std::string type_name, StartInfo start,
                             std::vector<ConnectedNode> downstream)
    : identity_(std::move(identity)), type_name_(std::move(type_name)),
      state_(std::make_shared<State>()) {
    state_->pending.emplace(PendingStart{std::move(start), std::move(downstream)});
}

std::optional<PendingStart> ConnectedNode::take_start() const {
    std::lock_guard lock(state_->mutex);
    // The first caller gets the start; every later caller gets nullopt.
    return std::exchange(state_->pending, std::nullopt);
}

std::vector<ConnectedNode> ConnectedNode::downstream() const {
    std::lock_guard lock(state_->mutex);
    // Once a node has been started it reports no downstream edges.
    if (!state_->pending) return {};
    return state_->pending->downstream;
}

struct SourceControl::State {
    std::atomic<bool> stop{false};
    std::atomic<bool> finished{false};
    std::expected<void, PipelineError> result;
};

SourceControl::SourceControl() : state_(std::make_shared<State>()) {}

StopFlag SourceControl::stop_flag() const { return StopFlag(state_, &state_->stop); }

void SourceControl::request_stop() const noexcept { state_->stop.exchange(true); }

void SourceControl::finish(std::expected<void, PipelineError> result) const {
    state_->result = std::move(result);
    // Release: whoever sees `finished` also sees the result.
    state_->finished.exchange(true, std::memory_order_acq_rel);
}

bool SourceControl::finished() const noexcept {
    return state_->finished.load(std::memory_order_acquire);
}

// Valid only after finish has run; the assert checks this in debug builds.
std::expected<void, PipelineError> SourceControl::result() const {
    assert(finished());
    return state_->result;
}

RunningNode::RunningNode(RunHandle handle, NodeIdentity identity, std::string type_name,
                         std::vector<RunningNode> downstream)
    : handle_(std::move(handle)), identity_(std::move(identity)),
      type_name_(std::move(type_name)), downstream_(std::move(downstream)) {}

RunningNode::~RunningNode() { take_down(); }

// This node is joined before the nodes below it.
void RunningNode::take_down() {
    join();
    for (auto& record : downstream_) record.take_down();
}

RunningPipeline::RunningPipeline(RunHandle handle, NodeIdentity identity,
                                 std::vector<RunningNode> downstream, SourceControl control)
    : handle_(std::move(handle)), identity_(std::move(identity)),
      downstream_(std::move(downstream)), control_(std::move(control)) {}

// owns_graph_ moves across, so only one object stops and joins the graph; control_ is copied and
// shares the same state.
RunningPipeline::RunningPipeline(RunningPipeline&& other) noexcept
    : handle_(std::move(other.handle_)), identity_(std::move(other.identity_)),
      downstream_(std::move(other.downstream_)), control_(other.control_),
      owns_graph_(std::exchange(other.owns_graph_, false)) {}

// A moved-from pipeline does nothing here.
RunningPipeline::~RunningPipeline() {
    if (!owns_graph_) return;
    stop();
    for (auto& record : downstream_) record.take_down();
}

// The join waits until the source body returns after it sees the stop flag.
void RunningPipeline::stop() {
    control_.request_stop();
    join();
}

namespace {

// Starts one node, Thread or Async, once everything below it runs.
std::expected<RunHandle, PipelineError> start_one(StartInfo start, std::size_t stack_size) {
    // A thread start is called with the stack size and gives the thread's handle. An Async start
    // sends its task the signal to begin, and a failed send reports shutdown.
    if (auto* thread_start = std::get_if<ThreadStart>(&start)) {
        return (*thread_start)(stack_size);
    }
    auto& async_start = std::get<AsyncStart>(start);
    if (!std::move(async_start.signal).send()) return std::unexpected(PipelineError::shutdown());
    return RunHandle(std::move(async_start.task));
}

// Starts `node` after everything below it. On a failure the records of the
// nodes already started go to `started`, to be joined only once every
// unstarted node's start information has been released.
std::expected<RunningNode, PipelineError> connect_and_start(const ConnectedNode& node,
                                                            std::size_t stack_size,
                                                            std::vector<RunningNode>& started) {
    std::optional<PendingStart> pending = node.take_start();
    // This node was already started through another upstream path. It gets an empty record with no
    // children, so it is joined only once.
    if (!pending) {
        return RunningNode(RunHandle(), node.identity(), node.type_name(), {});
    }
    std::vector<RunningNode> records;
    records.reserve(pending->downstream.size());
    for (const ConnectedNode& below : pending->downstream) {
        auto record = connect_and_start(below, stack_size, started);
        if (!record) {
            // Records already built here go to `started`, so the caller can join them later.
            for (auto& done : records) started.push_back(std::move(done));
            return std::unexpected(std::move(record.error()));
        }
        records.push_back(std::move(*record));
    }
    // This node starts only once every node below it is running.
    auto handle = start_one(std::move(pending->start), stack_size);
    if (!handle) {
        for (auto& done : records) started.push_back(std::move(done));
        return std::unexpected(std::move(handle.error()));
    }
    return RunningNode(std::move(*handle), node.identity(), node.type_name(), std::move(records));
}

}  // namespace

std::expected<RunningPipeline, PipelineError> start_pipeline(ConnectedSource source,
                                                             std::size_t stack_size) {
    std::vector<RunningNode> started_before_failure;
    std::vector<RunningNode> records;
    records.reserve(source.outputs.size());
    std::optional<PipelineError> failure;
    // The first failing output ends the loop, and the source is then never started.
    for (const ConnectedNode& output : source.outputs) {
        auto record = connect_and_start(output, stack_size, started_before_failure);
        if (!record) {
            failure = std::move(record.error());
            break;
        }
        records.push_back(std::move(*record));
    }
    if (!failure) {
        auto handle = start_one(std::move(source.start), stack_size);
        if (handle) {
            return RunningPipeline(std::move(*handle), std::move(source.identity),
                                   std::move(records), std::move(source.control));
        }
        failure = std::move(handle.error());
    }
    // Release every start information still held (the source's and those of
    // the nodes never reached) before waiting for any started thread: those
    // threads end only when their input queues lose their last sender.
    source.start = ThreadStart();
    source.outputs.clear();
    // Clearing `started_before_failure` destroys its records, and each destructor joins its node
    // and everything below that node.
    for (auto& record : records) started_before_failure.push_back(std::move(record));
    records.clear();
    started_before_failure.clear();
    return std::unexpected(std::move(*failure));
}

}  // namespace pipeline
