#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "ifo_stream/structs.hpp"
#include "simple_frames/detector.hpp"
#include "simple_frames/error.hpp"
#include "simple_frames/frame_data.hpp"

namespace simple_frames {

// One trend sub-channel (".min", ".max", ".n", ".rms" or ".mean" of a channel).
struct TrendChannel {
    std::string name;
    ifo_stream::DataType source_type = ifo_stream::DataType::Int8;
    std::uint8_t element_type = 0;  // the trend value type, 0 to 11
    float gain = 1.0f;              // not written to the frame
    float slope = 1.0f;
    float offset = 0.0f;  // written as the bias
    std::string units;
};

struct TrendChannelList {
    std::uint8_t minute = 0;  // 1 for a minute-trend frame, anything else for second trends
    std::vector<TrendChannel> channels;
};

// A trend frame of `duration` seconds with one zero-filled vector per
// sub-channel, in list order: one value a minute (whole minutes only) or one
// a second. No dataValid vectors and no history record.
std::expected<FrameData, Error> new_trend_frame(const std::optional<DetectorInfo>& detector,
                                                std::int32_t duration,
                                                const TrendChannelList& list, std::int32_t run);

// nBits / 8 of a sub-channel's ADC record: 4 or 8 for the statistics of
// 16-bit and floating-point channels, else 0.
std::uint32_t trend_sample_bits(ifo_stream::DataType source_type, std::uint8_t element_type);

}  // namespace simple_frames
