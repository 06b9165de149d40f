#pragma once

// The writing side of the buffer layout, as the front ends fill it: the front-end
// simulator and the tests write cycles with it.

#include <cstdint>
#include <expected>
#include <span>
#include <string>

#include "ifo_stream/cycle_block.hpp"

namespace ifo_stream {

class CycleWriter {
public:
    // Lays the buffer out: 16 blocks of the largest size that fits `size` bytes
    // (`block_size` when given), written into the header.
    static std::expected<CycleWriter, std::string> attach(void* mapping, std::uint64_t size,
                                                          std::uint32_t block_size = 0);

    std::uint32_t block_size() const { return block_size_; }
    // The most DCU data (both kinds, all DCUs) one cycle can hold.
    std::uint64_t data_capacity() const;

    // Writes the block of `cycle` (0 to 15) without publishing it.
    std::expected<void, std::string> write_block(std::uint32_t cycle, std::span<const DcuCycleRecord> dcus);
    // Makes `counter` the cycle counter, stored with release ordering after the block.
    void publish(std::uint32_t counter);

private:
    CycleWriter(std::byte* start, std::uint32_t block_size) : start_(start), block_size_(block_size) {}

    std::byte* start_;
    std::uint32_t block_size_;
};

}  // namespace ifo_stream
