#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "pipeline/pipeline.hpp"
#include "pipeline/runtime.hpp"

namespace test {

struct Number {
    int value = 0;
};

struct Letter {
    char value = 'a';
};

// What a round-robin node makes of each Number.
struct SequencedNumber {
    SequencedNumber(pipeline::Item<Number> number, std::uint64_t sequence)
        : number(std::move(number)), sequence(sequence) {}
    pipeline::Item<Number> number;
    std::uint64_t sequence;
};

inline pipeline::Item<Number> number(int value) { return std::make_shared<const Number>(Number{value}); }

// Polls `condition` until it holds or five seconds have passed.
inline bool eventually(const std::function<bool()>& condition) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
}

// Held by a body: expires when the node's task has ended (after "exiting").
struct TaskWatch {
    std::shared_ptr<int> token = std::make_shared<int>(0);
    std::weak_ptr<int> watch = token;
    bool ended() const { return watch.expired(); }
};

// A queue standing in for a consumer: its edge for an upstream node, and the
// receiving end the test reads. Starting its record does nothing.
template <typename T>
struct Probe {
    pipeline::NodeOutput<T> output;
    pipeline::QueueReceiver<T> receiver;
};

inline pipeline::ThreadStart no_op_start() {
    return [](std::size_t) -> std::expected<pipeline::RunHandle, pipeline::PipelineError> {
        return pipeline::RunHandle();
    };
}

template <typename T>
Probe<T> make_probe(std::string name = "probe") {
    auto queue = pipeline::make_queue<T>();
    pipeline::ConnectedNode node(
        pipeline::NodeIdentity{std::move(name), pipeline::next_node_id(),
                               pipeline::ExecutionMode::Thread, pipeline::NodeKind::Sink},
        pipeline::payload_type_name<T>(), no_op_start());
    return Probe<T>{pipeline::NodeOutput<T>{std::move(queue.sender), std::move(node), queue.depth},
                    std::move(queue.receiver)};
}

// Takes the probes' edges, so that only the node they go to sends into them.
template <typename T>
std::vector<pipeline::NodeOutput<T>> take_outputs(std::vector<Probe<T>*> probes) {
    std::vector<pipeline::NodeOutput<T>> outputs;
    for (auto* probe : probes) outputs.push_back(std::move(probe->output));
    return outputs;
}

// Drains a probe: every value until the queue closes.
inline std::vector<int> drain(pipeline::QueueReceiver<Number>& receiver) {
    std::vector<int> values;
    while (auto item = receiver.recv_blocking()) values.push_back((*item)->value);
    return values;
}

// Starts one wired node on its own, without the nodes below it.
inline pipeline::RunHandle start_alone(const pipeline::ConnectedNode& node) {
    auto pending = node.take_start();
    EXPECT_TRUE(pending.has_value());
    if (auto* thread_start = std::get_if<pipeline::ThreadStart>(&pending->start)) {
        auto handle = (*thread_start)(pipeline::kThreadStackSize);
        EXPECT_TRUE(handle.has_value());
        return std::move(*handle);
    }
    auto& async_start = std::get<pipeline::AsyncStart>(pending->start);
    EXPECT_TRUE(std::move(async_start.signal).send());
    return pipeline::RunHandle(std::move(async_start.task));
}

// Standard output of a block, with the runtime's and the nodes' lines.
class StdoutCapture {
public:
    StdoutCapture() { testing::internal::CaptureStdout(); }
    std::string take() { return testing::internal::GetCapturedStdout(); }
};

// What a sink received, in order, read from another thread.
class Collected {
public:
    void add(int value) {
        std::lock_guard lock(mutex_);
        values_.push_back(value);
    }
    std::vector<int> values() const {
        std::lock_guard lock(mutex_);
        return values_;
    }
    std::size_t size() const {
        std::lock_guard lock(mutex_);
        return values_.size();
    }

private:
    mutable std::mutex mutex_;
    std::vector<int> values_;
};

}  // namespace test

template <>
struct pipeline::PayloadTypeName<test::Number> {
    static constexpr std::string_view value = "test::Number";
};
template <>
struct pipeline::PayloadTypeName<test::Letter> {
    static constexpr std::string_view value = "test::Letter";
};
template <>
struct pipeline::PayloadTypeName<test::SequencedNumber> {
    static constexpr std::string_view value = "test::SequencedNumber";
};
