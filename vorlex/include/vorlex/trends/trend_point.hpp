#pragma once
// The statistics of one channel over one period, and the points of every
// channel for one period as the trend consumers receive them.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "ifo_stream/structs.hpp"
#include "pipeline/payload_type_name.hpp"
#include "vorlex/input/run_number_set.hpp"

namespace vorlex::trend_common {

// The type in which a point's (and a series') minimum and maximum are held;
// the codes are shared with the frame encoder, which picks each trend
// sub-channel's vector type from them. Codes 2 and 3, and 9 and 10, hold the
// same kind of value but are different codes.
enum class TrendValueType : std::uint8_t {
    Int8 = 0,
    Int16 = 1,           // Int16 from the streaming input
    Int16Widened = 2,    // Int16 from the front ends, held as 32-bit
    Int32 = 3,           // also every ".n" sub-channel
    Int64 = 4,
    Float32 = 5,
    Float64 = 6,         // also every ".rms" and ".mean" sub-channel
    UInt8 = 7,
    UInt16 = 8,
    UInt32Streaming = 9, // UInt32 from the streaming input
    UInt32 = 10,         // UInt32 from the front ends
    UInt64 = 11,
};

// A minimum or maximum; the alternative matches the point's TrendValueType
// (see `trend_value_index`).
using TrendValue = std::variant<std::int8_t, std::int16_t, std::int32_t, std::int64_t, float, double,
                                std::uint8_t, std::uint16_t, std::uint32_t, std::uint64_t>;

// The TrendValue alternative that holds values of `type`.
std::size_t trend_value_index(TrendValueType type) noexcept;
// The zero of `type`.
TrendValue zero_trend_value(TrendValueType type);

// The trend statistics of one channel over one period (a second or a minute).
struct TrendPoint {
    ifo_stream::SignalConversion conversion;
    TrendValueType value_type = TrendValueType::Int8;
    TrendValue min;
    TrendValue max;
    std::uint64_t n = 0;
    double rms = 0.0;
    double mean = 0.0;
    // Position of the channel in the second's channel list.
    std::uint64_t index = 0;
    ifo_stream::DataType data_type = ifo_stream::DataType::Int8;

    bool operator==(const TrendPoint&) const = default;
};

// The channel names of a set of points, sorted by their bytes and unique.
// Shared from second to second while the channel list stays the same.
using TrendNames = std::vector<std::string>;

// Points keyed by channel name, in name order: `points[i]` belongs to
// `(*names)[i]`.
struct TrendPoints {
    std::shared_ptr<const TrendNames> names = std::make_shared<const TrendNames>();
    std::vector<TrendPoint> points;

    // The point of `name`, or null.
    const TrendPoint* find(std::string_view name) const;
};

// The trend points of all channels for one period of N seconds (1 or 60),
// shared and immutable once sent.
template <std::uint64_t N>
struct TrendOutput {
    RunNumberSet run_numbers;
    // GPS second at which the period starts.
    std::uint64_t gps = 0;
    TrendPoints points;
};

}  // namespace vorlex::trend_common

template <>
struct pipeline::PayloadTypeName<vorlex::trend_common::TrendOutput<1>> {
    static constexpr std::string_view value = "vorlex::trend_common::TrendOutput<1>";
};

template <>
struct pipeline::PayloadTypeName<vorlex::trend_common::TrendOutput<60>> {
    static constexpr std::string_view value = "vorlex::trend_common::TrendOutput<60>";
};
