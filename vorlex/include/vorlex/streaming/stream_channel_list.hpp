#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "ifo_stream/structs.hpp"
#include "morvane_client/channel_info.hpp"
#include "pipeline/error.hpp"
#include "simple_frames/channel_list_summary.hpp"

namespace vorlex::pelk_loop {

// The daemon's type of a service sample type (the service has no Complex32).
ifo_stream::DataType data_type_of(morvane_client::StreamDataType type) noexcept;

// The service's description of its channels by name; a later row of a name
// replaces an earlier one.
using ChannelDescriptions = std::unordered_map<std::string, morvane_client::ChannelInfo>;

// The run's channel list: one channel per listed name, in list order, from
// its description, with neutral calibration; checksums 0 and no digest.
// A listed name without a description, or described with a rate of 0 or
// less, is the error: "channel {} not described", "channel {} has sample rate {}".
std::expected<std::shared_ptr<const simple_frames::ChannelListSummary>, std::string> make_stream_channel_list(
    const std::vector<std::string>& names, const ChannelDescriptions& descriptions);

// Prints "found_error while describing channels: {text}" and then every
// listed name on a line of its own; gives the error that ends the source.
pipeline::PipelineError description_failed(std::string_view text, const std::vector<std::string>& names);

}  // namespace vorlex::pelk_loop
