/*
 * Tests the streaming stage that sits between a source of `MorvaneBundle` blocks and the consumers
 * of whole seconds. `connect_streaming_stage` chains an async accumulator, `morvane_1s_accum`,
 * into a threaded conversion, `morvane_to_fw`, which fans out to every consumer in the given
 * order. In these tests the consumers are sinks that store each received second in a shared
 * `Received` under its mutex. `run` starts the graph, waits for it to stop, drops it and keeps the
 * captured stdout together with the source's result. `build_input_stage` is checked for a grpc
 * source with and without a channel-list file.
 */
#include "vorlex/streaming/streaming_stage.hpp"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "pipeline/pipeline.hpp"
#include "vorlex/input/input_stage.hpp"
#include "test_blocks.hpp"

namespace vorlex::pelk_loop {
namespace {

using namespace testing;
using input_loop::InputLoopOutput;
using Done = std::expected<void, pipeline::PipelineError>;

// At 1 Hz a 1.5-second block holds one or two samples, which makes the accumulator split samples
// unevenly.
const std::vector<TestChannel> kChannels{{"X1:FAST", 256}, {"X1:SLOW", 1}};

// What the consumers of the stage received.
struct Received {
    std::mutex mutex;
    std::vector<pipeline::Item<InputLoopOutput>> seconds;
};

// The sink returns success every time, so it never ends the chain itself.
pipeline::InputPtr<InputLoopOutput> consumer(std::string name, std::shared_ptr<Received> received) {
    return pipeline::ThreadSink<InputLoopOutput>::create(
        std::move(name), [received](pipeline::Item<InputLoopOutput> second) -> Done {
            std::lock_guard lock(received->mutex);
            received->seconds.push_back(std::move(second));
            return {};
        });
}

// A source that sends the grid blocks between the given times, then, when
// `then` is set, the second that starts there again and again until a send
// fails.
pipeline::SourcePtr<MorvaneBundle> block_source(std::vector<std::int64_t> times,
                                                std::optional<std::int64_t> then = std::nullopt) {
    return pipeline::ThreadSource<MorvaneBundle>::create(
        "test_morvane_source",
        [times, then](std::vector<pipeline::QueueSender<MorvaneBundle>> outputs, pipeline::StopFlag) -> Done {
            // One summary is shared by every bundle this source sends.
            auto summary = summary_of(kChannels);
            // Sends one block per pair of consecutive times; with fewer than two times it sends
            // nothing.
            for (std::size_t i = 0; i + 1 < times.size(); ++i) {
                if (!outputs[0].send(bundle_of(grid_block(times[i], times[i + 1], kChannels), summary))) {
                    return std::unexpected(pipeline::PipelineError::shutdown());
                }
            }
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
            // The repeated second is sent until a send is refused, and then the source returns
            // success. If no send is refused within 30 seconds, it ends with shutdown.
            while (then && std::chrono::steady_clock::now() < deadline) {
                if (!outputs[0].send(bundle_of(grid_block(*then, *then + kSecond, kChannels), summary))) return Done{};
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            return std::unexpected(pipeline::PipelineError::shutdown());
        });
}

class StreamingStageTest : public ::testing::Test {
protected:
    // Builds the stage behind `source`, runs it until the source has
    // finished and every thread below has been joined.
    pipeline::SourceControl run(pipeline::SourcePtr<MorvaneBundle> source) {
        std::vector<pipeline::InputPtr<InputLoopOutput>> consumers;
        consumers.push_back(consumer("consumer", received_));
        auto connected = connect_streaming_stage(std::move(source), std::move(consumers));
        EXPECT_TRUE(connected.has_value());
        ::testing::internal::CaptureStdout();
        auto running = pipeline::start_pipeline(std::move(*connected), 1 << 20);
        EXPECT_TRUE(running.has_value());
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        // Polls every 5 ms for up to 60 seconds.
        while (running->is_running() && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        // Taken before the pipeline is dropped, so the source's result can still be read
        // afterwards.
        pipeline::SourceControl control = running->control();
        running = std::unexpected(pipeline::PipelineError::shutdown());  // takes the graph down
        output_ = ::testing::internal::GetCapturedStdout();
        return control;
    }

    // GPS seconds in the order the sinks received them.
    std::vector<std::uint64_t> received_seconds() {
        std::lock_guard lock(received_->mutex);
        std::vector<std::uint64_t> seconds;
        for (const auto& second : received_->seconds) seconds.push_back(second->gps);
        return seconds;
    }

    pipeline::Runtime runtime_{2};
    std::shared_ptr<Received> received_ = std::make_shared<Received>();
    std::string output_;
};

// The source sends nothing; only the graph's shape is inspected, and the graph is never started.
TEST_F(StreamingStageTest, NodesAreWiredInOrderWithTheirKindsAndModes) {
    std::vector<pipeline::InputPtr<InputLoopOutput>> consumers;
    consumers.push_back(consumer("first", received_));
    consumers.push_back(consumer("second", received_));
    auto connected = connect_streaming_stage(block_source({}), std::move(consumers));
    ASSERT_TRUE(connected.has_value()) << connected.error().display();
    ASSERT_EQ(connected->outputs.size(), 1u);
    const pipeline::ConnectedNode& accumulator = connected->outputs[0];
    EXPECT_EQ(accumulator.identity().name, "morvane_1s_accum");
    EXPECT_EQ(accumulator.identity().mode, pipeline::ExecutionMode::Async);
    EXPECT_EQ(accumulator.identity().kind, pipeline::NodeKind::Node);
    EXPECT_EQ(accumulator.type_name(), "vorlex::pelk_loop::MorvaneBundle");
    const std::vector<pipeline::ConnectedNode> below_accumulator = accumulator.downstream();
    ASSERT_EQ(below_accumulator.size(), 1u);
    const pipeline::ConnectedNode& conversion = below_accumulator[0];
    EXPECT_EQ(conversion.identity().name, "morvane_to_fw");
    EXPECT_EQ(conversion.identity().mode, pipeline::ExecutionMode::Thread);
    EXPECT_EQ(conversion.identity().kind, pipeline::NodeKind::Node);
    const std::vector<pipeline::ConnectedNode> consumers_below = conversion.downstream();
    ASSERT_EQ(consumers_below.size(), 2u);
    EXPECT_EQ(consumers_below[0].identity().name, "first");
    // Consumers hang below the conversion in the order they were passed.
    EXPECT_EQ(consumers_below[1].identity().name, "second");
    EXPECT_EQ(consumers_below[0].type_name(), "vorlex::input_loop::InputLoopOutput");
}

TEST_F(StreamingStageTest, BlocksOfOneAndAHalfSecondsArriveAsWholeSeconds) {
    std::vector<std::int64_t> times;
    // Times run from kGps to kGps + 9 in 1.5-second steps, which is 7 times and 6 blocks, so the
    // seconds kGps through kGps + 8 are expected.
    for (std::int64_t t = at(kGps); t <= at(kGps + 9); t += 3 * kSecond / 2) times.push_back(t);
    pipeline::SourceControl control = run(block_source(times));
    // The source ran out of blocks and ended with its own shutdown error.
    EXPECT_EQ(control.result(), std::unexpected(pipeline::PipelineError::shutdown()));
    std::vector<std::uint64_t> expected;
    for (std::int64_t s = kGps; s < kGps + 9; ++s) expected.push_back(static_cast<std::uint64_t>(s));
    EXPECT_EQ(received_seconds(), expected) << output_;
    std::lock_guard lock(received_->mutex);
    for (const auto& second : received_->seconds) {
        ASSERT_EQ(second->channels->size(), 2u);
        for (std::size_t i = 0; i < kChannels.size(); ++i) {
            // Each second holds its samples as doubles, equal to `second_of` for that channel's
            // rate.
            EXPECT_EQ(std::get<std::vector<double>>((*second->channels)[i].samples),
                      second_of(static_cast<std::int64_t>(second->gps), kChannels[i].rate));
        }
    }
}

TEST_F(StreamingStageTest, FailedAccumulationEndsTheChainAndRefusesTheSource) {
    // Two whole seconds, then seconds that start off the second.
    pipeline::SourceControl control = run(block_source({at(kGps), at(kGps + 1), at(kGps + 2)}, at(kGps + 2, 250'000'000)));
    EXPECT_EQ(received_seconds(), (std::vector<std::uint64_t>{kGps, kGps + 1})) << output_;
    EXPECT_NE(output_.find("morvane_accum_logic: first split block has non-zero nano on non-first iteration: "
                           "1400000002:250000000\n"),
              std::string::npos)
        << output_;
    // After the chain ended, one of the source's repeated sends was refused and the source
    // returned success.
    EXPECT_TRUE(control.result().has_value()) << output_;  // the source saw its send refused
}

TEST_F(StreamingStageTest, GrpcSourceBuildsTheStreamingStageWithoutContactingTheService) {
    const auto list = std::filesystem::temp_directory_path() / fmt::format("stage_channels_{}", ::getpid());
    // A list of two names, one per line.
    std::ofstream(list) << "X1:A\nX1:B\n";
    ConfigInfo config;
    config.source = "grpc://127.0.0.1:1;file://" + list.string();
    std::vector<pipeline::InputPtr<InputLoopOutput>> consumers;
    consumers.push_back(consumer("dq_raw", received_));
    // The registry holds the sender; the receiver is never read.
    auto [sender, receiver] = make_unbounded_channel<MetricRegistration>();
    auto registry = std::make_shared<MetricsRegistry>(std::vector<RegistrationSender>{sender});
    ::testing::internal::CaptureStdout();
    auto source = build_input_stage(config, std::move(consumers), registry);
    // The nodes' tasks print their starting lines meanwhile.
    const std::string output = ::testing::internal::GetCapturedStdout();
    // The count comes from the list file, and the build succeeds without any block being streamed.
    EXPECT_NE(output.find("MorvaneSource loaded 2 channels\n"), std::string::npos) << output;
    std::filesystem::remove(list);
    ASSERT_TRUE(source.has_value()) << source.error().display();
    EXPECT_EQ(source->identity.name, "morvane_source");
    EXPECT_EQ(source->identity.mode, pipeline::ExecutionMode::Async);
    EXPECT_EQ(source->identity.kind, pipeline::NodeKind::Source);
    ASSERT_EQ(source->outputs.size(), 1u);
    EXPECT_EQ(source->outputs[0].identity().name, "morvane_1s_accum");
    EXPECT_EQ(source->outputs[0].downstream().at(0).identity().name, "morvane_to_fw");
}

TEST_F(StreamingStageTest, GrpcSourceWithoutChannelListIsRefused) {
    ConfigInfo config;
    config.source = "grpc://127.0.0.1:1";
    std::vector<pipeline::InputPtr<InputLoopOutput>> consumers;
    consumers.push_back(consumer("dq_raw", received_));
    // Passes a null registry.
    auto source = build_input_stage(config, std::move(consumers), nullptr);
    ASSERT_FALSE(source.has_value());
    EXPECT_EQ(source.error(), pipeline::PipelineError::general("malformed connection string"));
}

}  // namespace
}  // namespace vorlex::pelk_loop
