#pragma once
// Collects consecutive trend points into one trend frame's worth of series:
// dq_sec_trend_acc and dq_min_trend_s_accum (N = 1), daq_min_trend_m_accum
// (N = 60).

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "vorlex/input/run_number_set.hpp"
#include "vorlex/trends/trend_point.hpp"
#include "vorlex/trends/trend_series.hpp"

namespace vorlex::trends {

// A new series for a channel first seen at slot `leading`: that many zero
// slots, then the point.
trend_common::TrendSeries start_trend_channel(const trend_common::TrendPoint& point, std::size_t leading,
                                              std::size_t capacity);

// Appends the point as the series' next slot. A point of another value type
// (the channel changed type) clears the slots before it.
void extend_trend_channel(trend_common::TrendSeries& series, const trend_common::TrendPoint& point);

// Appends a slot of zeros: the channel sent no point this period.
void extend_with_zeros(trend_common::TrendSeries& series);

template <std::uint64_t N>
class TrendAccumulator {
public:
    using Frame = std::shared_ptr<const trend_common::TrendFrameInfo<N>>;

    // Prints "created TrendAccumulator<N> with period of <frame_len_sec>".
    // `frame_len_sec` is at least N and a multiple of N.
    TrendAccumulator(std::uint64_t frame_len_sec, bool debug);

    // The finished frame when the point filled its last slot, nothing yet
    // otherwise, or the error text of a point that does not follow the last
    // one (the state is then unchanged).
    std::expected<std::optional<Frame>, std::string> call(const trend_common::TrendOutput<N>& point);

private:
    std::optional<std::string> check(std::uint64_t gps) const;
    void add_points(const trend_common::TrendPoints& points, std::uint64_t slot);

    std::optional<RunNumberSet> run_numbers_;
    std::vector<trend_common::NamedSeries> channels_;
    std::uint64_t frame_len_sec_;
    std::uint64_t prev_gps_ = 0;
    bool debug_;
};

extern template class TrendAccumulator<1>;
extern template class TrendAccumulator<60>;

}  // namespace vorlex::trends
