#include "vorlex/streaming/block_forwarder.hpp"

#include <fmt/format.h>

#include "pipeline/detail/run_support.hpp"
#include "vorlex/startup/output.hpp"

namespace vorlex::pelk_loop {

std::optional<SourceResult> BlockForwarder::forward(
    std::expected<morvane_client::SeriesBlock, morvane_client::ClientError> item) {
    if (!item) {
        write_line(fmt::format("Error on receive {}", item.error().debug()));
        return std::nullopt;
    }
    switch (sequence_.check(*item)) {
        case BlockVerdict::Accept: break;
        case BlockVerdict::Repeat: return std::nullopt;
        case BlockVerdict::Jump:
        case BlockVerdict::Invalid: return std::unexpected(pipeline::PipelineError::shutdown());
    }
    auto bundle = std::make_shared<const MorvaneBundle>(MorvaneBundle{std::move(*item), channel_list_, 0});
    if (!pipeline::detail::send_to_all(outputs_, std::move(bundle))) {
        write_line("MorvaneSource exiting due to downstream send failure (receiver dropped)");
        return std::unexpected(pipeline::PipelineError::shutdown());
    }
    return std::nullopt;
}

}  // namespace vorlex::pelk_loop
