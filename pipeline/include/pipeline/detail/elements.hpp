/*
 * Holds each sink, node and source from construction until `connect` spends it. Each element keeps
 * its identity, a one-shot Launch and, except the source, the sender and depth counter of its own
 * input queue. `set_outputs` gathers the downstream NodeOutput records. `connect` splits them into
 * the senders handed to the launch and the records kept in the ConnectedNode or ConnectedSource.
 * The launch sits in an optional that `connect` empties, so outputs must be set before `connect`,
 * and `connect` runs once.
 */
#pragma once

#include <cassert>
#include <expected>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "pipeline/interfaces.hpp"

// The element records that constructors return and `connect` spends. How an
// element starts is its Launch: `std::move(launch).start_info(name[, senders])`
// gives the StartInfo (a Thread element packs its runner, an Async element
// hands the senders to its waiting task).
namespace pipeline::detail {

template <typename I, typename Launch>
class SinkElement final : public PipelineInput<I> {
public:
    SinkElement(NodeIdentity identity, QueueSender<I> sender, QueueDepth depth, Launch launch)
        : identity_(std::move(identity)), sender_(std::move(sender)), depth_(std::move(depth)),
          launch_(std::move(launch)) {}

    // A sink has no outputs, so its launch takes only the name and returns StartInfo directly;
    // this connect cannot fail.
    std::expected<NodeOutput<I>, PipelineError> connect() override {
        assert(launch_ && "an element is connected once");
        // Moving out of the launch and then resetting it is what makes a second connect trip the
        // assert.
        StartInfo start = std::move(*launch_).start_info(identity_.name);
        launch_.reset();
        // The sender is moved to the upstream side, while depth_ is copied, so `input_port` still
        // has a counter to report after connect.
        return NodeOutput<I>{std::move(sender_),
                             ConnectedNode(identity_, payload_type_name<I>(), std::move(start)), depth_};
    }

    PortInfo input_port() const override { return PortInfo{identity_.name, payload_type_name<I>(), depth_}; }

private:
    NodeIdentity identity_;
    QueueSender<I> sender_;
    QueueDepth depth_;
    std::optional<Launch> launch_;
};

template <typename I, typename O, typename Launch>
class NodeElement final : public PipelineNode<I, O> {
public:
    NodeElement(NodeIdentity identity, QueueSender<I> sender, QueueDepth depth, Launch launch)
        : identity_(std::move(identity)), sender_(std::move(sender)), depth_(std::move(depth)),
          launch_(std::move(launch)) {}

    // The senders split from outputs_ go into the launch; an Async launch hands them to its
    // waiting task and fails with the startup error when that task is gone.
    std::expected<NodeOutput<I>, PipelineError> connect() override {
        assert(launch_ && "an element is connected once");
        auto [senders, records] = split_outputs(std::move(outputs_));
        auto start = std::move(*launch_).start_info(identity_.name, std::move(senders));
        // The launch is reset before the error check, so an element whose start failed is spent as
        // well.
        launch_.reset();
        if (!start) return std::unexpected(std::move(start.error()));
        return NodeOutput<I>{
            std::move(sender_),
            ConnectedNode(identity_, payload_type_name<I>(), std::move(*start), std::move(records)), depth_};
    }

    PortInfo input_port() const override { return PortInfo{identity_.name, payload_type_name<I>(), depth_}; }

    // Hands the new records to `append_outputs` together with those already held, so the node's
    // outputs come from every call made before connect.
    void set_outputs(std::vector<NodeOutput<O>> outputs) override {
        append_outputs(outputs_, std::move(outputs));
    }

private:
    NodeIdentity identity_;
    QueueSender<I> sender_;
    QueueDepth depth_;
    std::vector<NodeOutput<O>> outputs_;
    std::optional<Launch> launch_;
};

template <typename O, typename Launch>
class SourceElement final : public PipelineSource<O> {
public:
    SourceElement(NodeIdentity identity, SourceControl control, Launch launch)
        : identity_(std::move(identity)), control_(std::move(control)), launch_(std::move(launch)) {}

    void set_outputs(std::vector<NodeOutput<O>> outputs) override {
        append_outputs(outputs_, std::move(outputs));
    }

    // Same split and launch as a node's connect, but the result is a ConnectedSource that also
    // carries a copy of the control the source was built with.
    std::expected<ConnectedSource, PipelineError> connect() override {
        assert(launch_ && "a source is connected once");
        auto [senders, records] = split_outputs(std::move(outputs_));
        auto start = std::move(*launch_).start_info(identity_.name, std::move(senders));
        launch_.reset();
        if (!start) return std::unexpected(std::move(start.error()));
        return ConnectedSource{std::move(*start), identity_, std::move(records), control_};
    }

private:
    NodeIdentity identity_;
    SourceControl control_;
    std::vector<NodeOutput<O>> outputs_;
    std::optional<Launch> launch_;
};

}  // namespace pipeline::detail
