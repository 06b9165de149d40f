#pragma once
// Trend points for the trend tests.

#include <cstdint>
#include <type_traits>
#include <variant>

#include "vorlex/trends/trend_point.hpp"

namespace vorlex::trends::testing {

// A point of 16 samples whose minimum, maximum, mean and rms are `value`.
inline trend_common::TrendPoint point(double value,
                                      trend_common::TrendValueType type = trend_common::TrendValueType::Int32,
                                      std::uint64_t index = 0) {
    trend_common::TrendPoint p;
    p.value_type = type;
    p.min = trend_common::zero_trend_value(type);
    std::visit([&](auto& v) { v = static_cast<std::decay_t<decltype(v)>>(value); }, p.min);
    p.max = p.min;
    p.n = 16;
    p.mean = value;
    p.rms = value;
    p.index = index;
    p.data_type = ifo_stream::DataType::Int32;
    return p;
}

}  // namespace vorlex::trends::testing
