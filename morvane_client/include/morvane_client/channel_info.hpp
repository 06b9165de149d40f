#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "morvane_client/stream_data_type.hpp"

namespace morvane_client {

// One row of a channel description, the answer to a Describe request.
// The daemon reads the first three fields; the others are carried along.
struct ChannelInfo {
    std::string channel;
    StreamDataType data_type = StreamDataType::Int8;
    std::int32_t sample_rate = 0;
    std::optional<std::string> publisher;
    std::optional<std::string> partition_id;
    std::optional<std::uint32_t> partition_index;
    std::optional<std::uint64_t> stride;
    std::optional<std::uint64_t> max_latency;

    bool operator==(const ChannelInfo&) const = default;
};

}  // namespace morvane_client
