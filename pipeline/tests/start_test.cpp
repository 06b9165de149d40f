#include <atomic>
#include <stdexcept>
#include <string>
#include <vector>

#include "test_support.hpp"

namespace {

using namespace pipeline;
using test::Number;
using test::number;

using Done = std::expected<void, PipelineError>;

NodeIdentity identity(std::string name, NodeKind kind = NodeKind::Sink) {
    return NodeIdentity{std::move(name), next_node_id(), ExecutionMode::Thread, kind};
}

// A record whose start only notes its name.
ThreadStart noting_start(std::vector<std::string>& order, std::string name) {
    return [&order, name](std::size_t) -> std::expected<RunHandle, PipelineError> {
        order.push_back(name);
        return RunHandle();
    };
}

ConnectedNode noted(std::vector<std::string>& order, const std::string& name,
                    std::vector<ConnectedNode> downstream = {}) {
    return ConnectedNode(identity(name), "test::Number", noting_start(order, name), std::move(downstream));
}

ConnectedSource noted_source(std::vector<std::string>& order, std::vector<ConnectedNode> outputs) {
    return ConnectedSource{noting_start(order, "source"), identity("source", NodeKind::Source),
                           std::move(outputs), SourceControl()};
}

TEST(StartPipeline, StartsEveryNodeAfterTheNodesBelowItSourceLast) {
    std::vector<std::string> order;
    auto shared = noted(order, "final");
    auto graph = noted_source(
        order, {noted(order, "a", {noted(order, "a1"), noted(order, "a2")}),
                noted(order, "w0", {shared}), noted(order, "w1", {shared}), noted(order, "c")});
    auto running = start_pipeline(std::move(graph), kThreadStackSize);
    ASSERT_TRUE(running);
    EXPECT_EQ(order, (std::vector<std::string>{"a1", "a2", "a", "final", "w0", "w1", "c", "source"}));
    // The shared node is started once; the second path's record of it is empty.
    const auto& records = running->downstream();
    ASSERT_EQ(records.size(), 4u);
    EXPECT_EQ(records[1].downstream().at(0).identity().name, "final");
    EXPECT_EQ(records[2].downstream().at(0).identity().name, "final");
    EXPECT_TRUE(records[2].downstream().at(0).handle().empty());
    EXPECT_TRUE(records[2].downstream().at(0).downstream().empty());
}

TEST(StartPipeline, ARefusedStartSignalIsPipelineShutdownAndNothingAboveStarts) {
    std::vector<std::string> order;
    auto [signal, receiver] = make_oneshot<std::monostate>();
    {
        auto task_gone = std::move(receiver);
    }
    ConnectedNode gone(NodeIdentity{"gone", next_node_id(), ExecutionMode::Async, NodeKind::Sink},
                       "test::Number", AsyncStart{TaskHandle(), StartSignal(std::move(signal))});
    auto graph = noted_source(order, {noted(order, "a", {gone}), noted(order, "b")});
    auto running = start_pipeline(std::move(graph), kThreadStackSize);
    ASSERT_FALSE(running);
    EXPECT_EQ(running.error(), PipelineError::shutdown());
    EXPECT_TRUE(order.empty());
}

// A chain source -> A -> B of real Thread nodes and a third output whose
// thread cannot be created: B and A run when the start fails. Their input
// senders sit in the unstarted source, which must be released before they
// are joined, or the teardown would wait forever.
TEST(StartPipeline, AFailedStartReleasesTheUnstartedNodesBeforeJoining) {
    test::Collected seen;
    auto sink = ThreadSink<Number>::create("b", [&](Item<Number> item) -> Done {
        seen.add(item->value);
        return {};
    });
    auto node = ThreadNode<Number, Number>::create(
        "a", [](Item<Number> item) -> std::expected<Item<Number>, PipelineError> { return item; });
    std::vector<InputPtr<Number>> below;
    below.push_back(std::move(sink));
    auto a = connect_node(std::move(node), std::move(below));
    ASSERT_TRUE(a);

    auto failing_queue = make_queue<Number>();
    ConnectedNode failing(identity("no_thread"), "test::Number",
                          [](std::size_t) -> std::expected<RunHandle, PipelineError> {
                              return std::unexpected(PipelineError::startup_error());
                          });
    auto source = ThreadSource<Number>::create(
        "src", [](std::vector<QueueSender<Number>> outputs, StopFlag) -> Done {
            for (int i = 0; i < 3; ++i) (void)outputs[0].send(number(i));
            return {};
        });
    std::vector<NodeOutput<Number>> outputs;
    auto a_output = (*a)->connect();
    ASSERT_TRUE(a_output);
    outputs.push_back(std::move(*a_output));
    outputs.push_back(NodeOutput<Number>{std::move(failing_queue.sender), failing, failing_queue.depth});
    source->set_outputs(std::move(outputs));
    auto connected = source->connect();
    ASSERT_TRUE(connected);

    test::StdoutCapture out;
    auto running = start_pipeline(std::move(*connected), kThreadStackSize);
    std::string lines = out.take();
    ASSERT_FALSE(running);
    EXPECT_EQ(running.error(), PipelineError::startup_error());
    EXPECT_TRUE(seen.values().empty());  // the source never ran
    EXPECT_NE(lines.find("Logger: Node a  - exiting"), std::string::npos);
    EXPECT_NE(lines.find("Logger: Sink b  - exiting"), std::string::npos);
    EXPECT_EQ(lines.find("src"), std::string::npos);
}

TEST(StartPipeline, ThreadsThatCannotBeCreatedFailTheStart) {
    auto sink = ThreadSink<Number>::create("s", [](Item<Number>) -> Done { return {}; });
    auto source = ThreadSource<Number>::create(
        "src", [](std::vector<QueueSender<Number>>, StopFlag) -> Done { return {}; });
    std::vector<InputPtr<Number>> below;
    below.push_back(std::move(sink));
    auto connected = connect_source(std::move(source), std::move(below));
    ASSERT_TRUE(connected);
    auto running = start_pipeline(std::move(*connected), 1);  // no thread takes a 1-byte stack
    ASSERT_FALSE(running);
    EXPECT_EQ(running.error().display(), "Pipeline unable to start a stage");
}

// source -> A -> B: starts B, A, the source; "exiting" comes down the chain
// once the source ends, and the whole graph is joined by its release.
TEST(RunningPipeline, RunsAThreadChainToItsEnd) {
    test::Collected seen;
    auto b = ThreadSink<Number>::create("B", [&](Item<Number> item) -> Done {
        seen.add(item->value);
        return {};
    });
    auto a = ThreadNode<Number, Number>::create(
        "A", [](Item<Number> item) -> std::expected<Item<Number>, PipelineError> {
            return number(item->value + 100);
        });
    auto source = ThreadSource<Number>::create(
        "S", [](std::vector<QueueSender<Number>> outputs, StopFlag) -> Done {
            for (int i = 0; i < 3; ++i) {
                if (!outputs[0].send(number(i))) return std::unexpected(PipelineError::shutdown());
            }
            return {};
        });
    std::vector<InputPtr<Number>> to_b;
    to_b.push_back(std::move(b));
    auto wired_a = connect_node(std::move(a), std::move(to_b));
    ASSERT_TRUE(wired_a);
    std::vector<InputPtr<Number>> to_a;
    to_a.push_back(std::move(*wired_a));
    auto graph = connect_source(std::move(source), std::move(to_a));
    ASSERT_TRUE(graph);

    test::StdoutCapture out;
    {
        auto running = start_pipeline(std::move(*graph), kThreadStackSize);
        ASSERT_TRUE(running);
        ASSERT_TRUE(test::eventually([&] { return !running->is_running(); }));
        EXPECT_TRUE(running->control().result().has_value());
    }
    std::string lines = out.take();
    EXPECT_EQ(seen.values(), (std::vector<int>{100, 101, 102}));
    for (const char* line : {"Logger: Source S  - starting\n", "Logger: Source S  - exiting\n",
                             "Logger: Node A  - exiting\n", "Logger: Sink B  - exiting\n"}) {
        EXPECT_NE(lines.find(line), std::string::npos) << line;
    }
}

TEST(RunningPipeline, StopSetsTheFlagTheSourceWatches) {
    auto source = ThreadSource<Number>::create(
        "waiting", [](std::vector<QueueSender<Number>>, StopFlag stop) -> Done {
            while (!stop->load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            return {};
        });
    auto graph = connect_source(std::move(source), std::vector<InputPtr<Number>>{});
    ASSERT_TRUE(graph);
    auto running = start_pipeline(std::move(*graph), kThreadStackSize);
    ASSERT_TRUE(running);
    EXPECT_TRUE(running->is_running());
    running->stop();
    EXPECT_FALSE(running->is_running());
    EXPECT_TRUE(running->control().result().has_value());
}

// However the body is left, an exception included, the finished flag is
// set, so whoever watches the graph never waits forever.
TEST(RunningPipeline, ASourceEndedByAnExceptionIsFinishedWithAnError) {
    auto source = ThreadSource<Number>::create(
        "breaks", [](std::vector<QueueSender<Number>>, StopFlag) -> Done {
            throw std::runtime_error("device gone");
        });
    auto graph = connect_source(std::move(source), std::vector<InputPtr<Number>>{});
    ASSERT_TRUE(graph);
    testing::internal::CaptureStderr();
    auto running = start_pipeline(std::move(*graph), kThreadStackSize);
    ASSERT_TRUE(running);
    ASSERT_TRUE(test::eventually([&] { return !running->is_running(); }));
    EXPECT_EQ(running->control().result().error().kind(), PipelineErrorKind::GeneralError);
    running->join();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Node breaks ended by an exception: device gone\n");
}

TEST(RunningPipeline, AnAsyncSourceFeedsThreadNodesAndIsNotWaitedFor) {
    test::Collected seen;
    test::TaskWatch task;
    auto sink = ThreadSink<Number>::create("collect", [&](Item<Number> item) -> Done {
        seen.add(item->value);
        return {};
    });
    auto source = AsyncSource<Number>::create(
        "stream", [token = std::move(task.token)](std::vector<QueueSender<Number>> outputs,
                                                 StopFlag) -> Awaitable<Done> {
            for (int i = 0; i < 5; ++i) (void)outputs[0].send(number(i));
            co_return Done{};
        });
    std::vector<InputPtr<Number>> below;
    below.push_back(std::move(sink));
    test::StdoutCapture out;
    auto graph = connect_source(std::move(source), std::move(below));
    ASSERT_TRUE(graph);
    {
        auto running = start_pipeline(std::move(*graph), kThreadStackSize);
        ASSERT_TRUE(running);
        ASSERT_TRUE(test::eventually([&] { return !running->is_running(); }));
        EXPECT_TRUE(running->handle_is_task());
    }
    ASSERT_TRUE(test::eventually([&] { return task.ended(); }));
    std::string lines = out.take();
    EXPECT_EQ(seen.values(), (std::vector<int>{0, 1, 2, 3, 4}));
    EXPECT_NE(lines.find("Logger: Source stream  - has received start signal\n"), std::string::npos);
}

TEST(RunningPipeline, AGraphReleasedUnstartedEndsEveryTask) {
    std::shared_ptr<int> token = std::make_shared<int>(0);
    std::weak_ptr<int> watch = token;
    {
        auto sink = AsyncSink<Number>::create(
            "never", [token](Item<Number>) -> Awaitable<Done> { co_return Done{}; });
        auto source = AsyncSource<Number>::create(
            "never_src",
            [token = std::move(token)](std::vector<QueueSender<Number>>, StopFlag) -> Awaitable<Done> {
                co_return Done{};
            });
        std::vector<InputPtr<Number>> below;
        below.push_back(std::move(sink));
        auto graph = connect_source(std::move(source), std::move(below));
        ASSERT_TRUE(graph);
    }
    EXPECT_TRUE(test::eventually([&] { return watch.expired(); }));
}

}  // namespace
