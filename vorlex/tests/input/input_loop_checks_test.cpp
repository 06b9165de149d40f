/*
 * Unit tests for the loop's per-second check and its check interval. check_second receives whether
 * the second returned records, its GPS and the previous GPS, and the tests compare both its result
 * and the line it prints. check_interval is checked for following the raw frame period and for its
 * 60-second default.
 */
#include <gtest/gtest.h>

#include "vorlex/input/input_loop.hpp"

namespace vorlex::input_loop {
namespace {

// Captures standard output around a single call, so the tests can compare the printed message
// together with the result as one pair.
std::pair<LoopResult, std::string> checked(bool has_records, std::uint64_t gps, std::uint64_t previous) {
    ::testing::internal::CaptureStdout();
    LoopResult result = check_second(has_records, gps, previous);
    return {result, ::testing::internal::GetCapturedStdout()};
}

TEST(InputLoopChecksTest, FirstAndFollowingSecondsPass) {
    // A previous GPS of 0 does not trigger the follow-on check, so the first second passes
    // whatever its value.
    EXPECT_EQ(checked(true, 1000, 0), std::pair(LoopResult{}, std::string{}));
    EXPECT_EQ(checked(true, 1001, 1000), std::pair(LoopResult{}, std::string{}));
}

TEST(InputLoopChecksTest, SecondThatDoesNotFollowIsADataJump) {
    auto [result, output] = checked(true, 1002, 1000);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), pipeline::PipelineError::general("Input data jump"));
    EXPECT_EQ(output, "Data jump, aborting for now, expecting gps 1001 found gps 1002\n");

    // Going backwards is also a jump: the expected value is still previous + 1, which is 1001
    // here.
    auto [backwards, backwards_output] = checked(true, 0, 1000);
    ASSERT_FALSE(backwards);
    EXPECT_EQ(backwards_output, "Data jump, aborting for now, expecting gps 1001 found gps 0\n");
}

TEST(InputLoopChecksTest, SecondWithoutRecordsEndsTheLoop) {
    auto [result, output] = checked(false, 1001, 1000);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), pipeline::PipelineError::general("Empty data set returned"));
    EXPECT_EQ(output, "Empty result set returned, aborting for now\n");
}

TEST(InputLoopChecksTest, CheckIntervalFollowsTheRawFramePeriod) {
    ConfigInfo config;
    EXPECT_EQ(check_interval(config), 60u);
    config.raw_data = RawFrameConfig{};
    config.raw_data->period_seconds = 16;
    EXPECT_EQ(check_interval(config), 16u);
    // A zero period falls back to the 60-second default, just as having no raw frame config at all
    // does.
    config.raw_data->period_seconds = 0;
    EXPECT_EQ(check_interval(config), 60u);
}

}  // namespace
}  // namespace vorlex::input_loop
