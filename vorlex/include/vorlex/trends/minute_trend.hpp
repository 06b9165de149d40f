#pragma once
// dq_min_trender: sixty second-trend slots of each channel become one
// minute point.

#include <expected>
#include <memory>
#include <string>

#include "vorlex/trends/trend_point.hpp"
#include "vorlex/trends/trend_series.hpp"

namespace vorlex::trends {

// The minute point of one channel, reduced over the slots that hold samples
// (n > 0): the extremes over them, the plain average of their means, the
// root of the average of their squared rms values. A channel with no such
// slot gets the zero point with n 0.
trend_common::TrendPoint reduce_to_minute_point(const trend_common::TrendSeries& series);

// Prints "to_mtrend called for <gps>-<duration>". Anything but one aligned
// minute is refused with an error text.
std::expected<std::shared_ptr<const trend_common::TrendOutput<60>>, std::string> to_mtrend(
    const trend_common::TrendFrameInfo<1>& frame);

}  // namespace vorlex::trends
