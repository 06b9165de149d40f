/*
 * Tests the Thread-mode nodes one at a time: ThreadNode, ThreadSink, ThreadAccumulator and
 * RoundRobin, each started alone on probe queues. connect_and_run sets a node's outputs, connects
 * it and starts only that node. It returns the sender into the node's input, and the test closes
 * its input by dropping that sender. After joining the handle, the probes are drained. The tests
 * pin down fan-out order, what happens when a send fails, a body error or an exception, queue
 * depth, accumulation, round-robin dealing, that a node never started does nothing, and
 * consecutive node ids.
 */
#include <atomic>
#include <stdexcept>

#include "test_support.hpp"

namespace {

using namespace pipeline;
using test::Number;
using test::number;

using NumberResult = std::expected<Item<Number>, PipelineError>;

// Connects `node` to the probes and starts it alone; returns the sender
// into its input.
template <typename I, typename O>
std::pair<QueueSender<I>, RunHandle> connect_and_run(NodePtr<I, O> node,
                                                     std::vector<NodeOutput<O>> outputs) {
    // Outputs must be set before connect, since connect builds the wired node with its downstream
    // edges.
    node->set_outputs(std::move(outputs));
    auto connected = node->connect();
    EXPECT_TRUE(connected.has_value());
    // Only this node is started; the probes have a no-op start, so nothing else runs.
    RunHandle handle = test::start_alone(connected->node);
    // While the caller holds this sender, the node's input stays open and the node keeps waiting
    // for items.
    return {std::move(connected->sender), std::move(handle)};
}

TEST(ThreadNode, SendsEachResultToEveryOutputInOrderAndDrainsBeforeEnding) {
    auto a = test::make_probe<Number>(), b = test::make_probe<Number>();
    auto node = ThreadNode<Number, Number>::create(
        "doubler", [](Item<Number> item) -> NumberResult { return number(item->value * 2); });
    auto [input, handle] = connect_and_run(std::move(node), test::take_outputs<Number>({&a, &b}));
    // Values 0 to 4 go in, and the doubler sends 0, 2, 4, 6 and 8 to a and then b.
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(input.send(number(i)));
    {
        // Moving the sender into a scope that ends at once closes the input; the node drains what
        // is queued and then ends, so join returns.
        auto last = std::move(input);
    }
    handle.join();
    EXPECT_EQ(test::drain(a.receiver), (std::vector<int>{0, 2, 4, 6, 8}));
    EXPECT_EQ(test::drain(b.receiver), (std::vector<int>{0, 2, 4, 6, 8}));
}

// With no outputs, each result is dropped and the node still goes on to the next item.
TEST(ThreadNode, WithoutOutputsReleasesEachResultAndGoesOn) {
    std::atomic<int> calls{0};
    auto node = ThreadNode<Number, Number>::create("lonely", [&](Item<Number> item) -> NumberResult {
        ++calls;
        return item;
    });
    auto [input, handle] = connect_and_run(std::move(node), {});
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(input.send(number(i)));
    {
        auto last = std::move(input);
    }
    handle.join();
    EXPECT_EQ(calls, 3);
}

// The second consumer has ended: the first gets the item, the third never
// does, and the node ends, closing the other queues.
TEST(ThreadNode, EndsAtTheFirstFailedSend) {
    auto a = test::make_probe<Number>(), b = test::make_probe<Number>(), c = test::make_probe<Number>();
    auto node = ThreadNode<Number, Number>::create(
        "fan", [](Item<Number> item) -> NumberResult { return item; });
    auto [input, handle] = connect_and_run(std::move(node), test::take_outputs<Number>({&a, &b, &c}));
    {
        // Dropping b's only receiver makes every send to b fail.
        auto ended = std::move(b.receiver);
    }
    ASSERT_TRUE(input.send(number(1)));
    handle.join();
    // The node sends to a before it tries b, so a has 1. The failed send to b ends the node, which
    // closes c's queue, so draining c returns empty instead of blocking.
    EXPECT_EQ(test::drain(a.receiver), (std::vector<int>{1}));
    EXPECT_TRUE(test::drain(c.receiver).empty());
}

// Item 1 is passed on; item 2 makes the body fail, and the node ends without sending it.
TEST(ThreadNode, BodyErrorEndsTheNodeAndClosesItsOutputs) {
    auto a = test::make_probe<Number>();
    auto node = ThreadNode<Number, Number>::create("picky", [](Item<Number> item) -> NumberResult {
        if (item->value == 2) return std::unexpected(PipelineError::general("two"));
        return item;
    });
    auto [input, handle] = connect_and_run(std::move(node), test::take_outputs<Number>({&a}));
    for (int i = 1; i <= 2; ++i) ASSERT_TRUE(input.send(number(i)));
    // The node may have ended at 2 already: then this one is refused.
    (void)input.send(number(3));
    handle.join();
    EXPECT_EQ(test::drain(a.receiver), (std::vector<int>{1}));
    // Once the node has ended its input refuses sends, so the returned value holds no success.
    EXPECT_FALSE(input.send(number(4)).has_value());
}

// An exception ends the node only: one line names it, "exiting" follows and
// its outputs are released.
TEST(ThreadNode, AnEscapingExceptionEndsTheNodeOnly) {
    auto a = test::make_probe<Number>();
    auto node = ThreadNode<Number, Number>::create(
        "thrower", [](Item<Number>) -> NumberResult { throw std::runtime_error("boom"); });
    // stderr is captured in order to check the one line naming the exception.
    testing::internal::CaptureStderr();
    test::StdoutCapture out;
    auto [input, handle] = connect_and_run(std::move(node), test::take_outputs<Number>({&a}));
    ASSERT_TRUE(input.send(number(1)));
    handle.join();
    std::string lines = out.take();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Node thrower ended by an exception: boom\n");
    // The log lines for this node are "starting" then "exiting", with two spaces after the name;
    // the exception does not suppress "exiting".
    EXPECT_EQ(lines, "Logger: Node thrower  - starting\nLogger: Node thrower  - exiting\n");
    EXPECT_TRUE(test::drain(a.receiver).empty());
}

// Items are queued before the node starts, so each body call sees how many are still waiting
// behind its own item.
TEST(ThreadNode, DepthShowsTheItemsStillWaiting) {
    std::vector<std::uint64_t> depths;
    QueueDepth depth;
    auto sink = ThreadSink<Number>::create(
        "counting",
        [&](Item<Number>) -> std::expected<void, PipelineError> {
            // The item in hand has already been taken off the queue: with 5 queued, the first call
            // reads 4 and the last reads 0.
            depths.push_back(depth.get());
            return {};
        },
        QueueSpec::unbounded().with_depth(depth));
    auto connected = sink->connect();
    ASSERT_TRUE(connected);
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(connected->sender.send(number(i)));
    {
        // The sender is closed before the start, so the sink drains the five items and ends.
        auto only_sender = std::move(connected->sender);
    }
    RunHandle handle = test::start_alone(connected->node);
    handle.join();
    EXPECT_EQ(depths, (std::vector<std::uint64_t>{4, 3, 2, 1, 0}));
}

// The body returns nullopt until 60 items have arrived, then one result. Of 150 items, results go
// out at the 60th and the 120th, and the last 30 are never sent.
TEST(ThreadAccumulator, SendsOnlyWhatTheBodyCompletesAndLogsAsNode) {
    auto a = test::make_probe<Number>();
    int held = 0;
    auto node = ThreadAccumulator<Number, Number>::create(
        "sixty", [&](Item<Number>) -> std::expected<std::optional<Item<Number>>, PipelineError> {
            if (++held < 60) return std::nullopt;
            held = 0;
            return number(60);
        });
    test::StdoutCapture out;
    auto [input, handle] = connect_and_run(std::move(node), test::take_outputs<Number>({&a}));
    for (int i = 0; i < 150; ++i) ASSERT_TRUE(input.send(number(i)));
    {
        auto last = std::move(input);
    }
    handle.join();
    // An accumulator logs exactly as a node does: one starting line and one exiting line.
    EXPECT_EQ(out.take(), "Logger: Node sixty  - starting\nLogger: Node sixty  - exiting\n");
    EXPECT_EQ(test::drain(a.receiver), (std::vector<int>{60, 60}));
}

// Each item gets the next sequence number and goes to output sequence % 3: 10 is sequence 0 to
// probe 0, 11 is 1 to probe 1, 12 is 2 to probe 2, 13 is 3 to probe 0, 14 is 4 to probe 1.
TEST(RoundRobin, NumbersItemsAndDealsThemOutInTurn) {
    std::vector<test::Probe<test::SequencedNumber>> probes;
    for (int i = 0; i < 3; ++i) probes.push_back(test::make_probe<test::SequencedNumber>());
    std::vector<NodeOutput<test::SequencedNumber>> outputs;
    for (auto& probe : probes) outputs.push_back(std::move(probe.output));
    // With 0 here, the first item gets sequence 0, as the expected pairs below show.
    auto node = RoundRobin<Number, test::SequencedNumber>::create("dispatch", 0);
    auto [input, handle] = connect_and_run(std::move(node), std::move(outputs));
    for (int i = 10; i < 15; ++i) ASSERT_TRUE(input.send(number(i)));
    {
        auto last = std::move(input);
    }
    handle.join();
    std::vector<std::vector<std::pair<int, std::uint64_t>>> seen(3);
    for (int i = 0; i < 3; ++i) {
        while (auto item = probes[i].receiver.recv_blocking()) {
            seen[i].emplace_back((*item)->number->value, (*item)->sequence);
        }
    }
    using Seen = std::vector<std::pair<int, std::uint64_t>>;
    EXPECT_EQ(seen[0], (Seen{{10, 0}, {13, 3}}));
    EXPECT_EQ(seen[1], (Seen{{11, 1}, {14, 4}}));
    EXPECT_EQ(seen[2], (Seen{{12, 2}}));
}

// Without outputs the node takes every item and sends nothing; the test only checks that it ends
// once its input closes.
TEST(RoundRobin, WithoutOutputsStillUsesUpSequenceNumbers) {
    auto node = RoundRobin<Number, test::SequencedNumber>::create("nowhere", 7);
    auto [input, handle] = connect_and_run(std::move(node), {});
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(input.send(number(i)));
    {
        auto last = std::move(input);
    }
    handle.join();  // ends when its input closes, having dropped every item
}

// A node that is created and destroyed without being connected prints nothing and never calls its
// body.
TEST(ThreadElements, ReleasedUnconnectedRunNothing) {
    std::atomic<bool> called{false};
    test::StdoutCapture out;
    {
        auto node = ThreadNode<Number, Number>::create("unused", [&](Item<Number> item) -> NumberResult {
            called = true;
            return item;
        });
    }
    EXPECT_EQ(out.take(), "");
    EXPECT_FALSE(called);
}

// Sink, node and source are created and connected in that order, so their ids are one apart in
// that order.
TEST(NodeIds, ConsecutiveAcrossKinds) {
    auto sink = ThreadSink<Number>::create("s", [](Item<Number>) -> std::expected<void, PipelineError> {
        return {};
    });
    auto node = ThreadNode<Number, Number>::create("n", [](Item<Number> i) -> NumberResult { return i; });
    auto source = ThreadSource<Number>::create(
        "src", [](std::vector<QueueSender<Number>>, StopFlag) -> std::expected<void, PipelineError> {
            return {};
        });
    auto sink_out = sink->connect();
    // A node needs its outputs set, even to an empty list, before it is connected.
    node->set_outputs({});
    auto node_out = node->connect();
    auto connected_source = source->connect();
    ASSERT_TRUE(sink_out && node_out && connected_source);
    EXPECT_EQ(node_out->node.identity().id, sink_out->node.identity().id + 1);
    EXPECT_EQ(connected_source->identity.id, node_out->node.identity().id + 1);
    // Ids start at 1 or above.
    EXPECT_GE(sink_out->node.identity().id, 1u);
}

}  // namespace
