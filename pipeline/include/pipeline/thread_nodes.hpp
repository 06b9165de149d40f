#pragma once

#include <cassert>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "pipeline/detail/elements.hpp"
#include "pipeline/detail/run_support.hpp"
#include "pipeline/interfaces.hpp"
#include "pipeline/logger.hpp"

// Nodes that run on an operating-system thread of their own, named after the
// node, created when the graph is started. Each body is a callable that keeps
// its own state.
namespace pipeline {

namespace detail {

// A Thread element's launch: its runner, packed with the output senders into
// the thread-start closure.
template <typename Runner>
struct ThreadLaunch {
    Runner runner;

    StartInfo start_info(const std::string& name) && {
        return make_thread_start(name, [runner = std::move(runner)]() mutable { (void)runner.run(); });
    }

    template <typename O>
    std::expected<StartInfo, PipelineError> start_info(const std::string& name,
                                                       std::vector<QueueSender<O>> senders) && {
        return make_thread_start(name, [runner = std::move(runner), senders = std::move(senders)]() mutable {
            (void)runner.run(std::move(senders));
        });
    }
};

template <typename I>
struct SinkRunner {
    using Body = std::move_only_function<std::expected<void, PipelineError>(Item<I>)>;
    QueueReceiver<I> input;
    std::string name;
    Body body;
    QueueDepth depth;

    RunResult run() {
        Logger logger(NodeKind::Sink, name);
        return run_guarded(name, [this]() -> RunResult {
            while (auto item = receive_blocking(input, depth)) {
                if (auto done = body(std::move(*item)); !done) return done;
            }
            return std::unexpected(PipelineError::shutdown());
        });
    }
};

template <typename I, typename O>
struct NodeRunner {
    using Body = std::move_only_function<std::expected<Item<O>, PipelineError>(Item<I>)>;
    QueueReceiver<I> input;
    std::string name;
    QueueDepth depth;
    Body body;

    RunResult run(std::vector<QueueSender<O>> outputs) {
        Logger logger(NodeKind::Node, name);
        return run_guarded(name, [&]() -> RunResult {
            while (auto item = receive_blocking(input, depth)) {
                auto produced = body(std::move(*item));
                if (!produced) return std::unexpected(std::move(produced.error()));
                if (!send_to_all(outputs, std::move(*produced))) {
                    return std::unexpected(PipelineError::shutdown());
                }
            }
            return std::unexpected(PipelineError::shutdown());
        });
    }
};

template <typename I, typename O>
struct AccumulateRunner {
    using Body =
        std::move_only_function<std::expected<std::optional<Item<O>>, PipelineError>(Item<I>)>;
    QueueReceiver<I> input;
    std::string name;
    QueueDepth depth;
    Body body;

    RunResult run(std::vector<QueueSender<O>> outputs) {
        // A Thread accumulator logs the kind "Node".
        Logger logger(NodeKind::Node, name);
        return run_guarded(name, [&]() -> RunResult {
            while (auto item = receive_blocking(input, depth)) {
                auto produced = body(std::move(*item));
                if (!produced) return std::unexpected(PipelineError::shutdown());
                if (*produced && !send_to_all(outputs, std::move(**produced))) {
                    return std::unexpected(PipelineError::shutdown());
                }
            }
            return std::unexpected(PipelineError::shutdown());
        });
    }
};

template <typename I, typename O>
struct RoundRobinRunner {
    QueueReceiver<I> input;
    std::string name;
    QueueDepth depth;
    std::uint64_t next_sequence;

    RunResult run(std::vector<QueueSender<O>> outputs) {
        Logger logger(NodeKind::RoundRobin, name);
        std::uint64_t dispatched = 0;
        return run_guarded(name, [&]() -> RunResult {
            while (auto item = receive_blocking(input, depth)) {
                auto sequenced = std::make_shared<const O>(std::move(*item), next_sequence++);
                if (outputs.empty()) continue;
                if (!outputs[dispatched % outputs.size()].send(std::move(sequenced))) {
                    return std::unexpected(PipelineError::shutdown());
                }
                ++dispatched;
            }
            return std::unexpected(PipelineError::shutdown());
        });
    }
};

template <typename O>
struct SourceRunner {
    using Body =
        std::move_only_function<std::expected<void, PipelineError>(std::vector<QueueSender<O>>, StopFlag)>;
    std::string name;
    Body body;
    SourceControl control;

    RunResult run(std::vector<QueueSender<O>> outputs) {
        Logger logger(NodeKind::Source, name);
        FinishOnExit finish(control);
        RunResult result = run_guarded(
            name, [&]() -> RunResult { return body(std::move(outputs), control.stop_flag()); });
        finish.set(result);
        return result;
    }
};

}  // namespace detail

// A sink on its own thread; its body gets each item and returns success or
// the error that ends the sink.
template <NamedPayload T>
struct ThreadSink {
    using Body = typename detail::SinkRunner<T>::Body;

    static InputPtr<T> create(std::string name, Body body, QueueSpec spec = QueueSpec::unbounded()) {
        auto queue = make_queue<T>(std::move(spec));
        detail::SinkRunner<T> runner{std::move(queue.receiver), name, std::move(body), queue.depth};
        return std::make_unique<detail::SinkElement<T, detail::ThreadLaunch<detail::SinkRunner<T>>>>(
            NodeIdentity{std::move(name), next_node_id(), ExecutionMode::Thread, NodeKind::Sink},
            std::move(queue.sender), std::move(queue.depth), detail::ThreadLaunch{std::move(runner)});
    }
};

namespace detail {

template <typename I, typename O, typename Runner>
NodePtr<I, O> make_thread_node(std::string name, NodeKind kind, Queue<I> queue, auto&&... runner_args) {
    Runner runner{std::move(queue.receiver), name, queue.depth,
                  std::forward<decltype(runner_args)>(runner_args)...};
    return std::make_unique<NodeElement<I, O, ThreadLaunch<Runner>>>(
        NodeIdentity{std::move(name), next_node_id(), ExecutionMode::Thread, kind},
        std::move(queue.sender), std::move(queue.depth), ThreadLaunch<Runner>{std::move(runner)});
}

}  // namespace detail

// A node on its own thread; its body turns each item into one output item,
// sent to every output in order, or returns the error that ends the node.
template <NamedPayload I, NamedPayload O>
struct ThreadNode {
    using Body = typename detail::NodeRunner<I, O>::Body;

    static NodePtr<I, O> create(std::string name, Body body) {
        return detail::make_thread_node<I, O, detail::NodeRunner<I, O>>(
            std::move(name), NodeKind::Node, make_queue<I>(), std::move(body));
    }
};

// A node on its own thread whose body answers each item with an output item,
// nothing yet (nullopt), or an error (which ends the node).
template <NamedPayload I, NamedPayload O>
struct ThreadAccumulator {
    using Body = typename detail::AccumulateRunner<I, O>::Body;

    static NodePtr<I, O> create(std::string name, Body body) {
        return detail::make_thread_node<I, O, detail::AccumulateRunner<I, O>>(
            std::move(name), NodeKind::Accumulate, make_queue<I>(), std::move(body));
    }
};

// Numbers each item (O is made from the item and its sequence number) and
// deals the items out to its outputs in turn, item k to output k mod n.
template <NamedPayload I, NamedPayload O>
    requires std::constructible_from<O, Item<I>, std::uint64_t>
struct RoundRobin {
    static NodePtr<I, O> create(std::string name, std::uint64_t first_sequence,
                                QueueSpec spec = QueueSpec::unbounded()) {
        return detail::make_thread_node<I, O, detail::RoundRobinRunner<I, O>>(
            std::move(name), NodeKind::RoundRobin, make_queue<I>(std::move(spec)), first_sequence);
    }
};

// The head of a graph on its own thread. Its body is called once with the
// output senders and the stop flag, and returns when its input ends or
// fails, a send fails, or it sees the stop flag set.
template <NamedPayload O>
struct ThreadSource {
    using Body = typename detail::SourceRunner<O>::Body;

    static SourcePtr<O> create(std::string name, Body body) {
        SourceControl control;
        detail::SourceRunner<O> runner{name, std::move(body), control};
        return std::make_unique<detail::SourceElement<O, detail::ThreadLaunch<detail::SourceRunner<O>>>>(
            NodeIdentity{std::move(name), next_node_id(), ExecutionMode::Thread, NodeKind::Source},
            std::move(control), detail::ThreadLaunch<detail::SourceRunner<O>>{std::move(runner)});
    }
};

}  // namespace pipeline
