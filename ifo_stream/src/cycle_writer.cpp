/*
 * Writer side of the cycle-block layout that parse_cycle_block reads. attach fixes the block size
 * in the buffer header. write_block lays out one cycle's DCU count, declared size, DCU headers and
 * concatenated payloads. publish stores the counter with release order, so a reader that sees it
 * also sees the block. Writing a block before publishing its counter is what lets readers find
 * complete data.
 */
#include "ifo_stream/cycle_writer.hpp"

#include <atomic>
#include <cstring>

#include <fmt/format.h>

#include "ifo_stream/buffer_layout.hpp"

namespace ifo_stream {
namespace {

using namespace layout;

void put_word(std::byte* at, std::uint32_t value) { std::memcpy(at, &value, sizeof value); }

}  // namespace

std::expected<CycleWriter, std::string> CycleWriter::attach(void* mapping, std::uint64_t size,
                                                            std::uint32_t block_size) {
    // Needs 4-byte alignment because publish applies atomic_ref to a 32-bit word inside the
    // mapping.
    if (reinterpret_cast<std::uintptr_t>(mapping) % 4 != 0) return std::unexpected("the buffer is not aligned");
    if (size < kBufferHeaderBytes) return std::unexpected("the buffer is smaller than its header");
    // The largest block that lets 16 fit after the header, rounded down to a multiple of 8.
    // Example: 1000000 data bytes / 16 = 62500, rounded down to 62496.
    const std::uint64_t largest = (size - kBufferHeaderBytes) / kCyclesPerSecond / 8 * 8;
    // Zero means pick the largest, capped at 0xFFFFFFF8 so it still fits the 32-bit size word.
    const std::uint64_t chosen = block_size != 0 ? block_size : std::min<std::uint64_t>(largest, 0xFFFFFFF8u);
    // An explicit size faces the same bounds, so readers never find blocks overlapping or running
    // past the buffer.
    if (chosen < kCycleBlockHeaderBytes || chosen > largest) {
        return std::unexpected(fmt::format("a buffer of {} bytes cannot hold 16 blocks of {} bytes (at least {})",
                                           size, chosen, kCycleBlockHeaderBytes));
    }
    auto* start = static_cast<std::byte*>(mapping);
    put_word(start + kBlockSizeOffset, static_cast<std::uint32_t>(chosen));
    return CycleWriter(start, static_cast<std::uint32_t>(chosen));
}

std::uint64_t CycleWriter::data_capacity() const { return block_size_ - kCycleBlockHeaderBytes; }

std::expected<void, std::string> CycleWriter::write_block(std::uint32_t cycle,
                                                          std::span<const DcuCycleRecord> dcus) {
    if (cycle >= kCyclesPerSecond) return std::unexpected(fmt::format("cycle {} is above 15", cycle));
    if (dcus.size() > kMaxDcusPerCycle) return std::unexpected("more than 256 DCUs in one cycle");
    std::uint64_t total = 0;
    for (const DcuCycleRecord& dcu : dcus) {
        if (dcu.test_points.size() > kMaxTestPoints) return std::unexpected("more than 256 test points");
        total += dcu.data.size() + dcu.second_data.size();
    }
    // Every limit is checked before any byte is written, so a rejected cycle leaves its block
    // unchanged.
    if (total > data_capacity()) {
        return std::unexpected(fmt::format("the cycle's {} bytes of DCU data exceed the block's {}", total,
                                           data_capacity()));
    }
    // Same placement as the reader: header, then cycle times block size.
    std::byte* block = start_ + kBufferHeaderBytes + std::uint64_t(cycle) * block_size_;
    put_word(block + kDcuCountOffset, static_cast<std::uint32_t>(dcus.size()));
    put_word(block + kDeclaredSizeOffset, static_cast<std::uint32_t>(total));
    std::byte* cursor = block + kCycleBlockHeaderBytes;
    for (std::size_t i = 0; i < dcus.size(); ++i) {
        const DcuCycleRecord& dcu = dcus[i];
        std::byte* header = block + kDcuHeadersOffset + kDcuHeaderBytes * i;
        for (std::size_t w = 0; w < kCopiedHeaderWords; ++w) put_word(header + 4 * w, dcu.header[w]);
        put_word(header + 4 * kDataLengthWord, static_cast<std::uint32_t>(dcu.data.size()));
        put_word(header + 4 * kSecondDataLengthWord, static_cast<std::uint32_t>(dcu.second_data.size()));
        put_word(header + 4 * kTestPointCountWord, static_cast<std::uint32_t>(dcu.test_points.size()));
        if (!dcu.test_points.empty()) {
            std::memcpy(header + 4 * kTestPointsWord, dcu.test_points.data(), 4 * dcu.test_points.size());
        }
        if (!dcu.data.empty()) std::memcpy(cursor, dcu.data.data(), dcu.data.size());
        // Payloads are packed back to back in record order, data then test-point data; the reader
        // walks them in that order from the lengths in each header.
        cursor += dcu.data.size();
        if (!dcu.second_data.empty()) std::memcpy(cursor, dcu.second_data.data(), dcu.second_data.size());
        cursor += dcu.second_data.size();
    }
    return {};
}

void CycleWriter::publish(std::uint32_t counter) {
    auto* word = reinterpret_cast<std::uint32_t*>(start_ + kCounterOffset);
    // Release pairs with the acquire in load_cycle_counter.
    std::atomic_ref<std::uint32_t>(*word).store(counter, std::memory_order_release);
}

}  // namespace ifo_stream
