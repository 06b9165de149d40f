#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ifo_stream/structs.hpp"

namespace simple_frames {

// Which form of the channel-list digest keys a run-number request; the
// daemon's setting of the same name converts to it one to one.
enum class RunNumberHashVersion : std::uint8_t {
    V0Broken = 0,  // names and units cut or padded to 8 bytes
    V1 = 1,        // names and units whole
};

// One acquired channel as frames, the NDS1 server and the run-number key
// see it.
struct RawChannel {
    std::string name;
    ifo_stream::DataType data_type = ifo_stream::DataType::Int8;
    // Position in the whole loaded list, test points included: the frame
    // channel number.
    std::uint32_t index = 0;
    std::int32_t data_rate = 0;
    float gain = 1.0f;
    float slope = 1.0f;
    float offset = 0.0f;
    std::string units;

    bool operator==(const RawChannel&) const = default;
};

// The published description of the channels in force; built once, then
// shared read-only.
struct ChannelListSummary {
    std::int32_t config_crc = 0;
    std::uint32_t channel_list_crc = 0;
    std::vector<std::uint8_t> md5;  // 16 bytes; empty in the streaming input's summary
    std::vector<RawChannel> channels;

    bool operator==(const ChannelListSummary&) const = default;
};

ChannelListSummary summarize_channel_list(const ifo_stream::ChannelList& list,
                                          RunNumberHashVersion version);

}  // namespace simple_frames
