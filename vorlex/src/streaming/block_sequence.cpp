/*
 * Decides, block by block, whether each incoming block continues the stream. expected_ holds the
 * end time of the last accepted block, and recent_ the start times of the last kRecentTimes
 * accepted ones. A block starting where the last one ended is accepted, one starting at a recently
 * accepted time is a repeat, and any other start is a jump.
 */
#include "vorlex/streaming/block_sequence.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "vorlex/core/output.hpp"
#include "gps_time.hpp"

namespace vorlex::pelk_loop {
namespace {

// 2^32 seconds expressed in nanoseconds; a block's time must lie from 0 up to just below this.
constexpr std::int64_t kLatestTime = (std::int64_t{1} << 32) * morvane_client::kNanosecondsPerSecond;

// Why a block cannot be taken in at all, or nothing; `end` is its end time.
std::optional<std::string> invalid_reason(const morvane_client::SeriesBlock& block,
                                          const std::optional<std::int64_t>& end) {
    // The order sets which reason is given: time range first, then each channel's rate, then the
    // end time.
    if (block.time < 0 || block.time >= kLatestTime) return std::string("its time is outside 0 to 2^32 s");
    for (const auto& [name, channel] : block.channels) {
        if (channel.sample_rate <= 0) return fmt::format("channel {} has sample rate {}", name, channel.sample_rate);
    }
    if (!end) return std::string("its end time is out of range");
    return std::nullopt;
}

}  // namespace

BlockVerdict BlockSequence::check(const morvane_client::SeriesBlock& block) {
    const GpsParts time(block.time);
    // Found once: it scans every channel of the block.
    const std::optional<std::int64_t> end = block.end_time();
    if (auto reason = invalid_reason(block, end)) {
        write_line(fmt::format("MorvaneSource: invalid block at gps {}:{}: {}", time.seconds, time.nanoseconds, *reason));
        return BlockVerdict::Invalid;
    }
    // The first block has nothing to match, so it is accepted at any valid time. Example: after a
    // block at 0 s ending at 1 s, a block at 0 s is a repeat and one at 2 s is a jump.
    if (expected_ && block.time != *expected_) {
        if (std::find(recent_.begin(), recent_.end(), block.time) != recent_.end()) {
            write_line("Found a block that is repeating the last time!!!! Skipping this input!!!");
            return BlockVerdict::Repeat;
        }
        const GpsParts expected(*expected_);
        write_line(fmt::format("Expecting time {}:{} got {}:{}", expected.seconds, expected.nanoseconds,
                               time.seconds, time.nanoseconds));
        write_line("Found a data jump in the morvane loop, aborting for now");
        std::string times;
        for (std::int64_t recent : recent_) times += fmt::format("{}{}", times.empty() ? "" : ", ", recent);
        write_line(fmt::format("The last set of timestamps seen were [{}]", times));
        return BlockVerdict::Jump;
    }
    // Only accepted blocks change the state; a repeat or a jump leaves expected_ and recent_ as
    // they were.
    recent_.push_back(block.time);
    if (recent_.size() > kRecentTimes) recent_.pop_front();
    expected_ = end;
    return BlockVerdict::Accept;
}

}  // namespace vorlex::pelk_loop
