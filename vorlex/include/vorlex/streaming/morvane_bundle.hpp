#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "morvane_client/series_block.hpp"
#include "pipeline/payload_type_name.hpp"
#include "simple_frames/channel_list_summary.hpp"

namespace vorlex::pelk_loop {

// A block of the streaming service on its way through the streaming nodes,
// with the channel list of the run. Immutable once sent.
struct MorvaneBundle {
    morvane_client::SeriesBlock block;
    // The same shared summary in every bundle of a run.
    std::shared_ptr<const simple_frames::ChannelListSummary> channel_list;
    std::uint64_t config_generation = 0;
};

}  // namespace vorlex::pelk_loop

template <>
struct pipeline::PayloadTypeName<vorlex::pelk_loop::MorvaneBundle> {
    static constexpr std::string_view value = "vorlex::pelk_loop::MorvaneBundle";
};
