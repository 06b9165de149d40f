#pragma once

#include <expected>
#include <memory>
#include <utility>
#include <vector>

#include "pipeline/interfaces.hpp"

// Wiring runs from the consumers towards the source: every consumer is
// connected before the node above it, which then stands as a consumer in
// the list of the next node up. Everything handed in is used up.
namespace pipeline {

namespace detail {

template <typename O>
std::expected<std::vector<NodeOutput<O>>, PipelineError> connect_all(
    std::vector<InputPtr<O>> downstream) {
    std::vector<NodeOutput<O>> outputs;
    outputs.reserve(downstream.size());
    for (auto& input : downstream) {
        auto output = input->connect();
        input.reset();
        if (!output) return std::unexpected(std::move(output.error()));
        outputs.push_back(std::move(*output));
    }
    return outputs;
}

template <typename I, typename O>
std::expected<InputPtr<I>, PipelineError> connect_with_outputs(NodePtr<I, O> node,
                                                              std::vector<NodeOutput<O>> outputs) {
    node->set_outputs(std::move(outputs));
    auto connected = node->connect();
    node.reset();
    if (!connected) return std::unexpected(std::move(connected.error()));
    return std::make_unique<ConnectedInput<I>>(std::move(*connected));
}

template <typename O>
std::vector<NodeOutput<O>> single(NodeOutput<O> output) {
    std::vector<NodeOutput<O>> list;
    list.push_back(std::move(output));
    return list;
}

}  // namespace detail

// Connects `node` to every input of `downstream`, in order; an empty list
// leaves the node without outputs.
template <typename I, typename O>
std::expected<InputPtr<I>, PipelineError> connect_node(NodePtr<I, O> node,
                                                      std::vector<InputPtr<O>> downstream) {
    auto outputs = detail::connect_all(std::move(downstream));
    if (!outputs) return std::unexpected(std::move(outputs.error()));
    return detail::connect_with_outputs(std::move(node), std::move(*outputs));
}

// Connects the source to its consumers; the result is what `start_pipeline`
// takes.
template <typename O>
std::expected<ConnectedSource, PipelineError> connect_source(SourcePtr<O> source,
                                                            std::vector<InputPtr<O>> downstream) {
    auto outputs = detail::connect_all(std::move(downstream));
    if (!outputs) return std::unexpected(std::move(outputs.error()));
    source->set_outputs(std::move(*outputs));
    return source->connect();
}

// Several nodes of one type feeding one input, which is connected once; each
// node gets its own sender into it. The result keeps the nodes' order.
template <typename I, typename O>
std::expected<std::vector<InputPtr<I>>, PipelineError> connect_node_list(
    std::vector<NodePtr<I, O>> nodes, InputPtr<O> downstream) {
    if (nodes.empty()) return std::unexpected(PipelineError::no_inputs());
    auto shared = downstream->connect();
    downstream.reset();
    if (!shared) return std::unexpected(std::move(shared.error()));
    std::vector<InputPtr<I>> connected;
    connected.reserve(nodes.size());
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        NodeOutput<O> output = i + 1 < nodes.size() ? shared->copy() : std::move(*shared);
        auto input = detail::connect_with_outputs(std::move(nodes[i]), detail::single(std::move(output)));
        if (!input) return std::unexpected(std::move(input.error()));
        connected.push_back(std::move(*input));
    }
    return connected;
}

template <typename I, typename O>
struct SharedConnection {
    InputPtr<I> input;
    // One more edge into the shared input, for `connect_node_to_output`;
    // release it once the last node sharing the input is wired.
    NodeOutput<O> shared_output;
};

// Connects `node` to `downstream` and keeps a copy of that edge, so that
// nodes of other types can feed the same input.
template <typename I, typename O>
std::expected<SharedConnection<I, O>, PipelineError> connect_node_shared(NodePtr<I, O> node,
                                                                        InputPtr<O> downstream) {
    auto output = downstream->connect();
    downstream.reset();
    if (!output) return std::unexpected(std::move(output.error()));
    NodeOutput<O> copy = output->copy();
    auto input = detail::connect_with_outputs(std::move(node), detail::single(std::move(*output)));
    if (!input) return std::unexpected(std::move(input.error()));
    return SharedConnection<I, O>{std::move(*input), std::move(copy)};
}

// Connects `node` to a further copy of an existing edge; the lent edge
// stays as it is.
template <typename I, typename O>
std::expected<InputPtr<I>, PipelineError> connect_node_to_output(NodePtr<I, O> node,
                                                                const NodeOutput<O>& output) {
    return detail::connect_with_outputs(std::move(node), detail::single(output.copy()));
}

}  // namespace pipeline
