/*
 * Tests the node that turns streamed series blocks of any length into bundles of exactly one whole
 * second. Each block is cut on second boundaries and each whole second is sent. A trailing part is
 * kept as pending and joined to the next block, and on the first iteration anything before the
 * first boundary is dropped. `Accumulation` feeds blocks through one accumulator state, captures
 * printed output and collects every bundle sent. Failures end the node with a shutdown error and
 * one printed line.
 */
#include "vorlex/streaming/one_second_accumulator.hpp"

#include <gtest/gtest.h>

#include "test_blocks.hpp"

namespace vorlex::pelk_loop {
namespace {

using namespace testing;
using morvane_client::SeriesBlock;

// Rates of 2048, 16 and 1 Hz check every cut on a channel with many samples per second and on one
// with a single sample.
const std::vector<TestChannel> kChannels{{"X1:FAST", 2048}, {"X1:MID", 16}, {"X1:SLOW", 1}};

// Feeds blocks to one accumulator, keeping what it sends and prints.
class Accumulation {
public:
    // The summary is built from the member after the move, so `channels_` must stay declared
    // before `summary_`.
    explicit Accumulation(std::vector<TestChannel> channels = kChannels)
        : channels_(std::move(channels)), summary_(summary_of(channels_)) {}

    // Feeds the grid block from `time` to `end`; false when the node ended.
    bool feed(std::int64_t time, std::int64_t end) { return feed_block(grid_block(time, end, channels_)); }

    bool feed_block(SeriesBlock block) {
        ::testing::internal::CaptureStdout();
        // Every bundle fed carries generation 7, which `expect_whole_seconds` checks is kept.
        auto seconds = accumulate_block(state_, bundle_of(std::move(block), summary_, 7));
        output_ += ::testing::internal::GetCapturedStdout();
        // The only failure expected is the shutdown that ends the node; output printed before it
        // is still kept.
        if (!seconds) {
            EXPECT_EQ(seconds.error(), pipeline::PipelineError::shutdown());
            return false;
        }
        sent_.insert(sent_.end(), seconds->begin(), seconds->end());
        return true;
    }

    // The start times of the seconds sent, in whole seconds.
    std::vector<std::int64_t> sent_seconds() const {
        std::vector<std::int64_t> seconds;
        // Block times are in nanoseconds, so dividing by one second gives the whole second.
        for (const auto& bundle : sent_) seconds.push_back(bundle->block.time / kSecond);
        return seconds;
    }

    // Every second sent holds exactly its samples of every channel.
    void expect_whole_seconds() const {
        for (const auto& bundle : sent_) {
            // Each sent bundle must start on a second boundary and keep the summary pointer and
            // generation it was fed with.
            EXPECT_EQ(bundle->block.time % kSecond, 0);
            EXPECT_EQ(bundle->channel_list, summary_);
            EXPECT_EQ(bundle->config_generation, 7u);
            for (const TestChannel& channel : channels_) {
                EXPECT_EQ(values_of(bundle->block, channel.name), second_of(bundle->block.time / kSecond, channel.rate))
                    << channel.name << " at " << bundle->block.time;
                EXPECT_EQ(bundle->block.channels.at(channel.name).sample_rate, channel.rate);
            }
        }
    }

    const std::vector<pipeline::Item<MorvaneBundle>>& sent() const { return sent_; }
    const std::string& output() const { return output_; }
    OneSecondAccumulator& state() { return state_; }

private:
    std::vector<TestChannel> channels_;
    std::shared_ptr<const simple_frames::ChannelListSummary> summary_;
    OneSecondAccumulator state_;
    std::vector<pipeline::Item<MorvaneBundle>> sent_;
    std::string output_;
};

// A bundle already covering one whole second is sent as the same shared item, with its null
// summary and generation 3 untouched. It also clears the first-iteration flag.
TEST(OneSecondAccumulator, WholeSecondsPassOnAsTheyAre) {
    Accumulation accumulation;
    auto first = bundle_of(grid_block(at(kGps), at(kGps + 1), kChannels), nullptr, 3);
    auto sent = accumulate_block(accumulation.state(), first);
    ASSERT_TRUE(sent.has_value());
    ASSERT_EQ(sent->size(), 1u);
    EXPECT_EQ(sent->front(), first);  // the very bundle, not a copy
    EXPECT_FALSE(accumulation.state().first_iteration);
    EXPECT_FALSE(accumulation.state().pending.has_value());
}

TEST(OneSecondAccumulator, BlockLengthsThatAllGiveTheSameSeconds) {
    struct Case {
        const char* what;
        std::int64_t length;  // nanoseconds
    };
    const Case cases[] = {
        {"1 s", kSecond},         {"4 s", 4 * kSecond},        {"1/16 s", kSecond / 16},
        {"0.25 s", kSecond / 4},  {"1.5 s", 3 * kSecond / 2},  {"0.5 s", kSecond / 2},
        {"2.5 s", 5 * kSecond / 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Accumulation accumulation;
        // Blocks are fed until one starts at or after kGps+12. With 2.5 s blocks the last runs
        // from kGps+10 to kGps+12.5, so seconds kGps to kGps+11 are sent and the half second after
        // kGps+12 stays pending.
        for (std::int64_t time = at(kGps); time < at(kGps + 12); time += c.length) {
            ASSERT_TRUE(accumulation.feed(time, time + c.length));
        }
        EXPECT_EQ(accumulation.output(), "");
        std::vector<std::int64_t> expected;
        for (std::int64_t s = kGps; s < kGps + 12; ++s) expected.push_back(s);
        EXPECT_EQ(accumulation.sent_seconds(), expected);
        accumulation.expect_whole_seconds();
    }
}

TEST(OneSecondAccumulator, OneAndAHalfSecondsLeaveHalfASecondPending) {
    Accumulation accumulation;
    // At 2048 Hz, the half second from kGps+1 holds 1024 samples, and these stay pending.
    ASSERT_TRUE(accumulation.feed(at(kGps), at(kGps + 1, 500'000'000)));
    EXPECT_EQ(accumulation.sent_seconds(), (std::vector<std::int64_t>{kGps}));
    ASSERT_TRUE(accumulation.state().pending.has_value());
    EXPECT_EQ(accumulation.state().pending->time, at(kGps + 1));
    EXPECT_EQ(accumulation.state().pending->series.at("X1:FAST").size(), 1024u);

    // This block starts where the pending part ends, so together they complete kGps+1, and the
    // rest gives kGps+2 with nothing left over.
    ASSERT_TRUE(accumulation.feed(at(kGps + 1, 500'000'000), at(kGps + 3)));
    EXPECT_EQ(accumulation.sent_seconds(), (std::vector<std::int64_t>{kGps, kGps + 1, kGps + 2}));
    EXPECT_FALSE(accumulation.state().pending.has_value());
    accumulation.expect_whole_seconds();
}

TEST(OneSecondAccumulator, QuarterSecondsAreHeldUntilTheSecondIsComplete) {
    Accumulation accumulation;
    for (int quarter = 0; quarter < 3; ++quarter) {
        // Each quarter is joined into the pending part without sending; the fourth feed completes
        // the second.
        ASSERT_TRUE(accumulation.feed(at(kGps, quarter * kSecond / 4), at(kGps, (quarter + 1) * kSecond / 4)));
        EXPECT_TRUE(accumulation.sent().empty());
    }
    ASSERT_TRUE(accumulation.feed(at(kGps, 3 * kSecond / 4), at(kGps + 1)));
    EXPECT_EQ(accumulation.sent_seconds(), (std::vector<std::int64_t>{kGps}));
    EXPECT_EQ(accumulation.sent().front()->block.duration, 0.0);  // a joined block is a new one
    accumulation.expect_whole_seconds();
}

// Only on the first iteration, samples before the first boundary are dropped without output,
// whether in one block or several. A part after the boundary is still kept as pending.
TEST(OneSecondAccumulator, EverythingBeforeTheFirstWholeSecondIsDroppedSilently) {
    struct Case {
        const char* what;
        std::vector<std::pair<std::int64_t, std::int64_t>> blocks;
        std::vector<std::int64_t> seconds;
    };
    const Case cases[] = {
        {"a part within the first second", {{at(kGps, 300'000'000), at(kGps + 1)}, {at(kGps + 1), at(kGps + 2)}},
         {kGps + 1}},
        {"several parts", {{at(kGps, 300'000'000), at(kGps, 600'000'000)}, {at(kGps, 600'000'000), at(kGps + 1)},
                           {at(kGps + 1), at(kGps + 2)}},
         {kGps + 1}},
        {"a leading part, then a pending one",
         {{at(kGps, 250'000'000), at(kGps + 1, 750'000'000)}, {at(kGps + 1, 750'000'000), at(kGps + 3)}},
         {kGps + 1, kGps + 2}},
        {"a block ending on the second", {{at(kGps, 500'000'000), at(kGps + 3)}}, {kGps + 1, kGps + 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Accumulation accumulation;
        for (auto [time, end] : c.blocks) ASSERT_TRUE(accumulation.feed(time, end));
        EXPECT_EQ(accumulation.output(), "");
        EXPECT_EQ(accumulation.sent_seconds(), c.seconds);
        accumulation.expect_whole_seconds();
    }
}

// The first feed sends kGps+4 and ends the first iteration. The printed line tells a block inside
// one second apart from one that reaches or crosses a boundary, and no second is sent for it.
TEST(OneSecondAccumulator, AfterTheFirstSecondAPartOffTheSecondEndsTheNode) {
    struct Case {
        const char* what;
        std::int64_t time;
        std::int64_t end;
        const char* line;
    };
    const Case cases[] = {
        {"within a second", at(kGps + 5, 250'000'000), at(kGps + 5, 500'000'000),
         "morvane_accum_logic: sub-second block does not span a second boundary on non-first iteration: "
         "start=1400000005:250000000 end=1400000005:500000000\n"},
        {"across a second", at(kGps + 5, 500'000'000), at(kGps + 7),
         "morvane_accum_logic: first split block has non-zero nano on non-first iteration: 1400000005:500000000\n"},
        {"up to a second", at(kGps + 5, 500'000'000), at(kGps + 6),
         "morvane_accum_logic: first split block has non-zero nano on non-first iteration: 1400000005:500000000\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Accumulation accumulation;
        ASSERT_TRUE(accumulation.feed(at(kGps + 4), at(kGps + 5)));
        EXPECT_FALSE(accumulation.feed(c.time, c.end));
        EXPECT_EQ(accumulation.output(), c.line);
        EXPECT_EQ(accumulation.sent().size(), 1u);
    }
}

TEST(OneSecondAccumulator, PendingPartThatTheNextBlockDoesNotContinue) {
    // Each next block starts at the half second after a pending half of X1:A but differs from it.
    // It has another sample type, name, rate, channel set or channel data type, no series, or a
    // start one 16 Hz sample (62.5 ms) late or early.
    auto retyped = grid_block(at(kGps, 500'000'000), at(kGps + 1), {{"X1:A", 16}});
    retyped.series.insert_or_assign("X1:A", morvane_client::Series(std::vector<float>(8)));
    auto renamed = grid_block(at(kGps, 500'000'000), at(kGps + 1), {{"X1:B", 16}});
    auto rerated = grid_block(at(kGps, 500'000'000), at(kGps + 1), {{"X1:A", 32}});
    auto more = grid_block(at(kGps, 500'000'000), at(kGps + 1), {{"X1:A", 16}, {"X1:B", 16}});
    auto late = grid_block(at(kGps, 562'500'000), at(kGps + 1), {{"X1:A", 16}});
    auto early = grid_block(at(kGps, 437'500'000), at(kGps + 1), {{"X1:A", 16}});
    auto without_series = grid_block(at(kGps, 500'000'000), at(kGps + 1), {{"X1:A", 16}});
    without_series.series.clear();
    auto retyped_channel = grid_block(at(kGps, 500'000'000), at(kGps + 1), {{"X1:A", 16}});
    retyped_channel.channels["X1:A"].data_type = morvane_client::StreamDataType::Int32;

    for (SeriesBlock* next : {&retyped, &renamed, &rerated, &more, &late, &early, &without_series, &retyped_channel}) {
        Accumulation accumulation({{"X1:A", 16}});
        ASSERT_TRUE(accumulation.feed(at(kGps), at(kGps, 500'000'000)));
        ASSERT_TRUE(accumulation.state().pending.has_value());
        const std::int64_t time = next->time;
        EXPECT_FALSE(accumulation.feed_block(*next));
        // The combine fails and prints the next block's nanosecond offset within the second, and
        // the pending part is dropped.
        EXPECT_EQ(accumulation.output(), fmt::format("morvane_accum_logic: failed to combine series blocks at gps "
                                                     "1400000000:{}\n",
                                                     time - at(kGps)));
        EXPECT_FALSE(accumulation.state().pending.has_value());
    }
}

TEST(OneSecondAccumulator, BlocksThatCannotBeCutEndTheNode) {
    // Each block cannot be laid out on its span: 48 samples over two seconds at 16 Hz, 16 over
    // three, a zero or negative rate, a channel without series, or 3601 seconds.
    auto uneven = grid_block(at(kGps), at(kGps + 2), {{"X1:A", 16}, {"X1:B", 16}});
    uneven.series.insert_or_assign("X1:B", morvane_client::Series(std::vector<double>(48)));  // three seconds
    auto short_channel = grid_block(at(kGps), at(kGps + 3), {{"X1:A", 16}, {"X1:B", 16}});
    short_channel.series.insert_or_assign("X1:B", morvane_client::Series(std::vector<double>(16)));
    auto zero_rate = grid_block(at(kGps), at(kGps + 2), {{"X1:A", 16}, {"X1:B", 16}});
    zero_rate.channels["X1:B"].sample_rate = 0;
    auto only_zero_rate = grid_block(at(kGps), at(kGps + 2), {{"X1:A", 16}});
    only_zero_rate.channels["X1:A"].sample_rate = 0;
    auto without_series = grid_block(at(kGps), at(kGps + 2), {{"X1:A", 16}, {"X1:B", 16}});
    without_series.series.erase("X1:B");
    auto over_an_hour = grid_block(at(kGps), at(kGps + 3601), {{"X1:A", 1}});
    auto negative_rate = grid_block(at(kGps), at(kGps + 2), {{"X1:A", 16}, {"X1:B", 16}});
    negative_rate.channels["X1:B"].sample_rate = -16;

    for (SeriesBlock* block : {&uneven, &short_channel, &zero_rate, &only_zero_rate, &without_series, &over_an_hour,
                               &negative_rate}) {
        Accumulation accumulation({{"X1:A", 16}});
        EXPECT_FALSE(accumulation.feed_block(*block));
        // The split fails before any second is sent, with the same line for every cause.
        EXPECT_EQ(accumulation.output(),
                  "morvane_accum_logic: failed to split block on second boundaries at gps 1400000000:0\n");
        EXPECT_TRUE(accumulation.sent().empty());
    }
}

// A span of exactly 3600 s is still accepted and cut into 3600 one-second bundles.
TEST(OneSecondAccumulator, AnHourIsStillCut) {
    Accumulation accumulation({{"X1:A", 1}});
    ASSERT_TRUE(accumulation.feed(at(kGps), at(kGps + 3600)));
    EXPECT_EQ(accumulation.sent().size(), 3600u);
    accumulation.expect_whole_seconds();
}

TEST(OneSecondAccumulator, SlowChannelsInShortBlocksFollowTheFastestChannel) {
    // A 1 Hz channel holds one sample in the first sixteenth of a second and
    // none in the others; the 16 Hz channel decides where each block ends.
    Accumulation accumulation({{"X1:SLOW", 1}, {"X1:MID", 16}});
    // Feeds 48 blocks of 1/16 s, and the 1 Hz sample falls only in the first of each 16.
    for (std::int64_t time = at(kGps); time < at(kGps + 3); time += kSecond / 16) {
        ASSERT_TRUE(accumulation.feed(time, time + kSecond / 16));
    }
    EXPECT_EQ(accumulation.sent_seconds(), (std::vector<std::int64_t>{kGps, kGps + 1, kGps + 2}));
    accumulation.expect_whole_seconds();
}

TEST(OneSecondAccumulator, MissingSamplesKeepTheirPlaceWhenJoinedAndCut) {
    Accumulation accumulation({{"X1:A", 16}});
    // The first block covers 0.75 s, which is 12 samples at 16 Hz, and its last sample is marked
    // missing. The next block adds the 4 samples that complete the second.
    auto block = grid_block(at(kGps), at(kGps, 750'000'000), {{"X1:A", 16}});
    std::vector<bool> missing(12, false);
    missing[11] = true;
    block.series.insert_or_assign("X1:A", morvane_client::Series(values_of(block, "X1:A"), missing));
    ASSERT_TRUE(accumulation.feed_block(std::move(block)));
    ASSERT_TRUE(accumulation.feed(at(kGps, 750'000'000), at(kGps + 1, 500'000'000)));
    ASSERT_EQ(accumulation.sent().size(), 1u);
    const auto& series = accumulation.sent()[0]->block.series.at("X1:A");
    // After joining and cutting, only sample 11 of the sent second is flagged as missing.
    for (std::size_t k = 0; k < 16; ++k) EXPECT_EQ(series.is_missing(k), k == 11) << k;
}

TEST(SplitOnSecondBoundaries, LeadingPartTakesTheSamplesBeforeTheSecond) {
    // From kGps+0.5, the leading piece holds 8 of the 16 Hz samples and none of the 1 Hz channel,
    // whose sample for that second lies at kGps.
    auto pieces = split_on_second_boundaries(
        grid_block(at(kGps, 500'000'000), at(kGps + 2), {{"X1:MID", 16}, {"X1:SLOW", 1}}));
    ASSERT_TRUE(pieces.has_value());
    ASSERT_EQ(pieces->size(), 2u);
    EXPECT_EQ((*pieces)[0].time, at(kGps, 500'000'000));
    EXPECT_EQ((*pieces)[0].series.at("X1:MID").size(), 8u);
    EXPECT_EQ((*pieces)[0].series.at("X1:SLOW").size(), 0u);
    // A cut piece gets duration 0.0.
    EXPECT_EQ((*pieces)[0].duration, 0.0);
    EXPECT_EQ((*pieces)[1].time, at(kGps + 1));
    EXPECT_EQ(values_of((*pieces)[1], "X1:MID"), second_of(kGps + 1, 16));
    EXPECT_EQ(values_of((*pieces)[1], "X1:SLOW"), second_of(kGps + 1, 1));
}

TEST(SplitOnSecondBoundaries, LastPieceMayBeShort) {
    // A 2.25 s block gives two whole seconds and a 0.25 s piece of 4 samples that ends at
    // kGps+2.25.
    auto pieces = split_on_second_boundaries(grid_block(at(kGps), at(kGps + 2, 250'000'000), {{"X1:MID", 16}}));
    ASSERT_TRUE(pieces.has_value());
    ASSERT_EQ(pieces->size(), 3u);
    EXPECT_EQ((*pieces)[2].time, at(kGps + 2));
    EXPECT_EQ((*pieces)[2].series.at("X1:MID").size(), 4u);
    EXPECT_EQ((*pieces)[2].end_time(), at(kGps + 2, 250'000'000));
}

TEST(CombineSeriesBlocks, AppendsInOrderAndKeepsTheFirstTime) {
    // The second block's samples follow the first's, and the result starts at the first block's
    // time.
    auto joined = combine_series_blocks(grid_block(at(kGps), at(kGps, 250'000'000), {{"X1:MID", 16}}),
                                        grid_block(at(kGps, 250'000'000), at(kGps + 1), {{"X1:MID", 16}}));
    ASSERT_TRUE(joined.has_value());
    EXPECT_EQ(joined->time, at(kGps));
    EXPECT_EQ(values_of(*joined, "X1:MID"), second_of(kGps, 16));
}

}  // namespace
}  // namespace vorlex::pelk_loop
