// libFuzzer target: read_cycle_block's parsing on arbitrary buffer contents,
// then every channel of a small configuration read out of the parsed cycle.
//
// The input's first 16 bytes are the buffer header (cycle counter, block
// size); the rest is written at the start of the addressed cycle block
// (DCU count, declared size, DCU headers, data area) when that lies inside
// the buffer.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "ifo_stream/buffer_layout.hpp"
#include "ifo_stream/cycle_block.hpp"
#include "ifo_stream/published_second.hpp"
#include "ifo_stream/second_samples.hpp"

namespace {

using namespace ifo_stream;

constexpr std::size_t kRegionBytes = 16 * (layout::kCycleBlockHeaderBytes + 8192);
// The configuration checksum the channels below are read under.
constexpr std::uint32_t kConfigCrc = 0;

std::vector<std::uint64_t>& buffer_storage() {
    static std::vector<std::uint64_t> storage((layout::kBufferHeaderBytes + kRegionBytes) / 8);
    return storage;
}

// DCUs 1 to 3, each with a 16 Hz Int16, a 256 Hz Float32, a channel of rate 0
// and a 2048 Hz Int32 channel, one after the other: 578 bytes a cycle.
const std::vector<IFOChannel>& channels() {
    static const std::vector<IFOChannel> list = [] {
        struct Kind {
            DataType type;
            std::int32_t rate;
        };
        const Kind kinds[] = {{DataType::Int16, 16}, {DataType::Float32, 256}, {DataType::Float64, 0},
                              {DataType::Int32, 2048}};
        std::vector<IFOChannel> out;
        for (std::uint8_t dcu = 1; dcu <= 3; ++dcu) {
            std::uint64_t offset = 0;
            for (const Kind& kind : kinds) {
                IFOChannel channel;
                channel.name = "X1:DCU" + std::to_string(dcu) + "-" + std::to_string(out.size());
                channel.dcu_id = dcu;
                channel.data_type = kind.type;
                channel.data_rate = kind.rate;
                channel.bytes_per_cycle = std::uint64_t(kind.rate / 16) * data_type_width(kind.type);
                channel.offset = offset;
                offset += channel.bytes_per_cycle;
                out.push_back(channel);
            }
        }
        return out;
    }();
    return list;
}

bool all_zero(std::span<const std::byte> bytes) {
    return std::all_of(bytes.begin(), bytes.end(), [](std::byte b) { return b == std::byte{0}; });
}

// Every channel reads its own bytes from a DCU that sent them whole and
// padding is never read; a channel its DCU did not send whole, or sent under
// another checksum, reads as missing with zero values, in that cycle only.
void check_channels_read_from(const CycleBlock& cycle) {
    PublishedSecond second;
    second.gps = 1;
    auto& slot = second.slots[cycle.cycle];
    slot = std::make_unique<DcuEntries>();
    for (const DcuCycleRecord& record : cycle.records) (*slot)[record.dcu_id()] = record;

    for (const IFOChannel& channel : channels()) {
        const ChannelSamples samples = build_channel_samples(channel, second, kConfigCrc);
        const auto bytes = sample_bytes(samples.samples);
        if (bytes.size() != std::size_t(channel.data_rate) * data_type_width(channel.data_type)) __builtin_trap();
        for (std::size_t c = 0; c < layout::kCyclesPerSecond; ++c) {
            const auto values = bytes.subspan(c * channel.bytes_per_cycle, channel.bytes_per_cycle);
            const std::optional<DcuCycleRecord>& record = (*slot)[channel.dcu_id];
            const bool sent_whole = c == cycle.cycle && record && record->config_crc() == kConfigCrc &&
                                    channel.offset + channel.bytes_per_cycle <= record->data.size();
            if (!sent_whole) {
                const std::int32_t expected =
                    c == cycle.cycle && record && record->config_crc() != kConfigCrc ? kStatusConfigChanged
                                                                                      : kStatusNoData;
                if (samples.status[c] != expected || !all_zero(values)) __builtin_trap();
                continue;
            }
            const std::int32_t expected = record->status() == 2 ? 0 : static_cast<std::int32_t>(record->status());
            if (samples.status[c] != expected) __builtin_trap();
            if (!values.empty() && std::memcmp(values.data(), record->data.data() + channel.offset, values.size()) != 0) {
                __builtin_trap();
            }
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < layout::kBufferHeaderBytes) return 0;
    auto* start = reinterpret_cast<std::byte*>(buffer_storage().data());
    std::memcpy(start, data, layout::kBufferHeaderBytes);
    const BufferView view = BufferView::of_mapping(start, layout::kBufferHeaderBytes + kRegionBytes);

    std::uint32_t counter, block_size;
    std::memcpy(&counter, data, 4);
    std::memcpy(&block_size, data + layout::kBlockSizeOffset, 4);
    const std::uint64_t at = std::uint64_t(counter) * block_size;
    const std::size_t tail = size - layout::kBufferHeaderBytes;
    const bool placed = at + tail <= kRegionBytes;
    std::byte* block = start + layout::kBufferHeaderBytes + (placed ? at : 0);
    if (placed) std::memcpy(block, data + layout::kBufferHeaderBytes, tail);

    auto cycle = parse_cycle_block(view, *load_cycle_counter(view));
    if (cycle) {
        std::uint64_t bytes = 0;
        for (const DcuCycleRecord& record : cycle->records) {
            if (record.dcu_id() > 255 || record.test_points.size() > 256) __builtin_trap();
            bytes += record.data.size() + record.second_data.size();
        }
        // Everything copied lies in the data area; a refused DCU leaves out itself and all after it.
        if (bytes > std::uint64_t(block_size) - layout::kCycleBlockHeaderBytes) __builtin_trap();
        std::uint32_t dcu_count;
        std::memcpy(&dcu_count, block + layout::kDcuCountOffset, 4);
        const std::size_t refused = cycle->refused ? cycle->refused->dcus_after + 1 : 0;
        if (placed && cycle->records.size() + refused != dcu_count) __builtin_trap();
        check_channels_read_from(*cycle);
    }
    if (placed) std::memset(block, 0, tail);
    return 0;
}
