#pragma once

// Where the processing graph meets the NDS1 server: three wrapping nodes
// turn each second, second-trend and minute-trend item into a
// `BufferInput`; `nds_shared_buffer` keeps the latest channel list for the
// server and puts every item on its broadcast channel; the sink `nds_loop`
// runs the server.

#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <string_view>
#include <variant>

#include "pipeline/error.hpp"
#include "pipeline/interfaces.hpp"
#include "simple_frames/channel_list_summary.hpp"
#include "vorlex/core/config_info.hpp"
#include "vorlex/input/input_loop_output.hpp"
#include "vorlex/nds/broadcast_channel.hpp"
#include "vorlex/nds/trend_items.hpp"

namespace vorlex::nds {

// One item for the shared buffer; the alternative's index is its tag (0 raw
// block, 1 second trend, 2 minute trend). The item is shared, never copied.
using BufferInput = std::variant<pipeline::Item<input_loop::InputLoopOutput>, pipeline::Item<SecondTrendPoints>,
                                 pipeline::Item<MinuteTrendPoints>>;

inline constexpr std::size_t kRawCapacity = 4;
inline constexpr std::size_t kSecondTrendCapacity = 4;
inline constexpr std::size_t kMinuteTrendCapacity = 2;

// Shared by `nds_shared_buffer`, the server and every connection.
class NdsSharedBuffer {
public:
    NdsSharedBuffer();

    BroadcastSender<input_loop::InputLoopOutput> raw;
    BroadcastSender<SecondTrendPoints> second_trends;
    BroadcastSender<MinuteTrendPoints> minute_trends;

    // The channel list of the latest raw block (an empty list before the first).
    std::shared_ptr<const simple_frames::ChannelListSummary> channel_list() const;
    void set_channel_list(std::shared_ptr<const simple_frames::ChannelListSummary> list);

private:
    mutable std::mutex mutex_;
    std::shared_ptr<const simple_frames::ChannelListSummary> channel_list_;
};

// Stores a raw block's channel list, then broadcasts the item on its
// channel; an item nobody is subscribed to is dropped.
void nds_shared_buffer_step(NdsSharedBuffer& shared, const BufferInput& input);

// The graph inputs of the NDS branch, in the order raw, second trend,
// minute trend.
struct NdsInputs {
    pipeline::InputPtr<input_loop::InputLoopOutput> raw;
    pipeline::InputPtr<SecondTrendPoints> second_trends;
    pipeline::InputPtr<MinuteTrendPoints> minute_trends;
};

// Builds the branch. The listening socket is bound here, so that a port in
// use fails the assembly before any data is taken in.
std::expected<NdsInputs, pipeline::PipelineError> build_nds_shared_buffer(const NDSConfig& config);

}  // namespace vorlex::nds

template <>
struct pipeline::PayloadTypeName<vorlex::nds::BufferInput> {
    static constexpr std::string_view value = "vorlex::nds::BufferInput";
};
