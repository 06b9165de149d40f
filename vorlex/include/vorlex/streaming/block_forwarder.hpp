#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <vector>

#include "morvane_client/client_error.hpp"
#include "morvane_client/series_block.hpp"
#include "pipeline/error.hpp"
#include "pipeline/queue.hpp"
#include "simple_frames/channel_list_summary.hpp"
#include "vorlex/streaming/block_sequence.hpp"
#include "vorlex/streaming/morvane_bundle.hpp"

namespace vorlex::pelk_loop {

using SourceResult = std::expected<void, pipeline::PipelineError>;

// The streaming source's free-running loop, one stream item at a time: an
// error item is printed and skipped, a block is checked against the blocks
// before it and, when accepted, sent to every output with the run's channel
// list.
class BlockForwarder {
public:
    BlockForwarder(std::shared_ptr<const simple_frames::ChannelListSummary> channel_list,
                   std::vector<pipeline::QueueSender<MorvaneBundle>> outputs)
        : channel_list_(std::move(channel_list)), outputs_(std::move(outputs)) {}

    // Nothing while the stream may go on, else how the source ends: a data
    // jump or an invalid block (a general error naming it and its time) or a
    // refused send (PipelineShutdown).
    std::optional<SourceResult> forward(std::expected<morvane_client::SeriesBlock, morvane_client::ClientError> item);

private:
    std::shared_ptr<const simple_frames::ChannelListSummary> channel_list_;
    std::vector<pipeline::QueueSender<MorvaneBundle>> outputs_;
    BlockSequence sequence_;
};

}  // namespace vorlex::pelk_loop
