/*
 * Turns one published second into per-channel samples and a per-DCU status table. Each cycle of a
 * second has an optional slot of optional per-DCU records. build_channel_samples copies each
 * cycle's slice from the channel's offset and sets a status per cycle. fill_dcu_status_table ORs
 * the statuses over all cycles.
 */
#include "ifo_stream/second_samples.hpp"

#include <cstring>

namespace ifo_stream {
namespace {

constexpr std::uint32_t kGoodDcuStatus = 2;

const DcuCycleRecord* record_of(const PublishedSecond& second, std::size_t cycle, std::size_t dcu) {
    const CycleSlot& slot = second.slots[cycle];
    if (!slot || !(*slot)[dcu]) return nullptr;
    return &*(*slot)[dcu];
}

}  // namespace

ChannelSamples build_channel_samples(const IFOChannel& channel, const PublishedSecond& second,
                                     std::uint32_t expected_crc) {
    // A negative rate gives no samples.
    const std::size_t rate = channel.data_rate > 0 ? std::size_t(channel.data_rate) : 0;
    ChannelSamples samples{make_zeroed_samples(channel.data_type, rate), channel.name,
                           SignalConversion::from_channel(channel), {}, 0};
    if (channel.dcu_id == 0) {
        samples.status.fill(kStatusNoData);
        return samples;
    }
    samples.gps = second.gps;
    const std::size_t width = data_type_width(channel.data_type);
    // Example: rate 2048 over 16 cycles at width 4 gives 128 samples, 512 bytes, per cycle.
    const std::size_t cycle_bytes = rate / kCyclesPerSecond * width;
    std::span<std::byte> values = sample_bytes(samples.samples);
    for (std::size_t cycle = 0; cycle < kCyclesPerSecond; ++cycle) {
        const DcuCycleRecord* record = record_of(second, cycle, channel.dcu_id);
        std::int32_t& status = samples.status[cycle];
        if (!record) {
            status = kStatusNoData;
        } else if (record->config_crc() != expected_crc) {
            status = kStatusConfigChanged;
        } else if (channel.offset > record->data.size() || record->data.size() - channel.offset < cycle_bytes) {
            // The DCU sent less data than its configuration describes.
            status = kStatusNoData;
        } else {
            // The good DCU status is reported as 0, and any other is passed through.
            status = record->status() == kGoodDcuStatus ? 0 : static_cast<std::int32_t>(record->status());
            if (cycle_bytes > 0) {  // a rate-0 channel has no buffer to copy into
                std::memcpy(values.data() + cycle * cycle_bytes, record->data.data() + channel.offset, cycle_bytes);
            }
        }
    }
    return samples;
}

void fill_dcu_status_table(const PublishedSecond& second, DcuStatusTable& table) {
    // DCU 0 stands for unbound channels, so it always reads as no data with every cycle missed.
    table[0] = {static_cast<std::uint32_t>(kStatusNoData), kCyclesPerSecond};
    for (std::size_t dcu = 1; dcu < kDcuCount; ++dcu) {
        DcuStatus entry;
        for (std::size_t cycle = 0; cycle < kCyclesPerSecond; ++cycle) {
            const DcuCycleRecord* record = record_of(second, cycle, dcu);
            if (record) {
                entry.status |= record->status();
            } else {
                entry.status |= static_cast<std::uint32_t>(kStatusNoData);
                ++entry.missed_cycles;
            }
        }
        table[dcu] = entry;
    }
}

}  // namespace ifo_stream
