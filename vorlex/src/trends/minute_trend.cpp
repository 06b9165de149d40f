/*
 * Reduces a minute of per-second trend data to one minute-trend point per channel. to_mtrend
 * accepts only 60-second frames that start on a multiple of 60, and it keeps channel order by
 * pairing each name with its reduced point. reduce_to_minute_point uses only slots with a positive
 * count: it sums the counts, averages the slot means, takes the root of the average squared rms,
 * and finds the extremes.
 */
#include "vorlex/trends/minute_trend.hpp"

#include <cmath>
#include <cstddef>
#include <type_traits>
#include <vector>

#include <fmt/format.h>

#include "vorlex/core/output.hpp"

namespace vorlex::trends {

namespace {

using trend_common::TrendPoint;
using trend_common::TrendSeries;
using trend_common::TrendValue;

// The smallest minimum and the largest maximum over the measured slots;
// floats compare strictly from the first measured slot on.
template <typename T>
void extremes(const std::vector<T>& minima, const std::vector<T>& maxima, const std::vector<std::int32_t>& n,
              TrendPoint& point) {
    bool started = false;
    T min{};
    T max{};
    for (std::size_t slot = 0; slot < n.size(); ++slot) {
        // Callers run this only when at least one slot is measured, so the T{} start values are
        // always replaced.
        if (n[slot] <= 0) continue;
        if (!started) {
            min = minima[slot];
            max = maxima[slot];
            started = true;
            continue;
        }
        if (minima[slot] < min) min = minima[slot];
        if (maxima[slot] > max) max = maxima[slot];
    }
    point.min = TrendValue(min);
    point.max = TrendValue(max);
}

}  // namespace

TrendPoint reduce_to_minute_point(const TrendSeries& series) {
    TrendPoint point;
    point.value_type = series.value_type;
    point.conversion = series.conversion;
    point.index = series.index;
    point.data_type = series.data_type;
    // A series with no measured slot keeps these zero extremes and a zero count.
    point.min = trend_common::zero_trend_value(series.value_type);
    point.max = point.min;

    std::int32_t total = 0;
    std::size_t measured = 0;
    double means = 0.0;
    double squares = 0.0;
    for (std::size_t slot = 0; slot < series.n.size(); ++slot) {
        if (series.n[slot] <= 0) continue;
        // The counts are added as unsigned values, so overflow wraps instead of being undefined.
        total = static_cast<std::int32_t>(static_cast<std::uint32_t>(total) +
                                          static_cast<std::uint32_t>(series.n[slot]));
        ++measured;
        means += series.mean[slot];
        squares += series.rms[slot] * series.rms[slot];
    }
    if (measured == 0) return point;
    point.n = static_cast<std::uint64_t>(static_cast<std::int64_t>(total));
    // Each measured slot weighs the same whatever its count: slot means 2 and 4 give 3.
    point.mean = means / static_cast<double>(measured);
    // Slot rms values 3 and 4 give sqrt((9+16)/2) ≈ 3.54.
    point.rms = std::sqrt(squares / static_cast<double>(measured));
    std::visit(
        [&](const auto& minima) {
            using List = std::decay_t<decltype(minima)>;
            // The max vector is fetched as the same alternative as the min vector; std::get throws
            // if the two hold different types.
            extremes(minima, std::get<List>(series.max), series.n, point);
        },
        series.min);
    return point;
}

std::expected<std::shared_ptr<const trend_common::TrendOutput<60>>, std::string> to_mtrend(
    const trend_common::TrendFrameInfo<1>& frame) {
    write_line(fmt::format("to_mtrend called for {}-{}", frame.gps, frame.duration));
    // A frame at gps 120 with duration 60 passes; one at gps 90 is rejected.
    if (frame.duration != 60 || frame.gps % 60 != 0) {
        return std::unexpected(
            std::string("Invalid trend block length sent, expecting a duration of 60 and a start time modulo 60"));
    }
    auto output = std::make_shared<trend_common::TrendOutput<60>>();
    output->run_numbers = frame.run_numbers;
    output->gps = frame.gps;
    auto names = std::make_shared<trend_common::TrendNames>();
    names->reserve(frame.channels.size());
    output->points.points.reserve(frame.channels.size());
    for (const auto& channel : frame.channels) {
        names->push_back(channel.name);
        output->points.points.push_back(reduce_to_minute_point(channel.series));
    }
    output->points.names = std::move(names);
    return output;
}

}  // namespace vorlex::trends
