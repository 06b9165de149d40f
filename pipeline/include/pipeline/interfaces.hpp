#pragma once

#include <expected>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "pipeline/error.hpp"
#include "pipeline/payload_type_name.hpp"
#include "pipeline/queue.hpp"
#include "pipeline/records.hpp"

namespace pipeline {

// The description of an element's input port.
struct PortInfo {
    std::string name;
    std::string type_name;
    QueueDepth depth;
};

// One edge handed to an upstream node: a sender into the element's input
// queue, the element's graph record and the depth counter of that queue.
template <typename T>
struct NodeOutput {
    QueueSender<T> sender;
    ConnectedNode node;
    QueueDepth depth;

    // One more sender into the same queue, leading to the same node.
    NodeOutput copy() const { return NodeOutput{sender, node, depth}; }
};

// A sink, or an already wired node standing in a consumer list. `connect`
// spends the element: it is only released afterwards.
template <NamedPayload T>
class PipelineInput {
public:
    virtual ~PipelineInput() = default;
    virtual std::expected<NodeOutput<T>, PipelineError> connect() = 0;
    virtual PortInfo input_port() const = 0;
};

// A node of kind Node, Accumulate or Round Robin, taking I and sending O.
template <NamedPayload I, NamedPayload O>
class PipelineNode {
public:
    virtual ~PipelineNode() = default;
    virtual std::expected<NodeOutput<I>, PipelineError> connect() = 0;
    virtual PortInfo input_port() const = 0;
    // Appends to the outputs already set, in order.
    virtual void set_outputs(std::vector<NodeOutput<O>> outputs) = 0;
};

// The head of a graph, sending O.
template <NamedPayload O>
class PipelineSource {
public:
    virtual ~PipelineSource() = default;
    virtual void set_outputs(std::vector<NodeOutput<O>> outputs) = 0;
    virtual std::expected<ConnectedSource, PipelineError> connect() = 0;
};

template <typename T>
using InputPtr = std::unique_ptr<PipelineInput<T>>;
template <typename I, typename O>
using NodePtr = std::unique_ptr<PipelineNode<I, O>>;
template <typename O>
using SourcePtr = std::unique_ptr<PipelineSource<O>>;

// A wired node offered as an input to the next node up; connecting it hands
// back the node's edge unchanged.
template <NamedPayload T>
class ConnectedInput final : public PipelineInput<T> {
public:
    explicit ConnectedInput(NodeOutput<T> output) : output_(std::move(output)) {}

    std::expected<NodeOutput<T>, PipelineError> connect() override { return std::move(output_); }

    PortInfo input_port() const override {
        return PortInfo{output_.node.identity().name, payload_type_name<T>(), output_.depth};
    }

private:
    NodeOutput<T> output_;
};

namespace detail {

// Splits an output list into its senders and its consumers' records.
template <typename O>
std::pair<std::vector<QueueSender<O>>, std::vector<ConnectedNode>> split_outputs(
    std::vector<NodeOutput<O>> outputs) {
    std::vector<QueueSender<O>> senders;
    std::vector<ConnectedNode> records;
    senders.reserve(outputs.size());
    records.reserve(outputs.size());
    for (auto& output : outputs) {
        senders.push_back(std::move(output.sender));
        records.push_back(std::move(output.node));
    }
    return {std::move(senders), std::move(records)};
}

template <typename O>
void append_outputs(std::vector<NodeOutput<O>>& list, std::vector<NodeOutput<O>> more) {
    list.reserve(list.size() + more.size());
    for (auto& output : more) list.push_back(std::move(output));
}

}  // namespace detail

// Hands an Async element's output senders to its waiting task; gives the
// start signal back, or `PipelineStartupError` when the task is gone.
template <typename O>
std::expected<StartSignal, PipelineError> deliver_outputs(
    OneShotSender<std::vector<QueueSender<O>>> delivery, StartSignal signal,
    std::vector<QueueSender<O>> senders) {
    if (!std::move(delivery).send(std::move(senders))) {
        return std::unexpected(PipelineError::startup_error());
    }
    return signal;
}

}  // namespace pipeline
