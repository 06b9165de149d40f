#pragma once

#include <cstdint>
#include <expected>
#include <optional>

#include "simple_frames/channel_list_summary.hpp"
#include "simple_frames/detector.hpp"
#include "simple_frames/error.hpp"
#include "simple_frames/frame_data.hpp"
#include "simple_frames/status_vector.hpp"

namespace simple_frames {

// A raw frame of `duration` seconds for the summary's channels: with a
// detector one ADC channel each (with a dataValid vector where the policy
// asks for one), without one a processed-data channel each. Vectors start
// zero-filled.
std::expected<FrameData, Error> new_raw_frame(const std::optional<DetectorInfo>& detector,
                                              std::int32_t duration,
                                              const ChannelListSummary& summary,
                                              std::int32_t run, StatusVectorPolicy policy);

}  // namespace simple_frames
