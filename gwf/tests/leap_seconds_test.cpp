#include "gwf/leap_seconds.hpp"

#include <gtest/gtest.h>

#include <chrono>

namespace {

using namespace std::chrono;

struct LeapStart {
    year_month_day date;  // first UTC day with the new count
    int tai_minus_utc;
};

// IERS announcements since the GPS epoch.
constexpr LeapStart kLeaps[] = {
    {1981y / July / 1, 20},    {1982y / July / 1, 21},    {1983y / July / 1, 22},
    {1985y / July / 1, 23},    {1988y / January / 1, 24}, {1990y / January / 1, 25},
    {1991y / January / 1, 26}, {1992y / July / 1, 27},    {1993y / July / 1, 28},
    {1994y / July / 1, 29},    {1996y / January / 1, 30}, {1997y / July / 1, 31},
    {1999y / January / 1, 32}, {2006y / January / 1, 33}, {2009y / January / 1, 34},
    {2012y / July / 1, 35},    {2015y / July / 1, 36},    {2017y / January / 1, 37},
};

// GPS second of the leap second inserted just before the day begins
// (23:59:60 UTC): midnight, counted with the new offset, minus one.
std::uint64_t leap_second_gps(year_month_day date, int tai_minus_utc) {
    const auto days = sys_days(date) - sys_days(1980y / January / 6);
    return static_cast<std::uint64_t>(days.count()) * 86400 + (tai_minus_utc - 19) - 1;
}

TEST(LeapSeconds, ChangesExactlyAtEachTableBoundary) {
    for (const LeapStart& leap : kLeaps) {
        const std::uint64_t start = leap_second_gps(leap.date, leap.tai_minus_utc);
        EXPECT_EQ(gwf::leap_seconds(start - 1), leap.tai_minus_utc - 1) << start;
        EXPECT_EQ(gwf::leap_seconds(start), leap.tai_minus_utc) << start;
    }
}

TEST(LeapSeconds, EpochAndPresent) {
    EXPECT_EQ(gwf::leap_seconds(0), 19);
    EXPECT_EQ(gwf::leap_seconds(1167264017), 37);
    EXPECT_EQ(gwf::leap_seconds(1400000000), 37);
    EXPECT_EQ(gwf::leap_seconds(~std::uint64_t{0}), 37);
}

}  // namespace
