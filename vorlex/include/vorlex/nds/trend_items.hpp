#pragma once

// The trend points the NDS buffer carries: the trend branches' second and
// minute points. Until those branches are part of the build these stand-ins
// hold their place, under the names the graph description gives them; then
// the two names become aliases of the trend point types and the
// specialisations below go.

#include <string_view>

#include "pipeline/payload_type_name.hpp"

namespace vorlex::nds {

struct SecondTrendPoints {};
struct MinuteTrendPoints {};

}  // namespace vorlex::nds

template <>
struct pipeline::PayloadTypeName<vorlex::nds::SecondTrendPoints> {
    static constexpr std::string_view value = "vorlex::trend_common::TrendOutput<1>";
};

template <>
struct pipeline::PayloadTypeName<vorlex::nds::MinuteTrendPoints> {
    static constexpr std::string_view value = "vorlex::trend_common::TrendOutput<60>";
};
