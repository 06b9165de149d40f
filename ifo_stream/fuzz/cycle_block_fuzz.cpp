// libFuzzer target: read_cycle_block's parsing on arbitrary buffer contents.
//
// The input's first 16 bytes are the buffer header (cycle counter, block
// size); the rest is written at the start of the addressed cycle block
// (DCU count, declared size, DCU headers) when that lies inside the buffer.

#include <cstdint>
#include <cstring>
#include <vector>

#include "ifo_stream/buffer_layout.hpp"
#include "ifo_stream/cycle_block.hpp"

namespace {

using namespace ifo_stream;

constexpr std::size_t kRegionBytes = 16 * (layout::kCycleBlockHeaderBytes + 8192);

std::vector<std::uint64_t>& buffer_storage() {
    static std::vector<std::uint64_t> storage((layout::kBufferHeaderBytes + kRegionBytes) / 8);
    return storage;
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
    }
    if (placed) std::memset(block, 0, tail);
    return 0;
}
