/*
 * Tests BlockSequence::check, which compares each block's start with the end of the last accepted
 * block and returns Accept, Repeat, Jump or Invalid, printing lines for all but Accept. The check
 * helper builds a grid block from a start, an end and channels, and captures what check prints.
 * The cases show repeats matched against the last five accepted start times, and a block's end
 * taken from its fastest channel.
 */
#include "vorlex/streaming/block_sequence.hpp"

#include <gtest/gtest.h>

#include "test_blocks.hpp"

namespace vorlex::pelk_loop {
namespace {

using namespace testing;

const std::vector<TestChannel> kChannels{{"X1:A", 16}, {"X1:B", 1}};

// The verdict together with everything check printed for that block.
struct Checked {
    BlockVerdict verdict;
    std::string output;
};

Checked check(BlockSequence& sequence, std::int64_t time, std::int64_t end,
              const std::vector<TestChannel>& channels = kChannels) {
    ::testing::internal::CaptureStdout();
    BlockVerdict verdict = sequence.check(grid_block(time, end, channels));
    return {verdict, ::testing::internal::GetCapturedStdout()};
}

TEST(BlockSequence, BlocksThatFollowEachOtherAreAccepted) {
    BlockSequence sequence;
    std::int64_t time = at(kGps, 300'000'000);  // the first block may start anywhere
    // Lengths from 1/16 s to 4 s. Each block starts where the last one ended, so after a 1/16 s
    // block the next one starts 1/16 s later.
    for (std::int64_t length : {kSecond / 16, kSecond, 3 * kSecond / 2, kSecond / 4, 4 * kSecond}) {
        Checked checked = check(sequence, time, time + length);
        EXPECT_EQ(checked.verdict, BlockVerdict::Accept) << length;
        EXPECT_EQ(checked.output, "");
        time += length;
    }
}

TEST(BlockSequence, RepeatOfAnyOfTheLastFiveTimesIsSkipped) {
    BlockSequence sequence;
    for (int s = 0; s < 6; ++s) ASSERT_EQ(check(sequence, at(kGps + s), at(kGps + s + 1)).verdict, BlockVerdict::Accept);
    // After six blocks the last five starts are kGps+1 to kGps+5, so 5, 3 and 1 each match one of
    // them.
    for (int s : {5, 3, 1}) {
        Checked repeat = check(sequence, at(kGps + s), at(kGps + s + 1));
        EXPECT_EQ(repeat.verdict, BlockVerdict::Repeat) << s;
        EXPECT_EQ(repeat.output, "Found a block that is repeating the last time!!!! Skipping this input!!!\n");
    }
    // The expected time stays at the end of the last accepted block.
    EXPECT_EQ(check(sequence, at(kGps + 6), at(kGps + 7)).verdict, BlockVerdict::Accept);
}

TEST(BlockSequence, OlderTimeThanTheLastFiveIsAJump) {
    BlockSequence sequence;
    for (int s = 0; s < 6; ++s) ASSERT_EQ(check(sequence, at(kGps + s), at(kGps + s + 1)).verdict, BlockVerdict::Accept);
    // kGps dropped out of the last five when kGps+5 was accepted, so repeating it counts as a
    // jump. The printed list shows kGps+1 to kGps+5 in nanoseconds.
    Checked jump = check(sequence, at(kGps), at(kGps + 1));
    EXPECT_EQ(jump.verdict, BlockVerdict::Jump);
    EXPECT_EQ(jump.output,
              "Expecting time 1400000006:0 got 1400000000:0\n"
              "Found a data jump in the morvane loop, aborting for now\n"
              "The last set of timestamps seen were [1400000001000000000, 1400000002000000000, "
              "1400000003000000000, 1400000004000000000, 1400000005000000000]\n");
}

TEST(BlockSequence, GapOfHalfASecondIsAJump) {
    BlockSequence sequence;
    ASSERT_EQ(check(sequence, at(kGps), at(kGps + 1)).verdict, BlockVerdict::Accept);
    // The expected start is kGps+1:0; a start half a second later is a gap, not a following block.
    Checked jump = check(sequence, at(kGps + 1, 500'000'000), at(kGps + 2));
    EXPECT_EQ(jump.verdict, BlockVerdict::Jump);
    EXPECT_EQ(jump.output,
              "Expecting time 1400000001:0 got 1400000001:500000000\n"
              "Found a data jump in the morvane loop, aborting for now\n"
              "The last set of timestamps seen were [1400000000000000000]\n");
}

TEST(BlockSequence, EndFollowsTheFastestChannel) {
    BlockSequence sequence;
    // A sixteenth of a second: the 1 Hz channel holds one sample, which would
    // otherwise make the block a second long.
    ASSERT_EQ(check(sequence, at(kGps), at(kGps) + kSecond / 16).verdict, BlockVerdict::Accept);
    EXPECT_EQ(check(sequence, at(kGps) + kSecond / 16, at(kGps) + kSecond / 8).verdict, BlockVerdict::Accept);
}

TEST(BlockSequence, InvalidBlocksEndTheSource) {
    struct Case {
        const char* what;
        std::int64_t time;
        std::vector<TestChannel> channels;
        const char* line;
    };
    // Zero or negative rates and times below 0 or at 2^32 s each give Invalid. The printed gps
    // splits nanoseconds into seconds and nanoseconds, so -kSecond/2 shows as 0:-500000000.
    const Case cases[] = {
        {"zero rate", at(kGps), {{"X1:A", 16}, {"X1:Z", 0}},
         "MorvaneSource: invalid block at gps 1400000000:0: channel X1:Z has sample rate 0\n"},
        {"negative rate", at(kGps, 5), {{"X1:N", -16}},
         "MorvaneSource: invalid block at gps 1400000000:5: channel X1:N has sample rate -16\n"},
        {"negative time", -kSecond / 2, {{"X1:A", 16}},
         "MorvaneSource: invalid block at gps 0:-500000000: its time is outside 0 to 2^32 s\n"},
        {"time past 2^32 s", at(std::int64_t{1} << 32), {{"X1:A", 16}},
         "MorvaneSource: invalid block at gps 4294967296:0: its time is outside 0 to 2^32 s\n"},
    };
    for (const Case& c : cases) {
        BlockSequence sequence;
        // Start and end are equal and each case uses a fresh sequence, so only the block's own
        // validity is checked.
        morvane_client::SeriesBlock block = grid_block(c.time, c.time, c.channels);
        ::testing::internal::CaptureStdout();
        EXPECT_EQ(sequence.check(block), BlockVerdict::Invalid) << c.what;
        EXPECT_EQ(::testing::internal::GetCapturedStdout(), c.line) << c.what;
    }
}

}  // namespace
}  // namespace vorlex::pelk_loop
