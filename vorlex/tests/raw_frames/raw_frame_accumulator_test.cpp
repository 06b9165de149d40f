/*
 * Tests raw_frame_accumulate, which gathers one-second InputLoopOutput blocks into frames of
 * `period` seconds held in RawFrameAccumulator::current and hands each finished frame on as a
 * bundle with its start second and directory. A frame starts only on a whole second at a multiple
 * of the period. Missing seconds are filled with zero samples and status 0x0BAD, and a
 * channel-list change is taken only at a frame start. The helpers build a 4 Hz and a 32 Hz Int32
 * channel and seconds whose values encode second, position and sample index; feed collects what
 * each second hands on.
 */
#include "vorlex/raw_frames/raw_frame_accumulator.hpp"

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace vorlex {
namespace {

using input_loop::InputLoopOutput;
using raw_data::SharedRawFrameBundle;
using simple_frames::ChannelListSummary;
using simple_frames::RawChannel;

// The same value the frames show as status in slots with no data, 0x0BAD.
constexpr std::int32_t kNoData = 0xBAD;

RawChannel raw_channel(std::string name, std::uint32_t index, std::int32_t rate) {
    RawChannel channel;
    channel.name = std::move(name);
    channel.data_type = ifo_stream::DataType::Int32;
    channel.index = index;
    channel.data_rate = rate;
    channel.units = "counts";
    return channel;
}

// A slow channel (no status vector under FastChannelsOnly) and a fast one.
std::shared_ptr<const ChannelListSummary> two_channels(std::int32_t config_crc = 7) {
    return std::make_shared<const ChannelListSummary>(ChannelListSummary{
        .config_crc = config_crc,
        .channel_list_crc = 1234,
        .md5 = std::vector<std::uint8_t>(16, 0),
        .channels = {raw_channel("X1:SLOW", 0, 4), raw_channel("X1:FAST", 2, 32)}});
}

// Every sample of a second holds gps * 1000 + channel * 100 + sample index.
ifo_stream::ChannelSamples samples_for(const RawChannel& channel, std::size_t j, std::uint64_t gps) {
    std::vector<std::int32_t> values(static_cast<std::size_t>(channel.data_rate));
    for (std::size_t i = 0; i < values.size(); ++i) {
        values[i] = static_cast<std::int32_t>(gps * 1000 + j * 100 + i);
    }
    ifo_stream::ChannelSamples samples;
    samples.samples = std::move(values);
    samples.name = channel.name;
    samples.gps = static_cast<std::uint32_t>(gps);
    return samples;
}

// Defaults give generation 0, run number 0 and both channels.
struct SecondOptions {
    std::uint64_t generation = 0;
    RunNumberSet run_numbers = RunNumberSet::single(0);
    std::size_t channel_count = 2;
};

std::shared_ptr<const InputLoopOutput> second_at(std::uint64_t gps,
                                                 std::shared_ptr<const ChannelListSummary> summary,
                                                 SecondOptions options = {}) {
    auto channels = std::make_shared<std::vector<ifo_stream::ChannelSamples>>();
    for (std::size_t j = 0; j < options.channel_count; ++j) {
        // With channel_count above the list size the channels repeat from the start, and each
        // extra copy carries its own position j in its values.
        const RawChannel& channel = summary->channels[j % summary->channels.size()];
        channels->push_back(samples_for(channel, j, gps));
    }
    return std::make_shared<const InputLoopOutput>(InputLoopOutput{
        options.run_numbers, std::move(summary), std::move(channels), options.generation, gps});
}

RawFrameAccumulator accumulator(std::uint64_t period,
                                FrameDirectory dir = {FrameDirectory::Layout::Simple, "", "frames"}) {
    RawFrameAccumulator state;
    state.frame_prefix = "X-X1_R";
    state.frame_dir = std::move(dir);
    state.detector = simple_frames::new_h1_detector();
    state.period = period;
    return state;
}

// Reads the index-th Int32 from the channel's byte buffer; memcpy avoids alignment and aliasing
// trouble.
std::int32_t sample(const simple_frames::ChannelData& channel, std::size_t index) {
    std::int32_t value = 0;
    std::memcpy(&value, channel.data.data() + index * sizeof value, sizeof value);
    return value;
}

struct Emitted {
    std::uint64_t gps;
    std::string dir;
    simple_frames::FrameData frame;
};

Emitted take(const pipeline::Item<SharedRawFrameBundle>& bundle) {
    // take() moves the frame out of the bundle; the EXPECT catches a bundle whose frame is already
    // gone.
    auto frame = bundle->frame.take();
    EXPECT_TRUE(frame.has_value());
    return Emitted{bundle->gps, bundle->frame_dir, std::move(*frame)};
}

// Feeds the seconds and collects every frame handed on.
std::vector<Emitted> feed(RawFrameAccumulator& state, std::shared_ptr<const ChannelListSummary> summary,
                          const std::vector<std::uint64_t>& seconds) {
    std::vector<Emitted> frames;
    for (std::uint64_t gps : seconds) {
        // The result is either an error or an optional bundle; an empty optional means the second
        // was stored without finishing a frame.
        auto result = raw_frame_accumulate(state, *second_at(gps, summary));
        EXPECT_TRUE(result.has_value()) << "second " << gps;
        if (result && *result) frames.push_back(take(**result));
    }
    return frames;
}

// The range is half open: range(35, 63) gives 35 to 62.
std::vector<std::uint64_t> range(std::uint64_t first, std::uint64_t end) {
    std::vector<std::uint64_t> seconds;
    for (std::uint64_t gps = first; gps < end; ++gps) seconds.push_back(gps);
    return seconds;
}

// With period 16 the seconds 35 to 47 come before the first multiple, 48, and are dropped; 63
// fills the last slot of frame 48 and hands it on.
TEST(RawFrameAccumulator, FirstFrameStartsAtAMultipleOfThePeriod) {
    auto state = accumulator(16);
    auto summary = two_channels();
    EXPECT_TRUE(feed(state, summary, range(35, 63)).empty());

    auto frames = feed(state, summary, {63});
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].gps, 48u);
    const auto& channels = frames[0].frame.channels();
    ASSERT_EQ(channels.size(), 2u);
    // Slot s of channel j holds second 48 + s.
    EXPECT_EQ(sample(channels[0], 0), 48000);
    EXPECT_EQ(sample(channels[0], 4 * 15 + 3), 63003);
    // For the 32 Hz channel, 32 * 7 + 31 is sample 31 of second 55, which holds 55000 + 100 + 31.
    EXPECT_EQ(sample(channels[1], 32 * 7 + 31), 55131);
    // The default policy gives only the fast channel a status vector: 16 words a second for 16
    // seconds.
    EXPECT_EQ(channels[1].status.size(), 16u * 16u);
    EXPECT_EQ(channels[0].status.size(), 0u);
}

TEST(RawFrameAccumulator, NoFrameStartsBeforeASecondReadWhole) {
    auto state = accumulator(4);
    auto summary = two_channels();
    // The data store started in cycle 6 of second 8: no channel has data before.
    auto partial = [&](std::uint64_t gps, std::size_t missing_cycles) {
        auto second = second_at(gps, summary);
        auto channels = std::make_shared<std::vector<ifo_stream::ChannelSamples>>(*second->channels);
        for (auto& channel : *channels) {
            for (std::size_t cycle = 0; cycle < missing_cycles; ++cycle) channel.status[cycle] = kNoData;
        }
        return InputLoopOutput{second->run_numbers, summary, std::move(channels), 0, gps};
    };
    // Second 8 lacks cycles 0 to 5 in all channels, so no frame starts there even though 8 is a
    // multiple of 4.
    EXPECT_EQ(*raw_frame_accumulate(state, partial(8, 6)), std::nullopt);
    // A second where one channel's DCU missed a cycle but another's did not is whole.
    auto second = partial(9, 0);
    auto channels = std::make_shared<std::vector<ifo_stream::ChannelSamples>>(*second.channels);
    (*channels)[0].status[3] = kNoData;
    EXPECT_EQ(*raw_frame_accumulate(state, InputLoopOutput{second.run_numbers, summary, channels, 0, 9}), std::nullopt);
    // Seconds 10 and 11 belong to no frame; 12 starts one and 15 hands it on.
    auto frames = feed(state, summary, range(10, 16));
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].gps, 12u);

    // A whole first second on a boundary starts the first frame.
    auto prompt = accumulator(4);
    EXPECT_EQ(feed(prompt, summary, range(8, 12)).at(0).gps, 8u);
}

TEST(RawFrameAccumulator, PeriodOneMakesAFramePerSecond) {
    auto state = accumulator(1);
    // With period 1 each second is its own frame and leaves at once; 103105 is sample 5 of
    // position 1 in second 103.
    auto frames = feed(state, two_channels(), {101, 102, 103});
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_EQ(frames[0].gps, 101u);
    EXPECT_EQ(frames[2].gps, 103u);
    EXPECT_EQ(sample(frames[2].frame.channels()[1], 5), 103105);
}

TEST(RawFrameAccumulator, DirectoryLayoutIsAppliedToTheStartSecond) {
    auto state = accumulator(1, {FrameDirectory::Layout::PrefixAndGpsBased, "X-X1_R", "frames/raw"});
    auto frames = feed(state, two_channels(), {312345});
    ASSERT_EQ(frames.size(), 1u);
    // 312345 / 100000 gives 3, so the prefix directory ends in X-X1_R-3.
    EXPECT_EQ(frames[0].dir, "frames/raw/X-X1_R-3");
}

TEST(RawFrameAccumulator, ChannelListMayChangeOnlyBetweenFrames) {
    auto state = accumulator(2);
    auto before = two_channels(7);
    auto after = two_channels(8);
    // Second 10 starts frame 10, and second 11 hands it on.
    EXPECT_TRUE(raw_frame_accumulate(state, *second_at(10, before)).value() == std::nullopt);
    ASSERT_TRUE(raw_frame_accumulate(state, *second_at(11, before)).value().has_value());
    // A rebuild that takes effect with the first second of a frame is taken.
    EXPECT_TRUE(raw_frame_accumulate(state, *second_at(12, after, {.generation = 1})).has_value());

    // One inside a frame ends the node.
    auto changed = raw_frame_accumulate(state, *second_at(13, after, {.generation = 2}));
    ASSERT_FALSE(changed.has_value());
    EXPECT_EQ(changed.error().text(), "Channel list was changed at an unexpected time");
    // After the error no frame is in progress.
    EXPECT_FALSE(state.current.has_value());
}

TEST(RawFrameAccumulator, ChangedChecksumWithTheSameGenerationIsRefusedToo) {
    auto state = accumulator(2);
    ASSERT_TRUE(raw_frame_accumulate(state, *second_at(10, two_channels(7))).has_value());
    // Second 11 lies inside frame 10, and a list that differs only in config_crc, with the same
    // generation 0, is enough to refuse it.
    EXPECT_FALSE(raw_frame_accumulate(state, *second_at(11, two_channels(9))).has_value());
}

TEST(RawFrameAccumulator, StatusWordsBecomeDataValidValues) {
    // Under AllChannels the 4 Hz channel gets 4 values a second (one per
    // four cycles), the 32 Hz channel 16 (one per cycle).
    auto state = accumulator(1);
    state.status_vectors = simple_frames::StatusVectorPolicy::AllChannels;
    auto summary = two_channels();
    auto channels = std::make_shared<std::vector<ifo_stream::ChannelSamples>>();
    for (std::size_t j = 0; j < 2; ++j) channels->push_back(samples_for(summary->channels[j], j, 5));
    (*channels)[0].status = {0, 0, kNoData, 0, 0, 0, 0, 0, 0x2000, 0x4000, 0, 0, 0, 0, 0, 0};
    (*channels)[1].status = {0, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x12345};
    auto result = raw_frame_accumulate(
        state, InputLoopOutput{RunNumberSet::single(0), summary, channels, 0, 5});
    ASSERT_TRUE(result.has_value() && result->has_value());
    auto frame = take(**result);
    const auto& slow = frame.frame.channels()[0].status;
    // The 4 Hz channel keeps the first nonzero word of each group of four cycles: cycles 0 to 3
    // give 0x0BAD, and 8 to 11, holding 0x2000 and then 0x4000, give 0x2000.
    EXPECT_EQ(std::vector<std::uint16_t>(slow.begin(), slow.end()),
              (std::vector<std::uint16_t>{0x0BAD, 0, 0x2000, 0}));
    const auto& fast = frame.frame.channels()[1].status;
    ASSERT_EQ(fast.size(), 16u);
    EXPECT_EQ(fast[0], 0);
    EXPECT_EQ(fast[1], 3);
    EXPECT_EQ(fast[15], 0x2345);  // cut to 16 bits
}

TEST(RawFrameAccumulator, SecondsMissingInsideAFrameAreMarkedAsMissingData) {
    auto state = accumulator(4);
    // Slot 2 is never filled, and second 3 fills the last slot, so the frame leaves with it.
    auto frames = feed(state, two_channels(), {0, 1, 3});
    ASSERT_EQ(frames.size(), 1u);
    const auto& fast = frames[0].frame.channels()[1];
    // Slot 2 of the fast channel starts at sample 64 and holds zero, with all 16 status words
    // 0x0BAD; slot 3 has status 0 and value 3100.
    EXPECT_EQ(sample(fast, 32 * 2), 0);
    EXPECT_EQ(fast.status[16 * 2], 0x0BAD);
    EXPECT_EQ(fast.status[16 * 2 + 15], 0x0BAD);
    EXPECT_EQ(fast.status[16 * 3], 0);
    EXPECT_EQ(sample(fast, 32 * 3), 3100);
}

TEST(RawFrameAccumulator, ASecondPastTheFrameEndsItFirst) {
    // Second 3 never comes: second 5 hands frame 0 on, lacking its last
    // second, and starts frame 4 in its own slot.
    auto state = accumulator(4);
    auto summary = two_channels();
    auto frames = feed(state, summary, {0, 1, 2, 5});
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].gps, 0u);
    // Status words of slot 3 start at word 48, which is 16 * 3.
    EXPECT_EQ(frames[0].frame.channels()[1].status[16 * 3], 0x0BAD);
    EXPECT_EQ(sample(frames[0].frame.channels()[1], 32 * 2), 2100);

    frames = feed(state, summary, {6, 7});
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].gps, 4u);
    const auto& fast = frames[0].frame.channels()[1];
    // Second 4 never came, so slot 0 of frame 4 is marked missing.
    EXPECT_EQ(fast.status[0], 0x0BAD);
    EXPECT_EQ(sample(fast, 32 * 1), 5100);
    EXPECT_EQ(sample(fast, 32 * 3 + 1), 7101);
}

TEST(RawFrameAccumulator, TwoFramesFinishedByOneSecondLeaveInOrder) {
    // Second 7 ends frame 0 early and completes frame 4: frame 0 leaves at
    // once, frame 4 with the next second.
    auto state = accumulator(4);
    auto summary = two_channels();
    // Only one bundle leaves per call, so frame 4, complete after second 7, waits until second 8.
    auto frames = feed(state, summary, {0, 1, 7});
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].gps, 0u);
    frames = feed(state, summary, {8});
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].gps, 4u);
    // Slot 3 of the 4 Hz channel starts at sample 12 and holds second 7.
    EXPECT_EQ(sample(frames[0].frame.channels()[0], 4 * 3), 7000);
}

TEST(RawFrameAccumulator, SecondsOfFramesAlreadyHandedOnAreDropped) {
    auto state = accumulator(2);
    auto summary = two_channels();
    // After frame 4 leaves at second 5, second 3 belongs to frame 2, which is already past, so it
    // is dropped; 6 starts frame 6.
    auto frames = feed(state, summary, {4, 5, 3, 6});
    EXPECT_EQ(frames.size(), 1u);
    ASSERT_TRUE(state.current.has_value());
    EXPECT_EQ(state.current->start, 6u);
    // A second of a frame already handed on is dropped, even one seen before.
    EXPECT_TRUE(feed(state, summary, {5}).empty());
    auto last = feed(state, summary, {7});
    ASSERT_EQ(last.size(), 1u);
    EXPECT_EQ(sample(last[0].frame.channels()[0], 0), 6000);
}

TEST(RawFrameAccumulator, OnlyTheFramesChannelsAreCopied) {
    auto state = accumulator(1);
    auto summary = two_channels();
    // A second with one channel more: only the frame's two are copied.
    auto more = raw_frame_accumulate(state, *second_at(20, summary, {.channel_count = 3}));
    ASSERT_TRUE(more.has_value() && more->has_value());
    EXPECT_EQ(take(**more).frame.channels().size(), 2u);

    // With one channel fewer, the missing channel has no data for the second.
    auto fewer = raw_frame_accumulate(state, *second_at(21, summary, {.channel_count = 1}));
    ASSERT_TRUE(fewer.has_value() && fewer->has_value());
    auto frame = take(**fewer);
    EXPECT_EQ(sample(frame.frame.channels()[0], 0), 21000);
    // The 32 Hz channel is absent from second 21, so its slot is zero with status 0x0BAD.
    EXPECT_EQ(sample(frame.frame.channels()[1], 0), 0);
    EXPECT_EQ(frame.frame.channels()[1].status[0], 0x0BAD);
}

TEST(RawFrameAccumulator, SamplesThatDoNotFitTheirSlotAreNotCopied) {
    auto state = accumulator(1);
    auto summary = two_channels();
    auto channels = std::make_shared<std::vector<ifo_stream::ChannelSamples>>();
    channels->push_back(samples_for(summary->channels[0], 0, 9));
    // 64 samples do not fit a 32 Hz slot, so that channel is marked missing while the 4 Hz one is
    // still copied.
    channels->push_back(samples_for(raw_channel("X1:FAST", 2, 64), 1, 9));
    auto result = raw_frame_accumulate(
        state, InputLoopOutput{RunNumberSet::single(0), summary, channels, 0, 9});
    ASSERT_TRUE(result.has_value() && result->has_value());
    auto frame = take(**result);
    EXPECT_EQ(sample(frame.frame.channels()[0], 1), 9001);
    EXPECT_EQ(sample(frame.frame.channels()[1], 31), 0);
    EXPECT_EQ(frame.frame.channels()[1].status[0], 0x0BAD);
}

TEST(RawFrameAccumulator, SamplesOfAnotherTypeAreNotCopied) {
    auto state = accumulator(1);
    auto summary = two_channels();
    auto channels = std::make_shared<std::vector<ifo_stream::ChannelSamples>>();
    channels->push_back(samples_for(summary->channels[0], 0, 9));
    channels->push_back(samples_for(summary->channels[1], 1, 9));
    // Float32 is as wide as the channel's Int32.
    (*channels)[1].samples = std::vector<float>(32, 1.5f);
    ::testing::internal::CaptureStdout();
    auto result = raw_frame_accumulate(
        state, InputLoopOutput{RunNumberSet::single(0), summary, channels, 0, 9});
    // The mismatch is reported on standard output with the count, the second and the first such
    // channel, and the frame still leaves with that channel marked missing; the second line
    // carries channel_list_crc.
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "dq_raw_accum: 1 channels at gps 9 do not fit their frame slots and are marked missing "
              "(first X1:FAST: Float32 samples for a channel of Int32)\n"
              "Accumulated raw data, crc = 1234\n");
    ASSERT_TRUE(result.has_value() && result->has_value());
    auto frame = take(**result);
    EXPECT_EQ(sample(frame.frame.channels()[0], 1), 9001);
    EXPECT_EQ(sample(frame.frame.channels()[1], 0), 0);
    EXPECT_EQ(frame.frame.channels()[1].status[0], 0x0BAD);
}

TEST(RawFrameAccumulator, RunNumberOfTheFrameIsResolvedFromItsSeconds) {
    struct Case {
        std::string what;
        std::vector<std::int32_t> cells;  // the run number cell value of each second
        std::int32_t run;
    };
    // A frame takes the run number only when all its seconds agree; disagreement gives 0, as does
    // having no run number.
    const std::vector<Case> cases{
        {"all seconds agree", {42, 42}, 42},
        {"seconds disagree", {42, 43}, 0},
        {"no run number", {0, 0}, 0},
    };
    for (const auto& c : cases) {
        auto state = accumulator(2);
        auto summary = two_channels();
        std::optional<pipeline::Item<SharedRawFrameBundle>> emitted;
        // Seconds 30 and 31 fill one frame of period 2, which leaves with the second one.
        for (std::size_t i = 0; i < c.cells.size(); ++i) {
            auto second = second_at(
                30 + i, summary,
                {.run_numbers = RunNumberSet::list({make_run_number_cell(c.cells[i])})});
            auto result = raw_frame_accumulate(state, *second);
            ASSERT_TRUE(result.has_value());
            if (*result) emitted = **result;
        }
        ASSERT_TRUE(emitted.has_value()) << c.what;
        EXPECT_EQ(take(*emitted).frame.header().run, c.run) << c.what;
    }
}

TEST(RawFrameAccumulator, FrameObjectErrorEndsTheNode) {
    auto state = accumulator(1);
    state.status_vectors = simple_frames::StatusVectorPolicy::AllChannels;
    auto summary = std::make_shared<const ChannelListSummary>(
        ChannelListSummary{.config_crc = 1,
                           .channel_list_crc = 0,
                           .md5 = {},
                           .channels = {raw_channel("X1:ODD", 0, 24)}});
    auto result = raw_frame_accumulate(state, *second_at(3, summary, {.channel_count = 1}));
    ASSERT_FALSE(result.has_value());
    // 24 is neither a multiple of 16 nor a divisor of it, so under AllChannels the frame cannot be
    // built and the call fails at the first second.
    EXPECT_EQ(result.error().text(),
              "Frame object creation error - data rate 24 is not supported with status vectors on "
              "all channels (must be a multiple of 16 or divide 16)");
}

}  // namespace
}  // namespace vorlex
