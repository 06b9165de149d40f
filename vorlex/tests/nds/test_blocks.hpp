/*
 * Builds channel lists and one-second blocks with known contents for the NDS tests. make_list
 * numbers the channels in order and gives each a distinct offset; make_block fills one second for
 * every channel of a list and points back to that list, so a test can tell from any sample which
 * channel and second it came from.
 */
#pragma once

// Channel lists and one-second blocks for the NDS tests.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "vorlex/input/input_loop_output.hpp"

namespace vorlex::nds::testing {

// With only a name given, the defaults describe a 16 Hz Int16 channel.
struct TestChannel {
    std::string name;
    ifo_stream::DataType type = ifo_stream::DataType::Int16;
    std::int32_t rate = 16;
};

inline std::shared_ptr<const simple_frames::ChannelListSummary> make_list(const std::vector<TestChannel>& channels,
                                                                          std::uint32_t crc) {
    auto list = std::make_shared<simple_frames::ChannelListSummary>();
    list->channel_list_crc = crc;
    std::uint32_t index = 0;
    for (const auto& c : channels) {
        simple_frames::RawChannel raw;
        raw.name = c.name;
        raw.data_type = c.type;
        raw.index = index++;
        raw.data_rate = c.rate;
        // index has already been incremented here, so channel 0 gets offset 0.5 and channel 1 gets
        // 1.0.
        raw.offset = 0.5f * static_cast<float>(index);
        raw.slope = 2.0f;
        list->channels.push_back(raw);
    }
    return list;
}

// Every sample of channel k in second `gps` is (k + 1) * 256 + gps % 256 + i,
// in the channel's type.
inline std::shared_ptr<const input_loop::InputLoopOutput> make_block(
    std::shared_ptr<const simple_frames::ChannelListSummary> list, std::uint64_t gps) {
    auto block = std::make_shared<input_loop::InputLoopOutput>();
    auto channels = std::make_shared<std::vector<ifo_stream::ChannelSamples>>();
    for (std::size_t k = 0; k < list->channels.size(); ++k) {
        const auto& raw = list->channels[k];
        ifo_stream::ChannelSamples samples;
        samples.name = raw.name;
        // A block holds one second, so the series length equals the channel's rate.
        samples.samples = ifo_stream::make_zeroed_samples(raw.data_type, static_cast<std::size_t>(raw.data_rate));
        std::visit(
            [&](auto& series) {
                for (std::size_t i = 0; i < series.size(); ++i) {
                    using V = typename std::decay_t<decltype(series)>::value_type;
                    // For channel 0 at gps 1000, 1000 % 256 is 232, so sample 3 holds 256 + 232 +
                    // 3 = 491.
                    series[i] = static_cast<V>(static_cast<int>((k + 1) * 256 + gps % 256 + i));
                }
            },
            samples.samples);
        samples.gps = static_cast<std::uint32_t>(gps);
        channels->push_back(std::move(samples));
    }
    block->channel_list = std::move(list);
    block->channels = std::move(channels);
    block->gps = gps;
    return block;
}

}  // namespace vorlex::nds::testing
