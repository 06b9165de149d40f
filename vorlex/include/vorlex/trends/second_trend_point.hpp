#pragma once
// One channel's second reduced to a trend point.

#include <array>
#include <cstdint>
#include <optional>

#include "ifo_stream/structs.hpp"
#include "vorlex/trends/trend_point.hpp"

namespace vorlex::trends {

// Which input feeds the graph: it decides the value types of Int16 and
// UInt32 channels.
enum class TrendSource : std::uint8_t { FrontEnd = 0, Streaming = 1 };

// The value type of a channel's minimum and maximum; none for Complex32.
std::optional<trend_common::TrendValueType> trend_value_type(ifo_stream::DataType type, TrendSource source);

// The point of one channel's second; none for Complex32 channels. Samples of
// cycles the input filled in itself (status 0xBAD: missing, 0x2000: taken
// under a configuration not yet in force) are left out; a channel with no
// sample left gets the zero point with n 0. Sums and squares are plain
// in-order double sums (exact integer sums for 8- and 16-bit types, which
// give the same values), so the result is the same on every machine.
std::optional<trend_common::TrendPoint> trend_point(const ifo_stream::ChannelSamples& channel,
                                                    std::uint64_t index, TrendSource source);

// The points of four channels of one type and one sample count, each the
// same as trend_point's, computed together: the four channels' in-order
// sums overlap in the processor. Channels that do not fit that (other
// lengths, missing cycles, 8-, 16- and 64-bit types) are reduced one by one.
void trend_points_of_four(const std::array<const ifo_stream::ChannelSamples*, 4>& channels,
                          const std::array<std::uint64_t, 4>& indexes, TrendSource source,
                          const std::array<trend_common::TrendPoint*, 4>& points);

// The front-end and the streaming variants.
std::optional<trend_common::TrendPoint> trend_mean_rms(const ifo_stream::ChannelSamples& channel,
                                                       std::uint64_t index);
std::optional<trend_common::TrendPoint> trend_mean_rms_streaming(const ifo_stream::ChannelSamples& channel,
                                                                 std::uint64_t index);

}  // namespace vorlex::trends
