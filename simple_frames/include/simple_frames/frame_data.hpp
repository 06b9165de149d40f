#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "gwf/structures.hpp"

namespace simple_frames {

// Writable views of one channel's vectors for the whole frame; valid while
// the frame that owns the vectors lives.
struct ChannelData {
    std::span<std::byte> data;        // duration x rate x sample width bytes
    std::span<std::uint16_t> status;  // dataValid values; empty when none
    std::uint32_t status_rate = 0;    // dataValid values per second; 0 when none
};

// One frame under construction, used by one thread at a time. Moving it
// keeps every view valid.
class FrameData {
public:
    FrameData(std::unique_ptr<gwf::FrameH> header, std::int32_t duration,
              std::vector<ChannelData> channels)
        : header_(std::move(header)), duration_(duration), channels_(std::move(channels)) {}

    void set_run(std::int32_t run) { header_->run = run; }
    // One entry per channel, in channel order.
    const std::vector<ChannelData>& channels() const { return channels_; }
    std::int32_t duration() const { return duration_; }

    gwf::FrameH& header() { return *header_; }
    const gwf::FrameH& header() const { return *header_; }

private:
    std::unique_ptr<gwf::FrameH> header_;
    std::int32_t duration_;
    std::vector<ChannelData> channels_;
};

}  // namespace simple_frames
