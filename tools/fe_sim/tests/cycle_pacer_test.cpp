// When the simulator writes its cycles, on a made-up clock.

#include <gtest/gtest.h>

#include "fe_sim/cycle_pacer.hpp"

namespace fe_sim {
namespace {

using namespace std::chrono_literals;
using Clock = CyclePacer::Clock;

const Clock::time_point kStart{};
constexpr Clock::duration kPeriod = 16ms;
constexpr Clock::duration kSpacing = 5ms;

TEST(CyclePacerTest, OnTimeCyclesFollowThePeriod) {
    CyclePacer pacer(kPeriod, kSpacing, kStart);
    for (int cycle = 0; cycle < 20; ++cycle) {
        ASSERT_EQ(pacer.next_write(), kStart + cycle * kPeriod);
        pacer.written(pacer.next_write());
    }
}

TEST(CyclePacerTest, SlightlyLateCycleKeepsTheScheduleButNotCloserThanTheSpacing) {
    struct Row {
        Clock::duration late;
        Clock::duration next;  // after the start of the schedule
    };
    const Row rows[] = {
        {1ms, kPeriod},                // back on schedule at once
        {10ms, kPeriod},               // 6 ms to the next one: still on schedule
        {14ms, 14ms + kSpacing},       // the schedule would give 2 ms: the spacing wins
        {kPeriod, kPeriod + kSpacing}, // a whole period late, not more
    };
    for (const Row& row : rows) {
        CyclePacer pacer(kPeriod, kSpacing, kStart);
        pacer.written(kStart + row.late);
        EXPECT_EQ(pacer.next_write(), kStart + row.next) << "late by " << row.late.count();
    }
}

TEST(CyclePacerTest, FarBehindGoesOnFromNowWithoutABurst) {
    CyclePacer pacer(kPeriod, kSpacing, kStart);
    const Clock::time_point late = kStart + 5 * kPeriod + 3ms;
    pacer.written(late);
    EXPECT_EQ(pacer.next_write(), late + kPeriod);
    pacer.written(late + kPeriod);
    EXPECT_EQ(pacer.next_write(), late + 2 * kPeriod);
}

TEST(CyclePacerTest, SpacingNeverExceedsThePeriod) {
    // At a high --rate the period is shorter than the spacing: the period rules.
    const Clock::duration short_period = 3ms;
    CyclePacer pacer(short_period, kSpacing, kStart);
    for (int cycle = 0; cycle < 10; ++cycle) {
        ASSERT_EQ(pacer.next_write(), kStart + cycle * short_period);
        pacer.written(pacer.next_write());
    }
}

TEST(CyclePacerTest, RestartAfterAStall) {
    CyclePacer pacer(kPeriod, kSpacing, kStart);
    pacer.written(kStart);
    const Clock::time_point resumed = kStart + 2s;
    pacer.restart(resumed);
    EXPECT_EQ(pacer.next_write(), resumed);
    pacer.written(resumed);
    EXPECT_EQ(pacer.next_write(), resumed + kPeriod);
}

}  // namespace
}  // namespace fe_sim
