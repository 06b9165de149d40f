#pragma once

// The trend points the NDS buffer carries: the trend branches' second and
// minute points.

#include "vorlex/trends/trend_point.hpp"

namespace vorlex::nds {

using SecondTrendPoints = trend_common::TrendOutput<1>;
using MinuteTrendPoints = trend_common::TrendOutput<60>;

}  // namespace vorlex::nds
