/*
 * Runs small pipelines in which a thread source sends a fixed list of DataBlockOrRunNumber items
 * into the run-number nodes. The nodes tested are the sink that answers requests with zero, the
 * filter that passes only data blocks, and the filter that sends requests to a client node talking
 * to a child-process server. Each request carries a shared cell that starts pending and is filled
 * from another thread, so settled() polls it with a bound instead of assuming the graph has
 * finished. run_graph starts the pipeline and waits up to about five seconds for it to stop.
 */
#include "vorlex/input/run_number_nodes.hpp"

#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "support/child_process.hpp"
#include "pipeline/pipeline.hpp"

namespace vorlex::zuv_loop {
namespace {

using namespace std::chrono_literals;
using input_loop::InputLoopOutput;
using Done = std::expected<void, pipeline::PipelineError>;

// Only gps is set; the tests use it to tell blocks apart and to check their order.
pipeline::Item<DataBlockOrRunNumber> data_block(std::uint64_t gps) {
    InputLoopOutput output;
    output.gps = gps;
    auto block = std::make_shared<const InputLoopOutput>(std::move(output));
    return std::make_shared<const DataBlockOrRunNumber>(DataBlockOrRunNumber{std::move(block)});
}

pipeline::Item<DataBlockOrRunNumber> request(SharedRunNumberCell cell) {
    // Every request carries the same fixed 16-byte digest; these tests never check its value.
    auto params = std::make_shared<const RunNumberParams>(
        RunNumberParams{std::vector<std::uint8_t>(16, 0x5a), std::move(cell)});
    return std::make_shared<const DataBlockOrRunNumber>(DataBlockOrRunNumber{std::move(params)});
}

// A source that sends `items` and ends.
pipeline::SourcePtr<DataBlockOrRunNumber> source_of(std::vector<pipeline::Item<DataBlockOrRunNumber>> items) {
    return pipeline::ThreadSource<DataBlockOrRunNumber>::create(
        "test_source", [items = std::move(items)](
                           std::vector<pipeline::QueueSender<DataBlockOrRunNumber>> outputs,
                           pipeline::StopFlag) -> Done {
            // Each item goes to every output before the next item is sent. A failed send means the
            // receiving side is gone, so the source ends with a shutdown error.
            for (const auto& item : items) {
                for (const auto& output : outputs) {
                    if (!output.send(item)) return std::unexpected(pipeline::PipelineError::shutdown());
                }
            }
            return {};
        });
}

// Runs the graph until its source has ended, then takes it down.
void run_graph(pipeline::ConnectedSource source) {
    auto running = pipeline::start_pipeline(std::move(source), pipeline::kThreadStackSize);
    ASSERT_TRUE(running);
    // Bounded at 5000 one-millisecond sleeps; the loop ends either way, and returning destroys the
    // running handle.
    for (int i = 0; i < 5000 && running->is_running(); ++i) {
        std::this_thread::sleep_for(1ms);
    }
}

// Waits, within a bound, until `cell` no longer holds -1.
std::int32_t settled(const SharedRunNumberCell& cell) {
    // If the cell is still pending after about 5 s, this returns the pending value so the
    // assertion fails instead of the test hanging.
    for (int i = 0; i < 5000 && cell->load() == RunNumberCell::kPending; ++i) {
        std::this_thread::sleep_for(1ms);
    }
    return cell->load();
}

class RunNumberNodesTest : public ::testing::Test {
protected:
    pipeline::Runtime runtime_{2};
};

TEST_F(RunNumberNodesTest, SinkAnswersEveryRequestWithZero) {
    auto first = make_run_number_cell();
    auto second = make_run_number_cell();
    std::vector<pipeline::InputPtr<DataBlockOrRunNumber>> sinks;
    sinks.push_back(make_run_number_sink());
    // The data block between the two requests reaches the sink too; both cells must go from
    // pending to 0.
    auto graph = pipeline::connect_source(source_of({request(first), data_block(1), request(second)}),
                                          std::move(sinks));
    ASSERT_TRUE(graph);
    run_graph(std::move(*graph));
    EXPECT_EQ(settled(first), 0);
    EXPECT_EQ(settled(second), 0);
}

TEST_F(RunNumberNodesTest, DataBlockFilterPassesOnlyTheBlocksInOrder) {
    // The collector runs on its own thread, so the vector is guarded by a mutex. Both are held
    // through shared_ptr so the lambda's copies keep them alive.
    auto collected = std::make_shared<std::vector<std::uint64_t>>();
    auto mutex = std::make_shared<std::mutex>();
    std::vector<pipeline::InputPtr<InputLoopOutput>> consumers;
    consumers.push_back(pipeline::ThreadSink<InputLoopOutput>::create(
        "collector", [collected, mutex](pipeline::Item<InputLoopOutput> block) -> Done {
            std::lock_guard lock(*mutex);
            collected->push_back(block->gps);
            return {};
        }));
    auto filter = pipeline::connect_node(make_raw_data_block_filter(), std::move(consumers));
    ASSERT_TRUE(filter);
    std::vector<pipeline::InputPtr<DataBlockOrRunNumber>> outputs;
    outputs.push_back(std::move(*filter));
    // The request in the middle must be dropped, and the blocks must arrive in source order: 10,
    // 11, 12.
    auto graph = pipeline::connect_source(
        source_of({data_block(10), request(make_run_number_cell()), data_block(11), data_block(12)}),
        std::move(outputs));
    ASSERT_TRUE(graph);
    {
        auto running = pipeline::start_pipeline(std::move(*graph), pipeline::kThreadStackSize);
        ASSERT_TRUE(running);
        for (int i = 0; i < 5000 && running->is_running(); ++i) std::this_thread::sleep_for(1ms);
    }  // taken down: the collector's thread is joined after it drained its queue
    // Read only after the scope above has ended, once no collector can still be writing.
    std::lock_guard lock(*mutex);
    EXPECT_EQ(*collected, (std::vector<std::uint64_t>{10, 11, 12}));
}

TEST_F(RunNumberNodesTest, RequestsReachTheServerThroughTheFilter) {
    testing::ChildProcess server(std::string(VORLEX_BIN_DIR) + "/vorlex-run-number-server",
                                 {"--port", "0", "--run-number", "77"});
    auto listening = server.read_line(5s);
    ASSERT_TRUE(listening);
    auto parsed = parse_run_number_server(listening->substr(listening->find("127.0.0.1")));
    ASSERT_TRUE(parsed);

    std::vector<pipeline::InputPtr<RunNumberParams>> clients;
    clients.push_back(make_run_number_req(std::move(*parsed)));
    auto filter = pipeline::connect_node(make_run_number_filter(), std::move(clients));
    ASSERT_TRUE(filter);
    std::vector<pipeline::InputPtr<DataBlockOrRunNumber>> outputs;
    outputs.push_back(std::move(*filter));
    auto first = make_run_number_cell();
    auto second = make_run_number_cell();
    auto graph = pipeline::connect_source(source_of({request(first), data_block(1), request(second)}),
                                          std::move(outputs));
    ASSERT_TRUE(graph);
    ::testing::internal::CaptureStdout();
    run_graph(std::move(*graph));
    std::int32_t first_value = settled(first);
    std::int32_t second_value = settled(second);
    std::string output = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(first_value, 77);
    EXPECT_EQ(second_value, 77);
    // Once per request; other nodes' lines may come between the two.
    std::size_t returned = 0;
    // Counts each occurrence; ++at steps past the match so the same one is not found again.
    for (std::size_t at = 0; (at = output.find("run number value 77 returned\n", at)) != std::string::npos; ++at) {
        ++returned;
    }
    EXPECT_EQ(returned, 2u) << output;
}

}  // namespace
}  // namespace vorlex::zuv_loop
