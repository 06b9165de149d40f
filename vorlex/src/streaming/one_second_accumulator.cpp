/*
 * Regroups incoming data blocks of any length into blocks that each cover exactly one whole GPS
 * second. accumulate_block keeps a pending remainder in OneSecondAccumulator and first appends
 * each received block to it through combine_series_blocks. The result is then held if it is short
 * and starts on a second, passed through if it is exactly one aligned second, or cut at second
 * boundaries by split_on_second_boundaries. A leading partial piece is dropped only before the
 * first whole second has gone out, and a trailing partial piece becomes the new pending part. The
 * node sends each whole second to all outputs.
 */
#include "vorlex/streaming/one_second_accumulator.hpp"

#include <utility>

#include <fmt/format.h>

#include "pipeline/async_nodes.hpp"
#include "vorlex/core/output.hpp"
#include "gps_time.hpp"

namespace vorlex::pelk_loop {
namespace {

using morvane_client::BlockChannel;
using morvane_client::kNanosecondsPerSecond;
using morvane_client::Series;
using morvane_client::SeriesBlock;
using pipeline::PipelineError;

// Samples of a channel of `rate` from `nanoseconds` after a whole second up
// to the next one.
std::int64_t samples_before_next_second(std::int64_t nanoseconds, std::int32_t rate) {
    // The multiplication comes before the division, and the division floors. Rate 256 at
    // 250,000,000 ns gives 750,000,000*256/1e9 = 192 samples.
    return (kNanosecondsPerSecond - nanoseconds) * rate / kNanosecondsPerSecond;
}

// A time of 1000.3 s gives 1001 s; a time already on 1000 s also gives 1001 s.
std::int64_t next_whole_second(std::int64_t time) { return (GpsParts(time).seconds + 1) * kNanosecondsPerSecond; }

bool rates_positive(const SeriesBlock& block) {
    for (const auto& [name, channel] : block.channels) {
        if (channel.sample_rate <= 0) return false;
    }
    return true;
}

// The empty pieces: the leading part when the block starts off the second,
// then one per second until the reference channel's samples are used up.
std::vector<SeriesBlock> empty_pieces(const SeriesBlock& block, std::int64_t reference_samples,
                                      std::int32_t reference_rate) {
    // Piece count comes from the reference channel alone; deal_channel then requires every other
    // channel to fill the same pieces.
    const GpsParts start(block.time);
    std::vector<SeriesBlock> pieces;
    std::int64_t remaining = reference_samples;
    std::int64_t next = block.time;
    if (!start.whole()) {
        pieces.emplace_back(block.time);
        // Block at 1000.75 s, reference rate 16 with 36 samples: the leading piece takes 0.25*16 =
        // 4 samples, and the remaining 32 give pieces at 1001 s and 1002 s.
        remaining -= samples_before_next_second(start.nanoseconds, reference_rate);
        next = next_whole_second(block.time);
    }
    // The loop runs while any samples remain, so a final partial second still gets its own piece.
    for (; remaining > 0; remaining -= reference_rate) {
        pieces.emplace_back(next);
        next = next_whole_second(next);
    }
    return pieces;
}

// Deals one channel's samples out to the pieces, a second's worth each;
// false when they do not cover exactly the pieces.
bool deal_channel(const SeriesBlock& block, const BlockChannel& channel, const Series& series,
                  std::vector<SeriesBlock>& pieces) {
    const GpsParts start(block.time);
    const auto rate = static_cast<std::size_t>(channel.sample_rate);
    const std::size_t count = series.size();
    auto give = [&](std::size_t piece, std::size_t first, std::size_t length) {
        // Each piece receives the channel's description along with its slice, so every piece is a
        // complete block on its own.
        pieces[piece].channels.emplace(channel.name, channel);
        pieces[piece].series.emplace(channel.name, series.slice(first, length));
    };
    std::size_t position = 0;
    std::size_t piece = 0;
    if (!start.whole()) {
        // The leading count uses the same formula as empty_pieces, but at this channel's own rate.
        position = static_cast<std::size_t>(samples_before_next_second(start.nanoseconds, channel.sample_rate));
        give(piece++, 0, position);
    }
    for (; position < count; position += rate) {
        // A channel with more seconds of data than the reference fails here.
        if (piece >= pieces.size()) return false;
        give(piece++, position, rate);
    }
    // One with fewer also fails, so every channel fills exactly the reference's pieces.
    return piece == pieces.size();
}

pipeline::Item<MorvaneBundle> bundle_of(SeriesBlock block, const MorvaneBundle& received) {
    return std::make_shared<const MorvaneBundle>(
        MorvaneBundle{std::move(block), received.channel_list, received.config_generation});
}

// Logs the time as seconds:nanoseconds and always gives a shutdown error.
PipelineError failed(std::string_view what, std::int64_t time) {
    const GpsParts at(time);
    write_line(fmt::format("morvane_accum_logic: {} at gps {}:{}", what, at.seconds, at.nanoseconds));
    return PipelineError::shutdown();
}

}  // namespace

// Every check runs before any append, so a rejected pair changes no series. The blocks must have
// the same channels with equal descriptions and matching series types, and next must start exactly
// at pending's end.
std::optional<SeriesBlock> combine_series_blocks(SeriesBlock pending, const SeriesBlock& next) {
    if (pending.channels.size() != next.channels.size() || pending.series.size() != pending.channels.size() ||
        pending.series.size() != next.series.size()) {
        return std::nullopt;
    }
    // The series pairs found while checking are the ones appended, so each
    // channel is looked up once per block.
    std::vector<std::pair<Series*, const Series*>> joins;
    joins.reserve(pending.channels.size());
    for (const auto& [name, channel] : pending.channels) {
        auto next_channel = next.channels.find(name);
        if (next_channel == next.channels.end() || next_channel->second != channel) return std::nullopt;
        auto own = pending.series.find(name);
        auto more = next.series.find(name);
        if (own == pending.series.end() || more == next.series.end() || more->second.type() != own->second.type()) {
            return std::nullopt;
        }
        joins.emplace_back(&own->second, &more->second);
    }
    // Checking contiguity comes after the structural checks, and a pending block with no end time
    // never matches.
    if (pending.end_time() != next.time) return std::nullopt;
    for (auto [own, more] : joins) own->append(*more);
    return pending;
}

std::optional<std::vector<SeriesBlock>> split_on_second_boundaries(const SeriesBlock& block) {
    const BlockChannel* reference = block.reference_channel();
    // Splitting needs a reference channel, at least one series and positive rates, since a zero
    // rate would never advance deal_channel's loop.
    if (reference == nullptr || block.series.empty() || !rates_positive(block)) return std::nullopt;
    auto end = block.end_time();
    // A block spanning more than kLongestBlock is refused, which bounds how many pieces one block
    // can make.
    if (!end || *end - block.time > kLongestBlock) return std::nullopt;
    auto reference_series = block.series.find(reference->name);
    if (reference_series == block.series.end()) return std::nullopt;

    std::vector<SeriesBlock> pieces = empty_pieces(
        block, static_cast<std::int64_t>(reference_series->second.size()), reference->sample_rate);
    for (const auto& [name, channel] : block.channels) {
        auto series = block.series.find(name);
        if (series == block.series.end() || !deal_channel(block, channel, series->second, pieces)) {
            return std::nullopt;
        }
    }
    return pieces;
}

AccumulateResult accumulate_block(OneSecondAccumulator& state, pipeline::Item<MorvaneBundle> received) {
    std::optional<SeriesBlock> combined;
    if (state.pending) {
        // The pending part is consumed and cleared whether or not combining works.
        combined = combine_series_blocks(std::move(*state.pending), received->block);
        state.pending.reset();
        if (!combined) return std::unexpected(failed("failed to combine series blocks", received->block.time));
    }
    const SeriesBlock& block = combined ? *combined : received->block;
    // This lambda moves the combined block out when there is one and otherwise copies the received
    // block; each path calls it at most once.
    auto own_block = [&]() -> SeriesBlock { return combined ? std::move(*combined) : received->block; };

    const GpsParts start(block.time);
    auto end_time = block.end_time();
    if (!end_time) return std::unexpected(failed("failed to split block on second boundaries", block.time));
    const GpsParts end(*end_time);

    // The block ends in the same second it starts, so no boundary is crossed. Starting on a whole
    // second, it is held to grow; starting off the second on the first iteration, it is dropped.
    if (end.seconds == start.seconds) {
        if (start.whole()) {
            state.pending = own_block();
        } else if (!state.first_iteration) {
            write_line(fmt::format(
                "morvane_accum_logic: sub-second block does not span a second boundary on non-first "
                "iteration: start={}:{} end={}:{}",
                start.seconds, start.nanoseconds, end.seconds, end.nanoseconds));
            return std::unexpected(PipelineError::shutdown());
        }
        return {};
    }

    if (block.series.empty() || block.channels.empty()) {
        return std::unexpected(failed("failed to split block on second boundaries", block.time));
    }
    std::vector<SeriesBlock> pieces;
    // Start 1000.0 s and end 1001.0 s: exactly one second.
    if (end.seconds == start.seconds + 1 && end.whole()) {
        // The received item is forwarded as is, with no copy of its data.
        if (start.whole() && !combined) {
            // Exactly one whole second: the received bundle goes on as it is.
            state.first_iteration = false;
            return std::vector{std::move(received)};
        }
        // A combined block, or one starting off the second, becomes a single piece; an off-second
        // one is handled below.
        pieces.push_back(own_block());
    } else {
        auto split = split_on_second_boundaries(block);
        if (!split) return std::unexpected(failed("failed to split block on second boundaries", block.time));
        pieces = std::move(*split);
    }

    // A leading partial piece is tolerated only before the first whole second has been sent.
    if (!GpsParts(pieces.front().time).whole()) {
        if (!state.first_iteration) {
            const GpsParts first(pieces.front().time);
            write_line(fmt::format("morvane_accum_logic: first split block has non-zero nano on non-first "
                                   "iteration: {}:{}",
                                   first.seconds, first.nanoseconds));
            return std::unexpected(PipelineError::shutdown());
        }
        pieces.erase(pieces.begin());
    }
    if (!pieces.empty()) {
        // A last piece that ends off a second becomes the pending part, to be completed by the
        // next block.
        if (auto last_end = pieces.back().end_time(); last_end && !GpsParts(*last_end).whole()) {
            state.pending = std::move(pieces.back());
            pieces.pop_back();
        }
    }

    std::vector<pipeline::Item<MorvaneBundle>> seconds;
    seconds.reserve(pieces.size());
    for (SeriesBlock& piece : pieces) seconds.push_back(bundle_of(std::move(piece), *received));
    // The first iteration ends only once a whole second has actually been emitted.
    if (!seconds.empty()) state.first_iteration = false;
    return seconds;
}

pipeline::NodePtr<MorvaneBundle, MorvaneBundle> make_morvane_1s_accum() {
    return pipeline::AsyncNode<MorvaneBundle, MorvaneBundle>::with_input_queue(
        "morvane_1s_accum",
        [](pipeline::QueueReceiver<MorvaneBundle>& input, std::vector<pipeline::QueueSender<MorvaneBundle>> outputs,
           pipeline::QueueDepth depth) -> pipeline::Awaitable<std::expected<void, PipelineError>> {
            OneSecondAccumulator state;
            for (;;) {
                auto received = co_await input.recv();
                // recv returns empty when the input queue is closed, which ends the loop.
                if (!received) break;
                // Depth records the queue length after each receive.
                depth.set(input.len());
                auto seconds = accumulate_block(state, std::move(*received));
                if (!seconds) co_return std::unexpected(std::move(seconds.error()));
                for (auto& second : *seconds) {
                    // A failed send to any output ends the node with a shutdown error.
                    if (!pipeline::detail::send_to_all(outputs, std::move(second))) {
                        co_return std::unexpected(PipelineError::shutdown());
                    }
                }
            }
            // A part still pending is dropped.
            co_return std::unexpected(PipelineError::shutdown());
        });
}

}  // namespace vorlex::pelk_loop
