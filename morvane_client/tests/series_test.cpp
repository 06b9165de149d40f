/*
 * Tests Series, a typed sample vector with optional per-element missing flags. Missing elements
 * hold zero whatever value was passed. Flags with nothing set compare equal to having no flags.
 * empty() makes a zero-length series of any type. slice stops at the end and keeps flags, and
 * append joins values and flags in order.
 */
#include "morvane_client/series.hpp"

#include <gtest/gtest.h>

namespace morvane_client {
namespace {

TEST(Series, MissingElementsHoldZeroAndAreFlagged) {
    Series series(std::vector<double>{1.5, 2.5, 3.5}, {false, true, false});
    EXPECT_EQ(series.type(), StreamDataType::Float64);
    EXPECT_EQ(series.size(), 3u);
    EXPECT_TRUE(series.any_missing());
    EXPECT_TRUE(series.is_missing(1));
    EXPECT_FALSE(series.is_missing(2));
    // The 2.5 given at the flagged index reads back as 0.0.
    EXPECT_EQ(std::get<std::vector<double>>(series.values()), (std::vector<double>{1.5, 0.0, 3.5}));
}

TEST(Series, FlagsWithNothingMissingEqualNoFlags) {
    Series flagged(std::vector<std::int16_t>{1, 2}, {false, false});
    EXPECT_FALSE(flagged.any_missing());
    EXPECT_EQ(flagged, Series(std::vector<std::int16_t>{1, 2}));
}

TEST(Series, EmptyOfEveryType) {
    // Every code from 0 to kStreamDataTypeCount - 1 is cast to the enum, so each must be a valid
    // type.
    for (std::size_t code = 0; code < kStreamDataTypeCount; ++code) {
        auto type = static_cast<StreamDataType>(code);
        Series series = Series::empty(type);
        EXPECT_EQ(series.type(), type);
        EXPECT_EQ(series.size(), 0u);
    }
}

TEST(Series, SliceKeepsFlagsAndStopsAtTheEnd) {
    Series series(std::vector<std::uint32_t>{10, 11, 12, 13, 14}, {false, false, false, true, false});
    EXPECT_EQ(series.slice(1, 2), Series(std::vector<std::uint32_t>{11, 12}));
    // slice(offset, count): from index 2, asking for 10 gives the 3 that remain, with the flagged
    // 13 read as 0. An offset past the end gives an empty series of the same type.
    EXPECT_EQ(series.slice(2, 10), Series(std::vector<std::uint32_t>{12, 0, 14}, {false, true, false}));
    EXPECT_EQ(series.slice(7, 2), Series::empty(StreamDataType::UInt32));
    EXPECT_EQ(series.slice(0, 0).type(), StreamDataType::UInt32);
}

TEST(Series, AppendJoinsValuesAndFlagsInOrder) {
    Series head(std::vector<std::int8_t>{1, 2});
    // Elements already held without flags get false flags once a flagged series is appended.
    head.append(Series(std::vector<std::int8_t>{3, 4}, {true, false}));
    EXPECT_EQ(head, Series(std::vector<std::int8_t>{1, 2, 0, 4}, {false, false, true, false}));
    head.append(Series(std::vector<std::int8_t>{5}));
    EXPECT_EQ(head, Series(std::vector<std::int8_t>{1, 2, 0, 4, 5}, {false, false, true, false, false}));
    Series empty = Series::empty(StreamDataType::Int8);
    // Appending to an empty series yields one equal to head, flags included.
    empty.append(head);
    EXPECT_EQ(empty, head);
}

}  // namespace
}  // namespace morvane_client
