/*
 * Takes one item from the stream client, checks it against the block sequence, and sends each
 * accepted block to every output as a shared bundle. An empty result lets the source go on. A
 * result ends it: a stream failure on a jump or invalid block, or a shutdown when an output is
 * gone.
 */
#include "vorlex/streaming/block_forwarder.hpp"

#include <string_view>

#include <fmt/format.h>

#include "pipeline/detail/run_support.hpp"
#include "vorlex/core/output.hpp"
#include "gps_time.hpp"

namespace vorlex::pelk_loop {

namespace {

// How the stream ended, for the run's closing "Error:" line.
SourceResult stream_failure(std::string_view what, std::int64_t time) {
    const GpsParts at(time);
    return std::unexpected(
        pipeline::PipelineError::general(fmt::format("MorvaneSource: {} at gps {}:{}", what, at.seconds, at.nanoseconds)));
}

}  // namespace

std::optional<SourceResult> BlockForwarder::forward(
    std::expected<morvane_client::SeriesBlock, morvane_client::ClientError> item) {
    // A receive error is logged and skipped, and the stream keeps going.
    if (!item) {
        write_line(fmt::format("Error on receive {}", item.error().debug()));
        return std::nullopt;
    }
    switch (sequence_.check(*item)) {
        case BlockVerdict::Accept: break;
        // A repeated block is dropped here; the sequence check has already logged it.
        case BlockVerdict::Repeat: return std::nullopt;
        case BlockVerdict::Jump: return stream_failure("data jump in the stream", item->time);
        case BlockVerdict::Invalid: return stream_failure("invalid block in the stream", item->time);
    }
    // The bundle is const and shared, so every output gets the same block without a copy.
    auto bundle = std::make_shared<const MorvaneBundle>(MorvaneBundle{std::move(*item), channel_list_, 0});
    if (!pipeline::detail::send_to_all(outputs_, std::move(bundle))) {
        write_line("MorvaneSource exiting due to downstream send failure (receiver dropped)");
        return std::unexpected(pipeline::PipelineError::shutdown());
    }
    return std::nullopt;
}

}  // namespace vorlex::pelk_loop
