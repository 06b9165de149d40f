/*
 * Tests that run a small pipeline graph through run_pipeline_graph and vorlex_main_loop while
 * capturing standard output, then check what was sent, what was written and what was printed on
 * shutdown. test_graph builds a four-stage chain whose source sends a set number of items, or
 * keeps sending until stopped. losing_graph first records lost frames in the RunLosses it is given
 * and then builds that same chain. Most tests check the run's error text and that the closing line
 * comes last. Others cover the graph dump file, a dump path that cannot be created, the RunLosses
 * summary, and SIGINT handled in a child process.
 */
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>

#include "pipeline/pipeline.hpp"
#include "vorlex/core/node_failures.hpp"
#include "vorlex/startup/main_loop.hpp"
#include "vorlex/startup/run_pipeline_graph.hpp"

namespace test {
// Payload carried through the test graphs; number is the index the source gave the item, so the
// written "item N" lines show which items arrived.
struct Second {
    int number = 0;
};
}  // namespace test

// Gives the payload type a printable name; the dump test expects this exact string as an edge
// label in the dot file.
template <>
struct pipeline::PayloadTypeName<test::Second> {
    static constexpr std::string_view value = "test::Second";
};

namespace {

using namespace pipeline;
using test::Second;
using Done = std::expected<void, PipelineError>;
using SecondResult = std::expected<Item<Second>, PipelineError>;

// The last line vorlex_main_loop prints once every service has closed. Tests compare lines.back()
// with it to show that nothing was printed after shutdown.
const std::string kClosingLine = "All services have closed down, exiting vorlex_main_loop";

// source -> relay (Thread) -> forward (Async) -> writer (Thread sink, prints
// each item). The source sends `count` items, or until stopped when `count`
// is negative; it returns `ending`.
vorlex::GraphAssembler test_graph(int count, Done ending, bool signal_after_five = false) {
    // Captures count, ending and signal_after_five by value, so the assembler can run after
    // test_graph has returned. The config, registry and losses it is given are not used.
    return [=](const vorlex::ConfigInfo&, std::shared_ptr<vorlex::MetricsRegistry>,
               vorlex::RunLosses&) -> std::expected<ConnectedSource, vorlex::VorlexError> {
        // The chain is wired from the sink upward: each connect_node takes the already-built
        // inputs below it, so writer must exist before forward, and forward before relay.
        auto writer = ThreadSink<Second>::create("writer", [](Item<Second> item) -> Done {
            write_stdout_line("item " + std::to_string(item->number));
            return {};
        });
        std::vector<InputPtr<Second>> to_writer;
        to_writer.push_back(std::move(writer));
        auto forward = connect_node(AsyncNode<Second, Second>::create(
                                        "forward", [](Item<Second> item) -> Awaitable<SecondResult> {
                                            co_return item;
                                        }),
                                    std::move(to_writer));
        std::vector<InputPtr<Second>> to_forward;
        // The connected forward node becomes relay's only downstream input; relay is likewise
        // handed to the source below.
        to_forward.push_back(std::move(*forward));
        auto relay = connect_node(ThreadNode<Second, Second>::create(
                                      "relay", [](Item<Second> item) -> SecondResult { return item; }),
                                  std::move(to_forward));
        std::vector<InputPtr<Second>> to_relay;
        to_relay.push_back(std::move(*relay));
        auto source = ThreadSource<Second>::create(
            "test_source", [=](std::vector<QueueSender<Second>> outputs, StopFlag stop) -> Done {
                int sent = 0;
                // With count 3 the loop sends numbers 0, 1 and 2 and prints "sent 3". With a
                // negative count it ends only when stop is set or a send is refused.
                while ((count < 0 || sent < count) && !stop->load()) {
                    // A refused send ends the loop before sent is incremented, so the printed
                    // count matches the items the first queue accepted.
                    if (!outputs[0].send(std::make_shared<const Second>(Second{sent}))) break;
                    ++sent;
                    // Raises SIGINT in this same process right after the fifth send; only the
                    // death test's child asks for this. That is why the parent can require sent to
                    // be at least 5.
                    if (signal_after_five && sent == 5) ::kill(::getpid(), SIGINT);
                    // Paces the unbounded source so that it does not flood the queues while it
                    // waits for the stop flag.
                    if (count < 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
                }
                // Printed after the loop so tests can read the final count. The source then
                // returns ending however the loop ended, which lets a test make the input fail
                // after a clean send.
                write_stdout_line("sent " + std::to_string(sent));
                return ending;
            });
        auto graph = connect_source(std::move(source), std::move(to_relay));
        // The assembler returns VorlexError, so a wiring failure is converted rather than passed
        // through.
        if (!graph) return std::unexpected(vorlex::from_pipeline_error(graph.error()));
        return std::move(*graph);
    };
}

// test_graph whose raw frame output lost two frames.
vorlex::GraphAssembler losing_graph(Done ending) {
    // Adds two losses to the "raw frames" output before building the inner graph. The run's
    // summary therefore reports a count of 2, and "last" is the reason added second.
    return [inner = test_graph(3, ending)](const vorlex::ConfigInfo& config,
                                           std::shared_ptr<vorlex::MetricsRegistry> registry,
                                           vorlex::RunLosses& losses) {
        auto raw = losses.output("raw frames");
        raw->add("first reason");
        raw->add("cannot write frame file: 'x': No space left on device");
        return inner(config, std::move(registry), losses);
    };
}

// Splits on newlines with getline, so a trailing newline does not add an empty last element.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);) lines.push_back(line);
    return lines;
}

// Matches whole lines only; a line that merely contains the text does not count.
bool has_line(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// Each test gets a fresh Runtime with 2 threads and a default ConfigInfo; the dump tests set
// dump_graph on config_.
class RunPipelineGraphTest : public testing::Test {
protected:
    pipeline::Runtime runtime_{2};
    vorlex::ConfigInfo config_;
};

// Calls run_pipeline_graph directly with a caller-owned ThreadScope instead of going through
// vorlex_main_loop.
TEST_F(RunPipelineGraphTest, ACompletedRunDrainsTheGraphAndEndsTheExporter) {
    testing::internal::CaptureStdout();
    {
        vorlex::ThreadScope scope;
        auto run = vorlex::run_pipeline_graph(config_, scope, test_graph(50, Done{}));
        ASSERT_TRUE(run);
        EXPECT_FALSE(run->source_failure.has_value());
        // Waits for every thread in the scope, including the writer, before capture stops;
        // otherwise late "item" lines could be missed.
        scope.wait_for_all();
    }
    auto lines = lines_of(testing::internal::GetCapturedStdout());
    EXPECT_TRUE(has_line(lines, "sent 50"));
    EXPECT_TRUE(has_line(lines, "item 49"));
    // The writer's exit line shows that the sink ran to its end after draining all 50 items.
    EXPECT_TRUE(has_line(lines, "Logger: Sink writer  - exiting"));
}

// A failed input still takes the graph down in order and prints the closing
// line, but the run reports the source's error.
TEST_F(RunPipelineGraphTest, ASourceWhoseInputFailedFailsTheRunAfterTheClosingLine) {
    testing::internal::CaptureStdout();
    // The source sends three items and then returns a general error, standing in for an input that
    // failed.
    auto result = vorlex::vorlex_main_loop(
        config_, test_graph(3, std::unexpected(PipelineError::general("data jump"))));
    auto lines = lines_of(testing::internal::GetCapturedStdout());
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().debug(),
              "VorlexDataPipelineError(\"An general error was returned, data jump\")");
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), kClosingLine);
    // Item 2 is the last of the three, so the graph drained before the source's error ended the
    // run.
    EXPECT_TRUE(has_line(lines, "item 2"));
}

// A node below the source that fails ends the run; the source only sees
// its sends fail, yet the run's error names the node's cause.
TEST_F(RunPipelineGraphTest, ANodeThatFailsNamesTheCauseOfTheRunsEnd) {
    // Wires the source straight to a writer that accepts items 0 to 2 and fails on item 3. The
    // source keeps sending until stopped and returns shutdown once a send is refused.
    const vorlex::GraphAssembler failing_sink = [](const vorlex::ConfigInfo&,
                                                   std::shared_ptr<vorlex::MetricsRegistry>, vorlex::RunLosses&)
        -> std::expected<ConnectedSource, vorlex::VorlexError> {
        auto writer = ThreadSink<Second>::create("writer", [](Item<Second> item) -> Done {
            if (item->number < 3) return {};
            // Records the node's name and cause. The run's error then names "writer: disk on fire"
            // rather than the source's shutdown error, and the cause is also printed as a line.
            vorlex::report_node_failure("writer", "disk on fire");
            return std::unexpected(PipelineError::general("disk on fire"));
        });
        std::vector<InputPtr<Second>> to_writer;
        to_writer.push_back(std::move(writer));
        auto source = ThreadSource<Second>::create(
            "test_source", [](std::vector<QueueSender<Second>> outputs, StopFlag stop) -> Done {
                for (int sent = 0; !stop->load(); ++sent) {
                    if (!outputs[0].send(std::make_shared<const Second>(Second{sent}))) {
                        return std::unexpected(PipelineError::shutdown());
                    }
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                }
                return {};
            });
        auto graph = connect_source(std::move(source), std::move(to_writer));
        if (!graph) return std::unexpected(vorlex::from_pipeline_error(graph.error()));
        return std::move(*graph);
    };
    testing::internal::CaptureStdout();
    auto result = vorlex::vorlex_main_loop(config_, failing_sink);
    auto lines = lines_of(testing::internal::GetCapturedStdout());
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().debug(),
              "VorlexDataPipelineError(\"An general error was returned, writer: disk on fire\")");
    EXPECT_TRUE(has_line(lines, "writer: disk on fire"));

    // The next run starts with nothing recorded.
    testing::internal::CaptureStdout();
    // A second run that succeeds shows the failure recorded by the previous run was cleared rather
    // than reported again.
    EXPECT_TRUE(vorlex::vorlex_main_loop(config_, test_graph(3, Done{})));
    (void)testing::internal::GetCapturedStdout();
}

// A run that ended in order but lost frames must not look like success;
// its "Error: " line says how many and why the last one was lost.
TEST_F(RunPipelineGraphTest, LostFramesFailTheRunAfterTheClosingLine) {
    // Count of the two losses added by losing_graph, followed by the reason added last.
    const std::string lost =
        "2 raw frames could not be written (last: cannot write frame file: 'x': No space left on device)";
    // Runs once with a clean source and once with a failed one. With a failed input, the input's
    // error is appended after "; the input failed: ".
    for (bool input_failed : {false, true}) {
        testing::internal::CaptureStdout();
        auto result = vorlex::vorlex_main_loop(
            config_,
            losing_graph(input_failed ? Done(std::unexpected(PipelineError::general("data jump"))) : Done{}));
        auto lines = lines_of(testing::internal::GetCapturedStdout());
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().debug(),
                  input_failed ? lost +
                                     "; the input failed: VorlexDataPipelineError(\"An general error was "
                                     "returned, data jump\")"
                               : lost);
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.back(), kClosingLine);
    }
}

// RunLosses joins every output that lost frames with "; " and gives nullopt while none has.
TEST(RunLosses, SummariseEveryOutputThatLostFrames) {
    vorlex::RunLosses losses;
    auto raw = losses.output("raw frames");
    auto trend = losses.output("second-trend frames");
    EXPECT_EQ(losses.summary(), std::nullopt);
    trend->add("a");
    // Outputs are listed in the order they were registered, raw before second-trend, even though
    // the trend output lost its frame first.
    EXPECT_EQ(losses.summary(), "1 second-trend frames could not be written (last: a)");
    raw->add("b");
    raw->add("c");
    EXPECT_EQ(raw->count(), 2u);
    EXPECT_EQ(
        losses.summary(),
        "2 raw frames could not be written (last: c); 1 second-trend frames could not be written (last: a)");
}

TEST_F(RunPipelineGraphTest, DumpsTheWiredGraphBeforeItStarts) {
    // The pid in the file name keeps test processes that run at the same time from sharing a file.
    auto path = std::filesystem::temp_directory_path() / ("vorlex_graph_" + std::to_string(::getpid()) + ".dot");
    config_.dump_graph = path.string();
    testing::internal::CaptureStdout();
    {
        vorlex::ThreadScope scope;
        // The dump file is read only after this scope block has closed.
        ASSERT_TRUE(vorlex::run_pipeline_graph(config_, scope, test_graph(1, Done{})));
    }
    (void)testing::internal::GetCapturedStdout();
    std::ifstream file(path);
    std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    // rfind starting at position 0 tests for a prefix: the file must begin with the digraph
    // header.
    EXPECT_EQ(text.rfind("digraph {\n", 0), 0u);
    EXPECT_NE(text.find("[label=\"test_source\nSource\nThread\"]\n"), std::string::npos);
    EXPECT_NE(text.find("[label = \"test::Second\"]\n"), std::string::npos);
    EXPECT_NE(text.find("[label=\"forward\nNode\nAsync\"]\n"), std::string::npos);
    // If the dot tool is installed, rendering the file checks that its syntax is accepted;
    // otherwise this check is skipped.
    if (std::filesystem::exists("/usr/bin/dot")) {
        std::string command = "/usr/bin/dot -Tsvg '" + path.string() + "' -o /dev/null";
        EXPECT_EQ(std::system(command.c_str()), 0);
    }
    std::filesystem::remove(path);
}

TEST_F(RunPipelineGraphTest, AGraphFileThatCannotBeCreatedFailsBeforeAnythingStarts) {
    // The parent directory does not exist, so the dump file cannot be created.
    config_.dump_graph = "/nonexistent/g.dot";
    testing::internal::CaptureStdout();
    std::expected<vorlex::CompletedRun, vorlex::VorlexError> run;
    {
        vorlex::ThreadScope scope;
        run = vorlex::run_pipeline_graph(config_, scope, test_graph(1, Done{}));
    }
    auto lines = lines_of(testing::internal::GetCapturedStdout());
    ASSERT_FALSE(run);
    EXPECT_EQ(run.error().debug(), "GeneralError(\"No such file or directory (os error 2)\")");
    // With no "sent 1" line the source never ran: the dump failure is reported before the graph
    // starts.
    EXPECT_FALSE(has_line(lines, "sent 1"));
}

// In a child process: SIGINT while the graph runs stops the source, the
// graph drains, the closing line follows and the status is 0.
void run_until_interrupted(const std::string& output_path) {
    // Sends the child's standard output to a file the parent reads after the child exits; exit
    // status 3 means the file could not be opened.
    if (std::freopen(output_path.c_str(), "w", stdout) == nullptr) std::_Exit(3);
    // The child builds its own Runtime for this run.
    pipeline::Runtime runtime(2);
    auto result = vorlex::vorlex_main_loop(vorlex::ConfigInfo{}, test_graph(-1, Done{}, true));
    std::fflush(stdout);
    // _Exit skips atexit handlers and static destructors, so standard output is flushed by hand
    // first, or the file could lose its last lines.
    std::_Exit(result ? 0 : 1);
}

TEST(MainLoopDeathTest, SigintStopsTheGraphInOrderWithStatusZero) {
    // With the threadsafe style the child re-executes the test binary and runs this test body
    // again from the start.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child runs this test again from the start: it finds the path here.
    if (::getenv("VORLEX_SIGINT_TEST_OUTPUT") == nullptr) {
        auto chosen = std::filesystem::temp_directory_path() /
                      ("vorlex_sigint_" + std::to_string(::getpid()) + ".txt");
        ::setenv("VORLEX_SIGINT_TEST_OUTPUT", chosen.c_str(), 1);
    }
    std::filesystem::path path = ::getenv("VORLEX_SIGINT_TEST_OUTPUT");
    EXPECT_EXIT(run_until_interrupted(path.string()), testing::ExitedWithCode(0), "");
    std::ifstream file(path);
    std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    std::filesystem::remove(path);
    auto lines = lines_of(text);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), kClosingLine);
    for (const char* line : {"Logger: Source test_source  - exiting", "Logger: Node relay  - exiting",
                             "Logger: Node forward  - exiting", "Logger: Sink writer  - exiting"}) {
        EXPECT_TRUE(has_line(lines, line)) << line;
    }
    // Every item the source sent was written.
    int sent = -1;
    for (const auto& line : lines) {
        // Keeps the count from the last "sent " line; the number starts after the 5-character
        // prefix.
        if (line.rfind("sent ", 0) == 0) sent = std::stoi(line.substr(5));
    }
    // SIGINT was raised right after the fifth send, so any smaller count means the source stopped
    // too early.
    ASSERT_GE(sent, 5);
    // Items are numbered from 0, so sent - 1 is the last one. Finding it, and not item sent, shows
    // that every item was written and nothing more.
    EXPECT_TRUE(has_line(lines, "item " + std::to_string(sent - 1)));
    EXPECT_FALSE(has_line(lines, "item " + std::to_string(sent))) << text;
}

}  // namespace
