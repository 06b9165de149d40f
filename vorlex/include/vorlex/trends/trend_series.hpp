#pragma once
// One channel's trend values over the slots of one trend frame, and a whole
// frame's worth of them.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "ifo_stream/structs.hpp"
#include "pipeline/payload_type_name.hpp"
#include "vorlex/input/run_number_set.hpp"
#include "vorlex/trends/trend_point.hpp"

namespace vorlex::trend_common {

// Per-slot minima or maxima; the alternative matches the series'
// TrendValueType as `trend_value_index` tells.
using TrendValueList =
    std::variant<std::vector<std::int8_t>, std::vector<std::int16_t>, std::vector<std::int32_t>,
                 std::vector<std::int64_t>, std::vector<float>, std::vector<double>,
                 std::vector<std::uint8_t>, std::vector<std::uint16_t>, std::vector<std::uint32_t>,
                 std::vector<std::uint64_t>>;

// An empty list of `type` with room for `capacity` slots.
TrendValueList make_trend_value_list(TrendValueType type, std::size_t capacity);
std::size_t trend_value_list_size(const TrendValueList& list) noexcept;

// One channel's statistics, one entry per slot filled so far; the five lists
// always have the same length.
struct TrendSeries {
    TrendValueType value_type = TrendValueType::Int8;
    TrendValueList min;
    TrendValueList max;
    std::vector<std::int32_t> n;  // the low 32 bits of each point's count
    std::vector<double> mean;
    std::vector<double> rms;
    ifo_stream::SignalConversion conversion;
    // The index of the point that started the series in this frame.
    std::uint64_t index = 0;
    ifo_stream::DataType data_type = ifo_stream::DataType::Int8;

    std::size_t slots() const noexcept { return n.size(); }
};

struct NamedSeries {
    std::string name;
    TrendSeries series;
};

// One trend frame's worth of series, in name order, shared and immutable
// once sent; N is the seconds per slot (1 or 60).
template <std::uint64_t N>
struct TrendFrameInfo {
    RunNumberSet run_numbers;
    // GPS second at which the frame starts.
    std::uint64_t gps = 0;
    // Frame length in seconds.
    std::uint64_t duration = 0;
    std::vector<NamedSeries> channels;
};

}  // namespace vorlex::trend_common

template <>
struct pipeline::PayloadTypeName<vorlex::trend_common::TrendFrameInfo<1>> {
    static constexpr std::string_view value = "vorlex::trend_common::TrendFrameInfo<1>";
};

template <>
struct pipeline::PayloadTypeName<vorlex::trend_common::TrendFrameInfo<60>> {
    static constexpr std::string_view value = "vorlex::trend_common::TrendFrameInfo<60>";
};
