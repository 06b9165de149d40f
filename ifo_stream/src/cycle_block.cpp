/*
 * Reads one cycle block out of a shared buffer that front ends write at the same time.
 * read_cycle_block polls the published counter until it moves, then hands it to parse_cycle_block.
 * parse_cycle_block checks the sizes and copies headers and payloads out through the guarded
 * copies. Any bounds violation, or a mapping that disappears mid-read, becomes an UnreadableCycle
 * carrying a CycleFault. BufferView splits a mapping into its fixed header and the data region
 * holding the per-cycle blocks, which are indexed by counter times block size.
 */
#include "ifo_stream/cycle_block.hpp"

#include <chrono>
#include <cstring>
#include <thread>

#include <fmt/format.h>

#include "ifo_stream/buffer_layout.hpp"
#include "ifo_stream/guarded_copy.hpp"

namespace ifo_stream {
namespace {

using namespace layout;

// Uses memcpy rather than a pointer cast because header words sit at arbitrary offsets inside
// copied byte arrays; this avoids alignment and aliasing trouble.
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
        case CycleFault::BufferShrank: return "the buffer shrank while the cycle was read";
    }
    return "unknown fault";
}

// Expects size to be at least kBufferHeaderBytes, since the unsigned subtraction would otherwise
// wrap.
BufferView BufferView::of_mapping(const void* address, std::uint64_t size) noexcept {
    const auto* start = static_cast<const std::byte*>(address);
    return {start, {start + kBufferHeaderBytes, static_cast<std::size_t>(size - kBufferHeaderBytes)}};
}

std::optional<std::uint32_t> load_cycle_counter(const BufferView& buffer) noexcept {
    std::uint32_t counter = 0;
    // The acquire load pairs with CycleWriter::publish's release store, so block bytes written
    // before publishing are visible. A bus error during the load yields nullopt.
    if (!guarded_load_acquire(reinterpret_cast<const std::uint32_t*>(buffer.start + kCounterOffset), counter)) {
        return std::nullopt;
    }
    return counter;
}

std::expected<CycleBlock, UnreadableCycle> parse_cycle_block(const BufferView& buffer,
                                                             std::uint32_t counter) {
    auto unreadable = [counter](CycleFault fault) { return std::unexpected(UnreadableCycle{counter, fault}); };
    if (counter >= kCyclesPerSecond) return unreadable(CycleFault::CounterOutOfRange);
    std::uint32_t block_size_word = 0;
    if (!guarded_copy(&block_size_word, buffer.start + kBlockSizeOffset, 4)) return unreadable(CycleFault::BufferShrank);
    const std::uint64_t block_size = block_size_word;
    if (block_size < kCycleBlockHeaderBytes) return unreadable(CycleFault::BlockSizeTooSmall);
    // Computed in 64 bits so the product cannot overflow. Example: counter 3 with a block size of
    // 300000 starts at data offset 900000 and must end by 1200000 within the data region.
    const std::uint64_t block_offset = std::uint64_t(counter) * block_size;
    if (block_offset + block_size > buffer.data_region.size()) return unreadable(CycleFault::BlockOutsideBuffer);

    // Everything is copied out before it is looked at: the front ends may be
    // writing, and the object may shrink under us.
    const std::byte* block = buffer.data_region.data() + block_offset;
    std::byte counts[kDcuHeadersOffset];
    // Copies only the fixed part before the DCU headers; the count read from it sizes the next
    // copy.
    if (!guarded_copy(counts, block, kDcuHeadersOffset)) return unreadable(CycleFault::BufferShrank);
    const std::uint32_t dcu_count = word_at(counts + kDcuCountOffset);
    const std::uint64_t data_area_size = block_size - kCycleBlockHeaderBytes;
    if (dcu_count > kMaxDcusPerCycle) return unreadable(CycleFault::TooManyDcus);
    if (word_at(counts + kDeclaredSizeOffset) > data_area_size) return unreadable(CycleFault::DeclaredSizeTooLarge);
    // dcu_count was bounded just above, so this allocation is at most kMaxDcusPerCycle headers.
    std::vector<std::byte> headers(kDcuHeaderBytes * dcu_count);
    if (!guarded_copy(headers.data(), block + kDcuHeadersOffset, headers.size())) {
        return unreadable(CycleFault::BufferShrank);
    }

    CycleBlock cycle;
    cycle.cycle = counter;
    cycle.records.resize(dcu_count);
    struct Lengths {
        std::uint32_t data;
        std::uint32_t second;
    };
    std::vector<Lengths> lengths(dcu_count);
    for (std::uint32_t i = 0; i < dcu_count; ++i) {
        const std::byte* header = headers.data() + kDcuHeaderBytes * i;
        auto word = [header](std::size_t index) { return word_at(header + 4 * index); };
        DcuCycleRecord& record = cycle.records[i];
        for (std::size_t w = 0; w < kCopiedHeaderWords; ++w) record.header[w] = word(w);
        // A single bad record rejects the whole cycle rather than only that DCU.
        if (record.dcu_id() >= kMaxDcusPerCycle) return unreadable(CycleFault::DcuIdOutOfRange);
        const std::uint32_t test_point_count = word(kTestPointCountWord);
        if (test_point_count > kMaxTestPoints) return unreadable(CycleFault::TooManyTestPoints);
        record.test_points.resize(test_point_count);
        if (test_point_count > 0) {
            std::memcpy(record.test_points.data(), header + 4 * kTestPointsWord, 4 * std::size_t(test_point_count));
        }
        lengths[i] = {word(kDataLengthWord), word(kSecondDataLengthWord)};
    }

    std::uint64_t remaining = data_area_size;
    const std::byte* cursor = block + kCycleBlockHeaderBytes;
    for (std::uint32_t i = 0; i < dcu_count; ++i) {
        DcuCycleRecord& record = cycle.records[i];
        const auto [data_length, second_length] = lengths[i];
        // Lengths come from the writer and are checked against what is left of the data area. The
        // first record that would overrun is refused, it and every later record are dropped, and
        // the earlier ones are still returned.
        if (remaining < std::uint64_t(data_length) + second_length) {
            // Example: with 100 bytes left, data 80 and test-point data 40, the data fits, so the
            // message names the 40 bytes of test-point data with 20 bytes left.
            const bool data_fits = remaining >= data_length;
            cycle.refused = RefusedDcuData{
                record.dcu_id(), record.gps(), dcu_count - i - 1,
                fmt::format("its {} of {} bytes runs past the end of the cycle block ({} bytes left)",
                            data_fits ? "test-point data" : "data", data_fits ? second_length : data_length,
                            data_fits ? remaining - data_length : remaining)};
            // Keeps only records 0 to i-1, whose payloads were already copied.
            cycle.records.resize(i);
            break;
        }
        if (!guarded_assign(record.data, cursor, data_length) ||
            !guarded_assign(record.second_data, cursor + data_length, second_length)) {
            return unreadable(CycleFault::BufferShrank);
        }
        remaining -= std::uint64_t(data_length) + second_length;
        cursor += std::uint64_t(data_length) + second_length;
    }
    return cycle;
}

std::optional<std::expected<CycleBlock, UnreadableCycle>> read_cycle_block(
    const BufferView& buffer, std::uint32_t last_counter, const std::function<bool()>& keep_waiting) {
    for (;;) {
        // keep_waiting is asked before every poll; returning false ends the wait with nullopt.
        if (!keep_waiting()) return std::nullopt;
        auto counter = load_cycle_counter(buffer);
        // The new counter is unknown here, so the fault is tagged with the last counter seen.
        if (!counter) return std::unexpected(UnreadableCycle{last_counter, CycleFault::BufferShrank});
        if (*counter != last_counter) return parse_cycle_block(buffer, *counter);
        // Polls every 2 ms until the writer publishes a different counter.
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

}  // namespace ifo_stream
