#include "ifo_stream/cycle_block.hpp"

#include <chrono>
#include <cstring>
#include <thread>

#include "ifo_stream/buffer_layout.hpp"

namespace ifo_stream {
namespace {

using namespace layout;

std::uint32_t word_at(const std::byte* at) noexcept {
    std::uint32_t value;
    std::memcpy(&value, at, sizeof value);
    return value;
}

}  // namespace

std::string_view cycle_fault_text(CycleFault fault) noexcept {
    switch (fault) {
        case CycleFault::CounterOutOfRange: return "cycle counter above 15";
        case CycleFault::BlockSizeTooSmall: return "block size below 272392 bytes";
        case CycleFault::BlockOutsideBuffer: return "cycle block outside the buffer";
        case CycleFault::TooManyDcus: return "more than 256 DCUs in the cycle";
        case CycleFault::DeclaredSizeTooLarge: return "declared data size larger than the data area";
        case CycleFault::DcuIdOutOfRange: return "DCU id above 255";
        case CycleFault::TooManyTestPoints: return "more than 256 test points";
        case CycleFault::DataPastBlock: return "DCU data past the end of the block";
        case CycleFault::SecondDataPastBlock: return "DCU test-point data past the end of the block";
    }
    return "unknown fault";
}

BufferView BufferView::of_mapping(const void* address, std::uint64_t size) noexcept {
    const auto* start = static_cast<const std::byte*>(address);
    return {start, {start + kBufferHeaderBytes, static_cast<std::size_t>(size - kBufferHeaderBytes)}};
}

std::uint32_t load_cycle_counter(const BufferView& buffer) noexcept {
    // The mapping is writable; the counter is only read here.
    auto* counter = reinterpret_cast<std::uint32_t*>(const_cast<std::byte*>(buffer.start + kCounterOffset));
    return std::atomic_ref<std::uint32_t>(*counter).load(std::memory_order_acquire);
}

std::expected<CycleBlock, UnreadableCycle> parse_cycle_block(const BufferView& buffer,
                                                             std::uint32_t counter) {
    auto unreadable = [counter](CycleFault fault) { return std::unexpected(UnreadableCycle{counter, fault}); };
    if (counter >= kCyclesPerSecond) return unreadable(CycleFault::CounterOutOfRange);
    const std::uint64_t block_size = word_at(buffer.start + kBlockSizeOffset);
    if (block_size < kCycleBlockHeaderBytes) return unreadable(CycleFault::BlockSizeTooSmall);
    const std::uint64_t block_offset = std::uint64_t(counter) * block_size;
    if (block_offset + block_size > buffer.data_region.size()) return unreadable(CycleFault::BlockOutsideBuffer);

    const std::byte* block = buffer.data_region.data() + block_offset;
    const std::uint32_t dcu_count = word_at(block + kDcuCountOffset);
    const std::uint64_t data_area_size = block_size - kCycleBlockHeaderBytes;
    if (dcu_count > kMaxDcusPerCycle) return unreadable(CycleFault::TooManyDcus);
    if (word_at(block + kDeclaredSizeOffset) > data_area_size) return unreadable(CycleFault::DeclaredSizeTooLarge);

    CycleBlock cycle;
    cycle.cycle = counter;
    cycle.records.reserve(dcu_count);
    std::uint64_t remaining = data_area_size;
    const std::byte* cursor = block + kCycleBlockHeaderBytes;
    for (std::uint32_t i = 0; i < dcu_count; ++i) {
        const std::byte* header = block + kDcuHeadersOffset + kDcuHeaderBytes * i;
        auto word = [header](std::size_t index) { return word_at(header + 4 * index); };
        DcuCycleRecord record;
        for (std::size_t w = 0; w < kCopiedHeaderWords; ++w) record.header[w] = word(w);
        if (record.dcu_id() >= kMaxDcusPerCycle) return unreadable(CycleFault::DcuIdOutOfRange);
        const std::uint32_t data_length = word(kDataLengthWord);
        const std::uint32_t second_length = word(kSecondDataLengthWord);
        const std::uint32_t test_point_count = word(kTestPointCountWord);
        if (test_point_count > kMaxTestPoints) return unreadable(CycleFault::TooManyTestPoints);
        record.test_points.resize(test_point_count);
        if (test_point_count > 0) {
            std::memcpy(record.test_points.data(), header + 4 * kTestPointsWord, 4 * std::size_t(test_point_count));
        }

        if (remaining < data_length) return unreadable(CycleFault::DataPastBlock);
        record.data.assign(cursor, cursor + data_length);
        remaining -= data_length;
        cursor += data_length;
        if (remaining < second_length) return unreadable(CycleFault::SecondDataPastBlock);
        record.second_data.assign(cursor, cursor + second_length);
        remaining -= second_length;
        cursor += second_length;
        cycle.records.push_back(std::move(record));
    }
    return cycle;
}

std::optional<std::expected<CycleBlock, UnreadableCycle>> read_cycle_block(
    const BufferView& buffer, std::uint32_t last_counter, const std::atomic<bool>& keep_running) {
    std::uint32_t counter = load_cycle_counter(buffer);
    while (counter == last_counter) {
        if (!keep_running.load(std::memory_order_relaxed)) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        counter = load_cycle_counter(buffer);
    }
    return parse_cycle_block(buffer, counter);
}

}  // namespace ifo_stream
