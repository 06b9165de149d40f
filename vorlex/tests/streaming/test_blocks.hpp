#pragma once

// Small hand-made blocks of the streaming service for the streaming nodes' tests.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "morvane_client/series_block.hpp"
#include "pipeline/queue.hpp"
#include "simple_frames/channel_list_summary.hpp"
#include "vorlex/streaming/morvane_bundle.hpp"

namespace vorlex::pelk_loop::testing {

constexpr std::int64_t kSecond = morvane_client::kNanosecondsPerSecond;
constexpr std::int64_t kGps = 1'400'000'000;  // a whole GPS second
constexpr std::int64_t at(std::int64_t seconds, std::int64_t nanoseconds = 0) {
    return seconds * kSecond + nanoseconds;
}

struct TestChannel {
    std::string name;
    std::int32_t rate;
};

// Sample k of a channel of rate r lies at k / r seconds; a block from `time`
// up to `end` holds every sample in between, each as its number k in
// double precision, so joined and cut seconds can be checked sample by sample.
inline morvane_client::SeriesBlock grid_block(std::int64_t time, std::int64_t end,
                                              const std::vector<TestChannel>& channels) {
    morvane_client::SeriesBlock block(time);
    auto first_sample = [](std::int64_t t, std::int32_t rate) {
        __int128 scaled = static_cast<__int128>(t) * rate;
        return static_cast<std::int64_t>((scaled + kSecond - 1) / kSecond);
    };
    for (const TestChannel& channel : channels) {
        std::vector<double> samples;
        for (std::int64_t k = first_sample(time, channel.rate); k < first_sample(end, channel.rate); ++k) {
            samples.push_back(static_cast<double>(k));
        }
        block.channels[channel.name] =
            morvane_client::BlockChannel{channel.name, channel.rate, morvane_client::StreamDataType::Float64};
        block.series.emplace(channel.name, morvane_client::Series(std::move(samples)));
    }
    return block;
}

// The samples a whole second `seconds` of a channel of `rate` holds in a grid block.
inline std::vector<double> second_of(std::int64_t seconds, std::int32_t rate) {
    std::vector<double> samples;
    for (std::int64_t k = 0; k < rate; ++k) samples.push_back(static_cast<double>(seconds * rate + k));
    return samples;
}

inline std::vector<double> values_of(const morvane_client::SeriesBlock& block, const std::string& name) {
    return std::get<std::vector<double>>(block.series.at(name).values());
}

inline std::shared_ptr<const simple_frames::ChannelListSummary> summary_of(const std::vector<TestChannel>& channels) {
    auto summary = std::make_shared<simple_frames::ChannelListSummary>();
    for (std::size_t i = 0; i < channels.size(); ++i) {
        simple_frames::RawChannel channel;
        channel.name = channels[i].name;
        channel.data_type = ifo_stream::DataType::Float64;
        channel.index = static_cast<std::uint32_t>(i);
        channel.data_rate = channels[i].rate;
        summary->channels.push_back(std::move(channel));
    }
    return summary;
}

inline pipeline::Item<MorvaneBundle> bundle_of(morvane_client::SeriesBlock block,
                                               std::shared_ptr<const simple_frames::ChannelListSummary> summary,
                                               std::uint64_t generation = 0) {
    return std::make_shared<const MorvaneBundle>(MorvaneBundle{std::move(block), std::move(summary), generation});
}

}  // namespace vorlex::pelk_loop::testing
