/*
 * Tests the node made by build_status_metrics_node, which sits between a source and its consumers.
 * It passes each block on unchanged to every consumer and records the block's gps, channel-list
 * checksum and digest into status metrics in the given registry. A thread source feeds blocks in,
 * and Recorder sinks collect what comes out. Afterwards the test reads the cells by asking the
 * registry for the same names again, which returns the existing cells. A second test shows a name
 * clash during registration coming back as the builder's error.
 */
#include "vorlex/metrics/metrics_status_node.hpp"

#include <gtest/gtest.h>

#include <mutex>

#include "pipeline/pipeline.hpp"
#include "vorlex/metrics/metrics_status.hpp"

namespace vorlex {
namespace {

using input_loop::InputLoopOutput;
using pipeline::Item;

// Builds one immutable input block whose channel-list summary carries the given checksum and
// digest.
pipeline::Item<InputLoopOutput> block(std::uint64_t gps, std::uint32_t crc, std::vector<std::uint8_t> md5) {
    auto summary = std::make_shared<simple_frames::ChannelListSummary>();
    summary->channel_list_crc = crc;
    summary->md5 = std::move(md5);
    InputLoopOutput output;
    output.channel_list = std::move(summary);
    output.gps = gps;
    return std::make_shared<const InputLoopOutput>(std::move(output));
}

// A consumer that records what reaches it.
struct Recorder {
    // Guards items, which the sink callback fills on its own thread.
    std::mutex mutex;
    std::vector<Item<InputLoopOutput>> items;

    pipeline::InputPtr<InputLoopOutput> sink(std::string name) {
        return pipeline::ThreadSink<InputLoopOutput>::create(
            std::move(name), [this](Item<InputLoopOutput> item) -> std::expected<void, pipeline::PipelineError> {
                std::lock_guard lock(mutex);
                items.push_back(std::move(item));
                return {};
            });
    }
};

// Runs source → dq_raw → consumers until the source has sent `blocks`.
void run(std::vector<Item<InputLoopOutput>> blocks, pipeline::InputPtr<InputLoopOutput> dq_raw) {
    // Sends every block to each output in turn; a failed send means the downstream has shut down,
    // so the source stops with a shutdown error.
    auto source = pipeline::ThreadSource<InputLoopOutput>::create(
        "test_source",
        [blocks](std::vector<pipeline::QueueSender<InputLoopOutput>> outputs,
                 pipeline::StopFlag) -> std::expected<void, pipeline::PipelineError> {
            for (const auto& b : blocks) {
                for (auto& out : outputs) {
                    if (!out.send(b)) return std::unexpected(pipeline::PipelineError::shutdown());
                }
            }
            return {};
        });
    std::vector<pipeline::InputPtr<InputLoopOutput>> consumers;
    consumers.push_back(std::move(dq_raw));
    auto connected = pipeline::connect_source(std::move(source), std::move(consumers));
    ASSERT_TRUE(connected);
    // The pipeline stops on its own once the source returns, so the test polls is_running until
    // then.
    auto running = pipeline::start_pipeline(std::move(*connected), pipeline::kThreadStackSize);
    ASSERT_TRUE(running);
    while (running->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

TEST(StatusNode, PassesTheSameBlocksToEveryConsumerInOrder) {
    // No senders: registrations go nowhere, but the cells still work.
    MetricsRegistry registry{{}};
    Recorder first, second;
    std::vector<pipeline::InputPtr<InputLoopOutput>> consumers;
    consumers.push_back(first.sink("first"));
    consumers.push_back(second.sink("second"));
    // One progress entry, RAW_ACCUM_PROGRESS with maximum 64.
    auto dq_raw = build_status_metrics_node(std::move(consumers), {{"RAW_ACCUM_PROGRESS", 64}}, registry);
    ASSERT_TRUE(dq_raw);
    const std::vector<Item<InputLoopOutput>> blocks = {block(640, 1, {0x00, 0xAB}), block(703, 2, {0x01})};
    run(blocks, std::move(*dq_raw));
    // Both consumers see exactly the sent blocks in the sent order.
    EXPECT_EQ(first.items, blocks);
    EXPECT_EQ(second.items, blocks);

    // The cells hold the last second.
    EXPECT_EQ(int_metric(registry, "RAW_ACCUM_PROGRESS", -1, 64).value()->load(), 63);
    // The earlier line reads RAW progress from the last block as 703 % 64 = 63; the gps cell holds
    // the last gps as a double.
    EXPECT_EQ(float_metric(registry, "gps", 0).value()->load(), 703.0);
    // Uptime counts one per block, so two blocks give 2.
    EXPECT_EQ(int_metric(registry, "uptime_seconds", 0, 0).value()->load(), 2);
    EXPECT_EQ(int_metric(registry, "channel_list_crc", 0, 0).value()->load(), 2);
    // The last digest {0x01} shows as the lowercase hex "01".
    EXPECT_EQ(string_metric(registry, "run_number_cksum").value()->load(), "01");
}

TEST(StatusNode, ARegistrationFailureIsAGeneralGraphError) {
    MetricsRegistry registry{{}};
    ASSERT_TRUE(int_metric(registry, "gps", 0, 1));
    // gps is already an int, so registering it as a f64 fails, and the builder prefixes the
    // registry's message with its own "General error".
    auto dq_raw = build_status_metrics_node({}, {}, registry);
    ASSERT_FALSE(dq_raw);
    EXPECT_EQ(dq_raw.error().display(), "General error General error - Requested PV, gps, exists but is not a f64");
}

}  // namespace
}  // namespace vorlex
