#pragma once

#include <expected>
#include <optional>
#include <vector>

#include "morvane_client/series_block.hpp"
#include "pipeline/error.hpp"
#include "pipeline/interfaces.hpp"
#include "pipeline/queue.hpp"
#include "vorlex/streaming/morvane_bundle.hpp"

namespace vorlex::pelk_loop {

// Blocks longer than this are refused rather than cut into that many seconds.
inline constexpr std::int64_t kLongestBlock = 3600 * morvane_client::kNanosecondsPerSecond;

// `next` appended to `pending`: both must carry the same channels with the
// same rates and types, and `next` must start where `pending` ends.
std::optional<morvane_client::SeriesBlock> combine_series_blocks(morvane_client::SeriesBlock pending,
                                                                 const morvane_client::SeriesBlock& next);

// The block cut at every whole second, by its highest-rate channel: an
// optional leading part up to the first whole second, then one piece per
// second, the last possibly short. Nothing when a channel does not fit the
// pieces, has no series or a rate of 0 or less, or the block spans more
// than an hour.
std::optional<std::vector<morvane_client::SeriesBlock>> split_on_second_boundaries(
    const morvane_client::SeriesBlock& block);

// The state of morvane_1s_accum between blocks.
struct OneSecondAccumulator {
    // The start of a second still to be completed: it begins on a whole
    // second and ends before the next.
    std::optional<morvane_client::SeriesBlock> pending;
    // Until the first second is sent, parts before a whole second are dropped.
    bool first_iteration = true;
};

using AccumulateResult = std::expected<std::vector<pipeline::Item<MorvaneBundle>>, pipeline::PipelineError>;

// Takes one block: the whole seconds it completes, each in a bundle with the
// received bundle's channel list and generation, or the error that ends the
// node (its line printed). A block that is exactly one whole second, with
// nothing pending, is passed on as the received bundle itself.
AccumulateResult accumulate_block(OneSecondAccumulator& state, pipeline::Item<MorvaneBundle> received);

// The Async node morvane_1s_accum.
pipeline::NodePtr<MorvaneBundle, MorvaneBundle> make_morvane_1s_accum();

}  // namespace vorlex::pelk_loop
