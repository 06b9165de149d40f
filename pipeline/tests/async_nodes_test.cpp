#include <atomic>
#include <future>
#include <stdexcept>

#include "test_support.hpp"

namespace {

using namespace pipeline;
using test::Number;
using test::number;

using NumberResult = std::expected<Item<Number>, PipelineError>;
using Accumulated = std::expected<std::optional<Item<Number>>, PipelineError>;
using Done = std::expected<void, PipelineError>;

using test::TaskWatch;

TEST(AsyncNode, PrintsStartingAtOnceAndStartSignalOnlyWhenStarted) {
    test::StdoutCapture out;
    TaskWatch task;
    auto a = test::make_probe<Number>();
    auto node = AsyncNode<Number, Number>::create(
        "wrap", [token = std::move(task.token)](Item<Number> item) -> Awaitable<NumberResult> {
            co_return number(item->value + 1);
        });
    node->set_outputs(test::take_outputs<Number>({&a}));
    auto connected = node->connect();
    ASSERT_TRUE(connected);
    RunHandle handle = test::start_alone(connected->node);
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(connected->sender.send(number(i)));
    {
        auto last = std::move(connected->sender);
    }
    EXPECT_EQ(test::drain(a.receiver), (std::vector<int>{1, 2, 3}));
    handle.join();
    ASSERT_TRUE(test::eventually([&] { return task.ended(); }));
    EXPECT_EQ(out.take(),
              "Logger: Node wrap  - starting\n"
              "Logger: Node wrap  - received start signal\n"
              "Logger: Node wrap  - exiting\n");
}

TEST(AsyncNode, ReleasedUnconnectedEndsWithoutCallingItsBody) {
    std::atomic<bool> called{false};
    TaskWatch task;
    test::StdoutCapture out;
    {
        auto node = AsyncNode<Number, Number>::create(
            "idle", [&, token = std::move(task.token)](Item<Number> item) -> Awaitable<NumberResult> {
                called = true;
                co_return item;
            });
    }
    ASSERT_TRUE(test::eventually([&] { return task.ended(); }));
    EXPECT_EQ(out.take(), "Logger: Node idle  - starting\nLogger: Node idle  - exiting\n");
    EXPECT_FALSE(called);
}

TEST(AsyncAccumulator, LogsAccumulateAndPassesOnlyWhatItCompletes) {
    auto a = test::make_probe<Number>();
    TaskWatch task;
    test::StdoutCapture out;
    auto node = AsyncAccumulator<Number, Number>::create(
        "evens", [token = std::move(task.token)](Item<Number> item) -> Awaitable<Accumulated> {
            if (item->value % 2 != 0) co_return std::nullopt;
            co_return item;
        });
    node->set_outputs(test::take_outputs<Number>({&a}));
    auto connected = node->connect();
    ASSERT_TRUE(connected);
    RunHandle handle = test::start_alone(connected->node);
    for (int i = 0; i < 6; ++i) ASSERT_TRUE(connected->sender.send(number(i)));
    {
        auto last = std::move(connected->sender);
    }
    EXPECT_EQ(test::drain(a.receiver), (std::vector<int>{0, 2, 4}));
    ASSERT_TRUE(test::eventually([&] { return task.ended(); }));
    EXPECT_EQ(out.take(),
              "Logger: Accumulate evens  - starting\n"
              "Logger: Accumulate evens  - received start signal\n"
              "Logger: Accumulate evens  - exiting\n");
}

TEST(AsyncSink, CallsItsBodyPerItemInOrder) {
    test::Collected seen;
    TaskWatch task;
    auto sink = AsyncSink<Number>::create("collect", [&, token = std::move(task.token)](Item<Number> item) -> Awaitable<Done> {
        seen.add(item->value);
        co_return Done{};
    });
    auto connected = sink->connect();
    ASSERT_TRUE(connected);
    RunHandle handle = test::start_alone(connected->node);
    for (int i = 0; i < 100; ++i) ASSERT_TRUE(connected->sender.send(number(i)));
    {
        auto last = std::move(connected->sender);
    }
    ASSERT_TRUE(test::eventually([&] { return task.ended(); }));
    std::vector<int> expected(100);
    for (int i = 0; i < 100; ++i) expected[i] = i;
    EXPECT_EQ(seen.values(), expected);
}

TEST(AsyncSink, WithInputQueueReceivesByItselfAndKeepsTheDepth) {
    std::promise<std::vector<int>> result;
    TaskWatch task;
    auto sink = AsyncSink<Number>::with_input_queue(
        "server", [&, token = std::move(task.token)](QueueReceiver<Number>& input, QueueDepth depth) -> Awaitable<Done> {
            std::vector<int> values;
            for (;;) {
                auto item = co_await input.recv();
                if (!item) break;
                depth.set(input.len());
                values.push_back((*item)->value);
            }
            result.set_value(values);
            co_return Done{};
        });
    auto connected = sink->connect();
    ASSERT_TRUE(connected);
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(connected->sender.send(number(i)));
    {
        auto last = std::move(connected->sender);
    }
    RunHandle handle = test::start_alone(connected->node);
    EXPECT_EQ(result.get_future().get(), (std::vector<int>{0, 1, 2}));
    EXPECT_TRUE(test::eventually([&] { return task.ended(); }));
}

TEST(AsyncNode, WithInputQueueHandsTheBodyItsQueueAndOutputs) {
    auto a = test::make_probe<Number>();
    TaskWatch task;
    auto node = AsyncNode<Number, Number>::with_input_queue(
        "pairs",
        [token = std::move(task.token)](QueueReceiver<Number>& input, std::vector<QueueSender<Number>> outputs,
           QueueDepth depth) -> Awaitable<Done> {
            int sum = 0;
            int count = 0;
            for (;;) {
                auto item = co_await input.recv();
                if (!item) co_return Done{};
                depth.set(input.len());
                sum += (*item)->value;
                if (++count % 2 == 0) {
                    if (!outputs[0].send(number(sum))) co_return std::unexpected(PipelineError::shutdown());
                    sum = 0;
                }
            }
        });
    node->set_outputs(test::take_outputs<Number>({&a}));
    auto connected = node->connect();
    ASSERT_TRUE(connected);
    RunHandle handle = test::start_alone(connected->node);
    for (int i = 1; i <= 4; ++i) ASSERT_TRUE(connected->sender.send(number(i)));
    {
        auto last = std::move(connected->sender);
    }
    EXPECT_EQ(test::drain(a.receiver), (std::vector<int>{3, 7}));
    EXPECT_TRUE(test::eventually([&] { return task.ended(); }));
}

TEST(AsyncNode, AnEscapingExceptionEndsTheTaskAndReleasesItsOutputs) {
    auto a = test::make_probe<Number>();
    TaskWatch task;
    auto node = AsyncNode<Number, Number>::create(
        "async_thrower", [token = std::move(task.token)](Item<Number>) -> Awaitable<NumberResult> {
            throw std::runtime_error("bad block");
            co_return std::unexpected(PipelineError::shutdown());
        });
    node->set_outputs(test::take_outputs<Number>({&a}));
    auto connected = node->connect();
    ASSERT_TRUE(connected);
    testing::internal::CaptureStderr();
    RunHandle handle = test::start_alone(connected->node);
    ASSERT_TRUE(connected->sender.send(number(1)));
    EXPECT_TRUE(test::drain(a.receiver).empty());
    EXPECT_TRUE(test::eventually([&] { return task.ended(); }));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Node async_thrower ended by an exception: bad block\n");
}

TEST(DeliverOutputs, ToAGoneTaskIsAStartupError) {
    auto [delivery, receiver] = make_oneshot<std::vector<QueueSender<Number>>>();
    auto [signal, signal_receiver] = make_oneshot<std::monostate>();
    {
        auto gone = std::move(receiver);
    }
    auto probe = test::make_probe<Number>();
    std::vector<QueueSender<Number>> senders;
    senders.push_back(std::move(probe.output.sender));
    auto result = deliver_outputs(std::move(delivery), StartSignal(std::move(signal)), std::move(senders));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), PipelineError::startup_error());
    EXPECT_FALSE(probe.receiver.recv_blocking().has_value());  // the sender went with it
}

}  // namespace
