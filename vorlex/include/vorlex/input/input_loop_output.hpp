#pragma once

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "ifo_stream/structs.hpp"
#include "pipeline/payload_type_name.hpp"
#include "simple_frames/channel_list_summary.hpp"
#include "vorlex/input/run_number_set.hpp"

namespace vorlex::input_loop {

// One GPS second of input, the item every consumer of input sees, whichever
// input produced it. Immutable once sent.
struct InputLoopOutput {
    RunNumberSet run_numbers;
    std::shared_ptr<const simple_frames::ChannelListSummary> channel_list;
    // One record per channel of `channel_list`, in its order.
    std::shared_ptr<const std::vector<ifo_stream::ChannelSamples>> channels;
    // Channel-list rebuilds since the input started; a change between two
    // seconds means the channel list changed.
    std::uint64_t config_generation = 0;
    std::uint64_t gps = 0;
};

}  // namespace vorlex::input_loop

template <>
struct pipeline::PayloadTypeName<vorlex::input_loop::InputLoopOutput> {
    static constexpr std::string_view value = "vorlex::input_loop::InputLoopOutput";
};
