/*
 * Tests how the graph is wired and how it is written as Graphviz text. connect_node,
 * connect_node_list, connect_node_shared and connect_node_to_output turn nodes into inputs for the
 * stage above. connect_source closes the graph at a source, and write_graphviz walks the connected
 * graph from the source and writes it to a file descriptor. The tests check list order, how a
 * failing input stops the wiring, port and depth hand-back, the error for an empty list and
 * several writers sharing one sink. They also check the exact DOT text for small graphs and that a
 * write that fails is not reported as an error.
 */
#include <algorithm>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>

#include "test_support.hpp"

namespace {

using namespace pipeline;
using test::Letter;
using test::Number;
using test::number;

using Done = std::expected<void, PipelineError>;
using NumberResult = std::expected<Item<Number>, PipelineError>;

// A sink that accepts and discards every Number.
InputPtr<Number> sink(const std::string& name) {
    return ThreadSink<Number>::create(name, [](Item<Number>) -> Done { return {}; });
}

// A node that passes each item through unchanged.
NodePtr<Number, Number> pass(const std::string& name) {
    return ThreadNode<Number, Number>::create(name, [](Item<Number> item) -> NumberResult { return item; });
}

// Builds a list holding a single input.
template <typename T>
std::vector<InputPtr<T>> list_of(InputPtr<T> a) {
    std::vector<InputPtr<T>> list;
    list.push_back(std::move(a));
    return list;
}

// A source that returns at once without sending anything.
SourcePtr<Number> idle_source(const std::string& name) {
    return ThreadSource<Number>::create(
        name, [](std::vector<QueueSender<Number>>, StopFlag) -> Done { return {}; });
}

// An input whose connect fails, and one that notes whether it was connected.
class FailingInput final : public PipelineInput<Number> {
public:
    // The flag is held by reference, so the test can see whether connect was called on this input.
    explicit FailingInput(bool& connected) : connected_(connected) {}
    // Records the call, then always fails with startup_error.
    std::expected<NodeOutput<Number>, PipelineError> connect() override {
        connected_ = true;
        return std::unexpected(PipelineError::startup_error());
    }
    // The port carries a fresh depth counter that no queue uses.
    PortInfo input_port() const override { return {"failing", "test::Number", QueueDepth()}; }

private:
    bool& connected_;
};

// Writes the graph through the temporary file's descriptor, rewinds, and reads the whole file back
// in 4096-byte blocks.
std::string graphviz_text(const ConnectedSource& source) {
    std::FILE* file = std::tmpfile();
    EXPECT_TRUE(write_graphviz(source, fileno(file)).has_value());
    std::rewind(file);
    std::string text;
    char buffer[4096];
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, file)) text.append(buffer, n);
    std::fclose(file);
    return text;
}

// One node statement: the quoted id, and a label with name, kind and mode on separate lines.
std::string node_line(std::uint64_t id, const std::string& name, const std::string& kind,
                      const std::string& mode) {
    return fmt::format("\"{}\" [label=\"{}\n{}\n{}\"]\n", id, name, kind, mode);
}

// One edge statement, labelled with the payload type name.
std::string edge_line(std::uint64_t from, std::uint64_t to, const std::string& type) {
    return fmt::format("\"{}\" -> \"{}\" [label = \"{}\"]\n", from, to, type);
}

// Each probe's edge is wrapped as an already connected input; the wired node must keep the list's
// order downstream.
TEST(Wiring, ANodeSendsToItsInputsInListOrder) {
    auto a = test::make_probe<Number>("a"), b = test::make_probe<Number>("b"), c = test::make_probe<Number>("c");
    std::vector<InputPtr<Number>> inputs;
    for (auto* probe : {&a, &b, &c}) {
        inputs.push_back(std::make_unique<ConnectedInput<Number>>(std::move(probe->output)));
    }
    auto wired = connect_node(pass("n"), std::move(inputs));
    ASSERT_TRUE(wired);
    auto output = (*wired)->connect();
    ASSERT_TRUE(output);
    auto below = output->node.downstream();
    ASSERT_EQ(below.size(), 3u);
    EXPECT_EQ(below[0].identity().name, "a");
    EXPECT_EQ(below[1].identity().name, "b");
    EXPECT_EQ(below[2].identity().name, "c");
}

TEST(Wiring, ANodeWiredToAnEmptyListHasNoOutputs) {
    auto wired = connect_node(pass("alone"), {});
    ASSERT_TRUE(wired);
    auto output = (*wired)->connect();
    ASSERT_TRUE(output);
    EXPECT_TRUE(output->node.downstream().empty());
}

// Inputs are connected in list order and the first error ends the wiring: "first" connects, the
// second fails, and the third is never tried.
TEST(Wiring, AFailingInputStopsTheWiringThere) {
    bool second_connected = false;
    bool third_connected = false;
    std::vector<InputPtr<Number>> inputs;
    inputs.push_back(sink("first"));
    inputs.push_back(std::make_unique<FailingInput>(second_connected));
    inputs.push_back(std::make_unique<FailingInput>(third_connected));
    auto wired = connect_node(pass("n"), std::move(inputs));
    ASSERT_FALSE(wired);
    // The failing input's own error is passed back unchanged.
    EXPECT_EQ(wired.error(), PipelineError::startup_error());
    EXPECT_TRUE(second_connected);
    EXPECT_FALSE(third_connected);
}

// A wired node exposes its own name and input type as its port, and connect hands back an edge
// that counts on the same depth counter as that port.
TEST(Wiring, AConnectedInputHandsBackItsNodesEdge) {
    auto wired = connect_node(pass("dq_raw"), {});
    ASSERT_TRUE(wired);
    PortInfo port = (*wired)->input_port();
    EXPECT_EQ(port.name, "dq_raw");
    EXPECT_EQ(port.type_name, "test::Number");
    auto first = (*wired)->connect();
    ASSERT_TRUE(first);
    EXPECT_TRUE(first->depth.same_counter(port.depth));
    EXPECT_EQ(first->node.identity().name, "dq_raw");
}

TEST(Wiring, ConnectNodeListWithoutNodesIsNoInputsError) {
    // An empty node list is rejected before the sink is used.
    auto result = connect_node_list<Number, Number>({}, sink("final"));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().display(), "Empty input vector when building the graph");
}

// Restarts the search one character after each match, so overlapping matches are counted too.
std::size_t occurrences(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
    return count;
}

// source -> round robin -> four writers -> one completion sink: the sink is
// one node with four incoming edges, drains what every writer sent and ends
// after the last of them.
TEST(Wiring, WritersSharingOneSinkKeepOneSenderEach) {
    test::Collected seen;
    auto final_sink = ThreadSink<Number>::create("final", [&](Item<Number> item) -> Done {
        seen.add(item->value);
        return {};
    });
    std::vector<NodePtr<test::SequencedNumber, Number>> writers;
    for (int i = 0; i < 4; ++i) {
        writers.push_back(ThreadNode<test::SequencedNumber, Number>::create(
            fmt::format("w{}", i), [](Item<test::SequencedNumber> item) -> NumberResult {
                return item->number;
            }));
    }
    // Each writer is wired to the same sink node, and one input is returned per writer, in the
    // writers' order.
    auto wired = connect_node_list(std::move(writers), std::move(final_sink));
    ASSERT_TRUE(wired);
    ASSERT_EQ(wired->size(), 4u);
    EXPECT_EQ((*wired)[2]->input_port().name, "w2");
    auto dispatch = connect_node(RoundRobin<Number, test::SequencedNumber>::create("dispatch", 0),
                                 std::move(*wired));
    ASSERT_TRUE(dispatch);
    auto source = ThreadSource<Number>::create(
        "src", [](std::vector<QueueSender<Number>> outputs, StopFlag) -> Done {
            // Send results are ignored; the values that arrive are checked below.
            for (int i = 0; i < 8; ++i) (void)outputs[0].send(number(i));
            return {};
        });
    auto graph = connect_source(std::move(source), list_of(std::move(*dispatch)));
    ASSERT_TRUE(graph);

    std::string text = graphviz_text(*graph);
    // Source output 0 is dispatch, its first downstream node is w0, and w0's only downstream node
    // is the final sink.
    auto final_node = graph->outputs[0].downstream()[0].downstream()[0];
    std::uint64_t final_id = final_node.identity().id;
    // The shared sink is written as a node once, but it has four incoming edges, one from each
    // writer.
    EXPECT_EQ(occurrences(text, node_line(final_id, "final", "Sink", "Thread")), 1u);
    EXPECT_EQ(occurrences(text, fmt::format("-> \"{}\" [label = \"test::Number\"]", final_id)), 4u);

    {
        // The scope ends at once and joins the Thread nodes, so every value has reached the sink
        // by the next line.
        auto running = start_pipeline(std::move(*graph), kThreadStackSize);
        ASSERT_TRUE(running);
    }
    auto values = seen.values();
    // The four writers run in parallel, so arrival order is not fixed and the values are compared
    // after sorting.
    std::sort(values.begin(), values.end());
    EXPECT_EQ(values, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7}));
}

TEST(Wiring, SharedInputOfNodesOfDifferentTypes) {
    test::Collected seen;
    auto buffer = ThreadSink<Number>::create("buffer", [&](Item<Number> item) -> Done {
        seen.add(item->value);
        return {};
    });
    auto from_letters = ThreadNode<Letter, Number>::create(
        "letters", [](Item<Letter> l) -> NumberResult { return number(l->value); });
    // "numbers" is wired to the buffer, and the buffer's edge is kept as shared_output for further
    // nodes.
    auto shared = connect_node_shared(pass("numbers"), std::move(buffer));
    ASSERT_TRUE(shared);
    // A node whose input is Letter sends to the same buffer through that shared edge.
    auto letters = connect_node_to_output(std::move(from_letters), shared->shared_output);
    ASSERT_TRUE(letters);
    auto numbers_edge = shared->input->connect();
    auto letters_edge = (*letters)->connect();
    ASSERT_TRUE(numbers_edge && letters_edge);
    // Both nodes' first downstream node is one and the same buffer node.
    EXPECT_TRUE(numbers_edge->node.downstream()[0].same_node(letters_edge->node.downstream()[0]));
    EXPECT_TRUE(numbers_edge->node.downstream()[0].same_node(shared->shared_output.node));
}

TEST(Graphviz, ASourceWithoutOutputs) {
    // With no outputs, the text is the digraph wrapper around the source's single node statement.
    auto graph = connect_source(idle_source("lonely source"), {});
    ASSERT_TRUE(graph);
    EXPECT_EQ(graphviz_text(*graph),
              "digraph {\n" + node_line(graph->identity.id, "lonely source", "Source", "Thread") + "}\n");
}

TEST(Graphviz, AChainShowsEachEdgeWithTheTypeItsConsumerTakes) {
    auto letters = ThreadNode<Letter, Number>::create(
        "A", [](Item<Letter> l) -> NumberResult { return number(l->value); });
    auto a = connect_node(std::move(letters), list_of(sink("B")));
    ASSERT_TRUE(a);
    test::TaskWatch task;
    auto source = AsyncSource<Letter>::create(
        "S", [token = std::move(task.token)](std::vector<QueueSender<Letter>>, StopFlag) -> Awaitable<Done> {
            co_return Done{};
        });
    std::vector<InputPtr<Letter>> below;
    below.push_back(std::move(*a));
    auto graph = connect_source(std::move(source), std::move(below));
    ASSERT_TRUE(graph);
    std::uint64_t s = graph->identity.id;
    std::uint64_t a_id = graph->outputs[0].identity().id;
    std::uint64_t b_id = graph->outputs[0].downstream()[0].identity().id;
    // The walk goes depth first: source node, its edge, A, A's edge, B. Each edge is labelled with
    // the type its consumer takes, so S to A is test::Letter and A to B is test::Number.
    EXPECT_EQ(graphviz_text(*graph), "digraph {\n" + node_line(s, "S", "Source", "Async") +
                                         edge_line(s, a_id, "test::Letter") +
                                         node_line(a_id, "A", "Node", "Thread") +
                                         edge_line(a_id, b_id, "test::Number") +
                                         node_line(b_id, "B", "Sink", "Thread") + "}\n");
    // Replacing the graph destroys the source's closure with its token, which is what lets
    // task.ended() turn true.
    graph = std::unexpected(PipelineError::shutdown());  // releases the unstarted graph
    EXPECT_TRUE(test::eventually([&] { return task.ended(); }));
}

// "common" is reached through both "left" and "right", so each walk from a source output writes
// its node statement again.
TEST(Graphviz, ANodeReachedFromTwoSourceOutputsIsWrittenInEachWalk) {
    auto shared = connect_node_shared(pass("left"), sink("common"));
    ASSERT_TRUE(shared);
    auto right = connect_node_to_output(pass("right"), shared->shared_output);
    ASSERT_TRUE(right);
    std::vector<InputPtr<Number>> below;
    below.push_back(std::move(shared->input));
    below.push_back(std::move(*right));
    auto graph = connect_source(idle_source("src"), std::move(below));
    ASSERT_TRUE(graph);
    std::string text = graphviz_text(*graph);
    std::uint64_t common = graph->outputs[0].downstream()[0].identity().id;
    std::string line = node_line(common, "common", "Sink", "Thread");
    auto first = text.find(line);
    ASSERT_NE(first, std::string::npos);
    EXPECT_NE(text.find(line, first + 1), std::string::npos);
}

TEST(Graphviz, AFailingFileLosesTextWithoutAnError) {
    auto graph = connect_source(idle_source("src"), list_of(sink("s")));
    ASSERT_TRUE(graph);
    // Every write to /dev/full fails with ENOSPC.
    int fd = ::open("/dev/full", O_WRONLY);
    ASSERT_GE(fd, 0);
    // write_graphviz still reports success, and the text is lost.
    EXPECT_TRUE(write_graphviz(*graph, fd).has_value());
    ::close(fd);
}

}  // namespace
