#pragma once

#include <cassert>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>

#include "pipeline/detail/elements.hpp"
#include "pipeline/detail/run_support.hpp"
#include "pipeline/interfaces.hpp"
#include "pipeline/logger.hpp"
#include "pipeline/oneshot.hpp"
#include "pipeline/runtime.hpp"

// Nodes that run as coroutines on the shared runtime. The constructor spawns
// the task at once; it prints "starting", waits for its output senders
// (nodes and sources) and then for its start signal. A body that is a
// coroutine lambda may use its captures: the task keeps the body alive for
// as long as it awaits it.
namespace pipeline {

template <typename T>
using Awaitable = boost::asio::awaitable<T>;

namespace detail {

using StartReceiver = OneShotReceiver<std::monostate>;
template <typename O>
using OutputsReceiver = OneShotReceiver<std::vector<QueueSender<O>>>;
template <typename O>
using OutputsDelivery = OneShotSender<std::vector<QueueSender<O>>>;

// Spawns a node's task on the runtime; its result lands in the handle.
inline TaskHandle spawn_task(Awaitable<RunResult> task) {
    TaskHandle handle;
    boost::asio::co_spawn(Runtime::current().executor(), std::move(task),
                          [handle](std::exception_ptr exception, RunResult result) {
                              if (exception) {
                                  result = std::unexpected(PipelineError::general("task failed"));
                              }
                              handle.complete(std::move(result));
                          });
    return handle;
}

template <typename T>
Awaitable<RunResult> run_async_sink(std::string name, QueueReceiver<T> input, QueueDepth depth,
                                    std::move_only_function<Awaitable<RunResult>(Item<T>)> body,
                                    StartReceiver start) {
    Logger logger(NodeKind::Sink, name);
    auto started = co_await start.receive();
    if (!started) co_return std::unexpected(PipelineError::shutdown());
    logger.log("received start signal");
    try {
        for (;;) {
            auto item = co_await input.recv();
            if (!item) co_return std::unexpected(PipelineError::shutdown());
            depth.set(input.len());
            auto done = co_await body(std::move(*item));
            if (!done) co_return done;
        }
    } catch (...) {
        co_return std::unexpected(report_body_exception(name, std::current_exception()));
    }
}

template <typename T>
Awaitable<RunResult> run_async_queue_sink(
    std::string name, QueueReceiver<T> input, QueueDepth depth,
    std::move_only_function<Awaitable<RunResult>(QueueReceiver<T>&, QueueDepth)> body,
    StartReceiver start) {
    Logger logger(NodeKind::Sink, name);
    auto started = co_await start.receive();
    if (!started) co_return std::unexpected(PipelineError::shutdown());
    logger.log("received start signal");
    try {
        co_return co_await body(input, depth);
    } catch (...) {
        co_return std::unexpected(report_body_exception(name, std::current_exception()));
    }
}

// Per-item node and accumulator: `Produce` is the body's answer, an item
// (Node) or an optional item (Accumulate).
template <typename I, typename O, typename Produce>
Awaitable<RunResult> run_async_node(std::string name, NodeKind log_kind, QueueReceiver<I> input,
                                    QueueDepth depth,
                                    std::move_only_function<Awaitable<Produce>(Item<I>)> body,
                                    OutputsReceiver<O> outputs_receiver, StartReceiver start) {
    Logger logger(log_kind, name);
    RunResult result = std::unexpected(PipelineError::shutdown());
    {
        auto outputs = co_await outputs_receiver.receive();
        std::optional<std::monostate> started;
        if (outputs) started = co_await start.receive();
        if (started) {
            logger.log("received start signal");
            try {
                for (;;) {
                    auto item = co_await input.recv();
                    if (!item) break;
                    depth.set(input.len());
                    auto produced = co_await body(std::move(*item));
                    if (!produced) {
                        // An accumulator's own error only ends it.
                        if constexpr (std::is_same_v<Produce, std::expected<Item<O>, PipelineError>>) {
                            result = std::unexpected(std::move(produced.error()));
                        }
                        break;
                    }
                    if constexpr (std::is_same_v<Produce, std::expected<Item<O>, PipelineError>>) {
                        if (!send_to_all(*outputs, std::move(*produced))) break;
                    } else {
                        if (*produced && !send_to_all(*outputs, std::move(**produced))) break;
                    }
                }
            } catch (...) {
                result = std::unexpected(report_body_exception(name, std::current_exception()));
            }
        }
    }  // the outputs go before "exiting"
    co_return result;
}

template <typename I, typename O>
Awaitable<RunResult> run_async_queue_node(
    std::string name, QueueReceiver<I> input, QueueDepth depth,
    std::move_only_function<Awaitable<RunResult>(QueueReceiver<I>&, std::vector<QueueSender<O>>,
                                                 QueueDepth)>
        body,
    OutputsReceiver<O> outputs_receiver, StartReceiver start) {
    Logger logger(NodeKind::Node, name);
    auto outputs = co_await outputs_receiver.receive();
    if (!outputs) co_return std::unexpected(PipelineError::shutdown());
    auto started = co_await start.receive();
    if (!started) co_return std::unexpected(PipelineError::shutdown());
    logger.log("received start signal");
    try {
        co_return co_await body(input, std::move(*outputs), depth);
    } catch (...) {
        co_return std::unexpected(report_body_exception(name, std::current_exception()));
    }
}

template <typename O>
Awaitable<RunResult> run_async_source(
    std::string name,
    std::move_only_function<Awaitable<RunResult>(std::vector<QueueSender<O>>, StopFlag)> body,
    SourceControl control, OutputsReceiver<O> outputs_receiver, StartReceiver start) {
    Logger logger(NodeKind::Source, name);
    auto outputs = co_await outputs_receiver.receive();
    if (!outputs) co_return std::unexpected(PipelineError::shutdown());
    auto started = co_await start.receive();
    if (!started) co_return std::unexpected(PipelineError::shutdown());
    logger.log("has received start signal");
    FinishOnExit finish(control);
    RunResult result;
    try {
        result = co_await body(std::move(*outputs), control.stop_flag());
    } catch (...) {
        result = std::unexpected(report_body_exception(name, std::current_exception()));
    }
    finish.set(result);
    co_return result;
}

// An Async sink's launch: its task and start signal, taken over as they are.
struct AsyncSinkLaunch {
    AsyncStart start;

    StartInfo start_info(const std::string&) && { return std::move(start); }
};

// What an Async node or source keeps for its task until it is connected.
template <typename O>
struct AsyncTaskEnds {
    TaskHandle task;
    OutputsDelivery<O> delivery;
    StartSignal signal;

    // Hands the senders to the task: the Async start information, or
    // `PipelineStartupError` when the task is gone.
    std::expected<StartInfo, PipelineError> start_info(const std::string&,
                                                       std::vector<QueueSender<O>> senders) && {
        auto signal_back = deliver_outputs(std::move(delivery), std::move(signal), std::move(senders));
        if (!signal_back) return std::unexpected(std::move(signal_back.error()));
        return AsyncStart{std::move(task), std::move(*signal_back)};
    }
};

template <typename I, typename O, typename Spawn>
NodePtr<I, O> make_async_node(std::string name, NodeKind kind, Spawn spawn) {
    auto [delivery, outputs_receiver] = make_oneshot<std::vector<QueueSender<O>>>();
    auto [signal, start_receiver] = make_oneshot<std::monostate>();
    auto queue = make_queue<I>();
    TaskHandle task = spawn(std::string(name), std::move(queue.receiver), queue.depth,
                            std::move(outputs_receiver), std::move(start_receiver));
    return std::make_unique<NodeElement<I, O, AsyncTaskEnds<O>>>(
        NodeIdentity{std::move(name), next_node_id(), ExecutionMode::Async, kind},
        std::move(queue.sender), std::move(queue.depth),
        AsyncTaskEnds<O>{std::move(task), std::move(delivery), StartSignal(std::move(signal))});
}

// An Async node or accumulator whose task calls `body` once per item.
template <typename I, typename O, typename Produce, typename Body>
NodePtr<I, O> make_per_item_async_node(std::string name, NodeKind kind, Body body) {
    return make_async_node<I, O>(
        std::move(name), kind,
        [&body, kind](std::string task_name, QueueReceiver<I> input, QueueDepth depth,
                      OutputsReceiver<O> outputs, StartReceiver start) {
            return spawn_task(run_async_node<I, O, Produce>(
                std::move(task_name), kind, std::move(input), std::move(depth), std::move(body),
                std::move(outputs), std::move(start)));
        });
}

template <typename T, typename Spawn>
InputPtr<T> make_async_sink(std::string name, QueueSpec spec, Spawn spawn) {
    auto [signal, start_receiver] = make_oneshot<std::monostate>();
    auto queue = make_queue<T>(std::move(spec));
    TaskHandle task =
        spawn(std::string(name), std::move(queue.receiver), queue.depth, std::move(start_receiver));
    return std::make_unique<SinkElement<T, AsyncSinkLaunch>>(
        NodeIdentity{std::move(name), next_node_id(), ExecutionMode::Async, NodeKind::Sink},
        std::move(queue.sender), std::move(queue.depth),
        AsyncSinkLaunch{AsyncStart{std::move(task), StartSignal(std::move(signal))}});
}

}  // namespace detail

// A sink that runs as a task: either its body is awaited for each item, or
// (`with_input_queue`) awaited once with the input queue, receiving by
// itself and keeping the depth counter current.
template <NamedPayload T>
struct AsyncSink {
    using Body = std::move_only_function<Awaitable<detail::RunResult>(Item<T>)>;
    using QueueBody =
        std::move_only_function<Awaitable<detail::RunResult>(QueueReceiver<T>&, QueueDepth)>;

    static InputPtr<T> create(std::string name, Body body, QueueSpec spec = QueueSpec::unbounded()) {
        return detail::make_async_sink<T>(
            std::move(name), std::move(spec),
            [&body](std::string task_name, QueueReceiver<T> input, QueueDepth depth,
                    detail::StartReceiver start) {
                return detail::spawn_task(detail::run_async_sink<T>(
                    std::move(task_name), std::move(input), std::move(depth), std::move(body),
                    std::move(start)));
            });
    }

    static InputPtr<T> with_input_queue(std::string name, QueueBody body,
                                        QueueSpec spec = QueueSpec::unbounded()) {
        return detail::make_async_sink<T>(
            std::move(name), std::move(spec),
            [&body](std::string task_name, QueueReceiver<T> input, QueueDepth depth,
                    detail::StartReceiver start) {
                return detail::spawn_task(detail::run_async_queue_sink<T>(
                    std::move(task_name), std::move(input), std::move(depth), std::move(body),
                    std::move(start)));
            });
    }
};

// A node that runs as a task: its body is awaited for each item and gives
// one output item or the error that ends the node; or (`with_input_queue`)
// it is awaited once with the input queue and the output senders.
template <NamedPayload I, NamedPayload O>
struct AsyncNode {
    using Produce = std::expected<Item<O>, PipelineError>;
    using Body = std::move_only_function<Awaitable<Produce>(Item<I>)>;
    using QueueBody = std::move_only_function<Awaitable<detail::RunResult>(
        QueueReceiver<I>&, std::vector<QueueSender<O>>, QueueDepth)>;

    static NodePtr<I, O> create(std::string name, Body body) {
        return detail::make_per_item_async_node<I, O, Produce>(std::move(name), NodeKind::Node,
                                                               std::move(body));
    }

    static NodePtr<I, O> with_input_queue(std::string name, QueueBody body) {
        return detail::make_async_node<I, O>(
            std::move(name), NodeKind::Node,
            [&body](std::string task_name, QueueReceiver<I> input, QueueDepth depth,
                    detail::OutputsReceiver<O> outputs, detail::StartReceiver start) {
                return detail::spawn_task(detail::run_async_queue_node<I, O>(
                    std::move(task_name), std::move(input), std::move(depth), std::move(body),
                    std::move(outputs), std::move(start)));
            });
    }
};

// A task whose body answers each item with an output item, nothing yet
// (nullopt) or an error, which ends it.
template <NamedPayload I, NamedPayload O>
struct AsyncAccumulator {
    using Produce = std::expected<std::optional<Item<O>>, PipelineError>;
    using Body = std::move_only_function<Awaitable<Produce>(Item<I>)>;

    static NodePtr<I, O> create(std::string name, Body body) {
        return detail::make_per_item_async_node<I, O, Produce>(
            std::move(name), NodeKind::Accumulate, std::move(body));
    }
};

// The head of a graph as a task: after its start signal its body is awaited
// once with the output senders and the stop flag.
template <NamedPayload O>
struct AsyncSource {
    using Body = std::move_only_function<Awaitable<detail::RunResult>(std::vector<QueueSender<O>>,
                                                                      StopFlag)>;

    static SourcePtr<O> create(std::string name, Body body) {
        auto [delivery, outputs_receiver] = make_oneshot<std::vector<QueueSender<O>>>();
        auto [signal, start_receiver] = make_oneshot<std::monostate>();
        SourceControl control;
        TaskHandle task = detail::spawn_task(detail::run_async_source<O>(
            name, std::move(body), control, std::move(outputs_receiver), std::move(start_receiver)));
        return std::make_unique<detail::SourceElement<O, detail::AsyncTaskEnds<O>>>(
            NodeIdentity{std::move(name), next_node_id(), ExecutionMode::Async, NodeKind::Source},
            std::move(control),
            detail::AsyncTaskEnds<O>{std::move(task), std::move(delivery),
                                     StartSignal(std::move(signal))});
    }
};

}  // namespace pipeline
