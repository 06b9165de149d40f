/*
 * Tests BlockForwarder, which takes each result from the block client, checks it against the block
 * sequence, and sends each accepted block as a bundle to every output queue. The fixture wires two
 * queues, captures what forward prints, and drains each queue to list the block times it received.
 * A nullopt from forward means the source carries on; a SourceResult means it ends.
 */
#include "vorlex/streaming/block_forwarder.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "test_blocks.hpp"

namespace vorlex::pelk_loop {
namespace {

using namespace testing;
using morvane_client::ClientError;
using morvane_client::ClientErrorKind;

const std::vector<TestChannel> kChannels{{"X1:A", 16}};

class BlockForwarderTest : public ::testing::Test {
protected:
    // Both queues' senders go to the forwarder. Since summary_ and queues_ are declared before
    // forwarder_, they already exist when it is emplaced here.
    BlockForwarderTest() {
        std::vector<pipeline::QueueSender<MorvaneBundle>> outputs;
        for (auto& queue : queues_) outputs.push_back(queue.sender);
        forwarder_.emplace(summary_, std::move(outputs));
    }

    // Captures standard output around a single call, so output_ holds only that call's prints.
    std::optional<SourceResult> forward(std::expected<morvane_client::SeriesBlock, ClientError> item) {
        ::testing::internal::CaptureStdout();
        auto result = forwarder_->forward(std::move(item));
        output_ = ::testing::internal::GetCapturedStdout();
        return result;
    }

    std::optional<SourceResult> forward_block(std::int64_t time, std::int64_t end) {
        return forward(grid_block(time, end, kChannels));
    }

    // The block times each output received so far.
    std::vector<std::int64_t> received(std::size_t output) {
        std::vector<std::int64_t> times;
        while (queues_[output].receiver.len() > 0) {
            auto bundle = queues_[output].receiver.recv_blocking();
            EXPECT_EQ((*bundle)->channel_list, summary_);
            EXPECT_EQ((*bundle)->config_generation, 0u);
            times.push_back((*bundle)->block.time);
        }
        return times;
    }

    std::shared_ptr<const simple_frames::ChannelListSummary> summary_ = summary_of(kChannels);
    std::array<pipeline::Queue<MorvaneBundle>, 2> queues_{pipeline::make_queue<MorvaneBundle>(),
                                                          pipeline::make_queue<MorvaneBundle>()};
    // Optional so the forwarder can be built in the constructor body, after the members it takes.
    std::optional<BlockForwarder> forwarder_;
    std::string output_;
};

TEST_F(BlockForwarderTest, FollowingBlocksGoToEveryOutputInTheirOwnBundles) {
    for (std::int64_t s = 0; s < 3; ++s) {
        // Blocks starting half a second past whole seconds show that following blocks need not
        // start on a second boundary.
        EXPECT_EQ(forward_block(at(kGps + s, 500'000'000), at(kGps + s + 1, 500'000'000)), std::nullopt);
    }
    const std::vector<std::int64_t> times{at(kGps, 500'000'000), at(kGps + 1, 500'000'000),
                                          at(kGps + 2, 500'000'000)};
    EXPECT_EQ(received(0), times);
    EXPECT_EQ(received(1), times);
}

TEST_F(BlockForwarderTest, ErrorItemsArePrintedAndSkipped) {
    ASSERT_EQ(forward_block(at(kGps), at(kGps + 1)), std::nullopt);
    // A client error is printed and then skipped with nullopt, so the stream keeps going.
    EXPECT_EQ(forward(std::unexpected(ClientError(ClientErrorKind::ErrorMorvaneFlight, "UNAVAILABLE: \"gone\""))),
              std::nullopt);
    EXPECT_EQ(output_, "Error on receive ErrorMorvaneFlight(\"UNAVAILABLE: \\\"gone\\\"\")\n");
    EXPECT_EQ(forward(std::unexpected(ClientError(ClientErrorKind::ErrorParsingStream))), std::nullopt);
    EXPECT_EQ(output_, "Error on receive ErrorParsingStream\n");
    // The next block is still expected where the last accepted one ended.
    EXPECT_EQ(forward_block(at(kGps + 1), at(kGps + 2)), std::nullopt);
    EXPECT_EQ(received(0), (std::vector<std::int64_t>{at(kGps), at(kGps + 1)}));
}

TEST_F(BlockForwarderTest, RepeatIsSkippedAndAJumpEndsTheSource) {
    ASSERT_EQ(forward_block(at(kGps), at(kGps + 1)), std::nullopt);
    // An exact repeat is printed and skipped, and is not forwarded again.
    EXPECT_EQ(forward_block(at(kGps), at(kGps + 1)), std::nullopt);
    EXPECT_EQ(output_, "Found a block that is repeating the last time!!!! Skipping this input!!!\n");
    // After kGps to kGps+1, a block starting at kGps+2 leaves a one-second gap, so the source ends
    // with a data-jump error.
    EXPECT_EQ(forward_block(at(kGps + 2), at(kGps + 3)),
              SourceResult(std::unexpected(pipeline::PipelineError::general(
                  fmt::format("MorvaneSource: data jump in the stream at gps {}:0", kGps + 2)))));
    EXPECT_EQ(received(0), (std::vector<std::int64_t>{at(kGps)}));
}

TEST_F(BlockForwarderTest, InvalidBlockEndsTheSource) {
    auto block = grid_block(at(kGps), at(kGps + 1), kChannels);
    block.channels["X1:A"].sample_rate = 0;
    // A sample rate of 0 makes the block invalid: the source ends and nothing is sent.
    EXPECT_EQ(forward(std::move(block)), SourceResult(std::unexpected(pipeline::PipelineError::general(fmt::format(
                                             "MorvaneSource: invalid block in the stream at gps {}:0", kGps)))));
    EXPECT_TRUE(received(0).empty());
}

TEST_F(BlockForwarderTest, RefusedSendEndsTheSourceAndLaterOutputsGetNothing) {
    { auto gone = std::move(queues_[0].receiver); }
    EXPECT_EQ(forward_block(at(kGps), at(kGps + 1)), SourceResult(std::unexpected(pipeline::PipelineError::shutdown())));
    EXPECT_EQ(output_, "MorvaneSource exiting due to downstream send failure (receiver dropped)\n");
    EXPECT_TRUE(received(1).empty());
}

}  // namespace
}  // namespace vorlex::pelk_loop
