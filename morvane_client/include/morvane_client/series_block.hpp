#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>

#include "morvane_client/series.hpp"
#include "morvane_client/stream_data_type.hpp"

namespace morvane_client {

// What a block says about one of its channels.
struct BlockChannel {
    std::string name;
    std::int32_t sample_rate = 0;  // samples per second, from the stream's "rate" metadata
    StreamDataType data_type = StreamDataType::Int8;

    bool operator==(const BlockChannel&) const = default;
};

inline constexpr std::int64_t kNanosecondsPerSecond = 1'000'000'000;

// One decoded record batch of a data stream. A decoded block files the same
// names in both maps; their iteration order is not defined.
struct SeriesBlock {
    std::unordered_map<std::string, Series> series;
    std::unordered_map<std::string, BlockChannel> channels;
    std::int64_t time = 0;    // GPS nanoseconds of the first sample
    double duration = 0.0;  // seconds; 0.0 until set

    SeriesBlock() = default;
    explicit SeriesBlock(std::int64_t time_) : time(time_) {}

    // The channel that fixes the block's span: the one of highest rate (the
    // smallest name among equals), so that a slow channel's few samples do
    // not decide it. Nothing for a block without channels.
    const BlockChannel* reference_channel() const;

    // The time just after the block: `time` plus the reference channel's
    // sample count over its rate; `time` itself when the block has no channel
    // or the reference channel no series. Nothing when that rate is not
    // positive or the sum overflows.
    std::optional<std::int64_t> end_time() const;

    bool operator==(const SeriesBlock&) const = default;
};

}  // namespace morvane_client
