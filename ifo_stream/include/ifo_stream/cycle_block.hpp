#pragma once

// Reading one cycle out of the shared-memory buffer. Everything in the buffer
// is untrusted: every count, size and offset is checked before it is used.

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace ifo_stream {

// One DCU's part of one cycle, copied out of the buffer.
struct DcuCycleRecord {
    std::vector<std::uint32_t> test_points;
    // DCU header words 0 to 6: id, configuration checksum, status, -, GPS second, -, -.
    std::array<std::uint32_t, 7> header{};
    std::vector<std::byte> data;
    std::vector<std::byte> second_data;

    std::uint32_t dcu_id() const noexcept { return header[0]; }
    std::uint32_t config_crc() const noexcept { return header[1]; }
    std::uint32_t status() const noexcept { return header[2]; }
    std::uint32_t gps() const noexcept { return header[4]; }
};

// A DCU whose data cannot be placed. The data of every DCU after it in the
// cycle lies at a position that depends on this DCU's lengths, so those are
// left out with it.
struct RefusedDcuData {
    std::uint32_t dcu_id = 0;
    // The GPS second its header states: the headers are sound, only the data is not.
    std::uint32_t gps = 0;
    std::size_t dcus_after = 0;
    std::string reason;
};

struct CycleBlock {
    std::uint32_t cycle = 0;
    std::vector<DcuCycleRecord> records;  // in header order, up to a refused DCU
    std::optional<RefusedDcuData> refused;
};

// Why a cycle cannot be read.
enum class CycleFault : std::uint8_t {
    CounterOutOfRange,
    BlockSizeTooSmall,
    BlockOutsideBuffer,
    TooManyDcus,
    DeclaredSizeTooLarge,
    DcuIdOutOfRange,
    TooManyTestPoints,
    BufferShrank,
};
std::string_view cycle_fault_text(CycleFault fault) noexcept;

struct UnreadableCycle {
    std::uint32_t counter;
    CycleFault fault;
};

// The mapped buffer: its 16-byte header at `start` (4-byte aligned) and the data region after it.
struct BufferView {
    const std::byte* start = nullptr;
    std::span<const std::byte> data_region;

    // A view of a whole mapping of `size` bytes (at least the header).
    static BufferView of_mapping(const void* address, std::uint64_t size) noexcept;
};

// The cycle counter, read with acquire ordering: the writer stores it last.
// Nothing when the buffer can no longer be read (it shrank).
std::optional<std::uint32_t> load_cycle_counter(const BufferView& buffer) noexcept;

// Copies cycle `counter` out of the buffer, or says why it is unreadable.
std::expected<CycleBlock, UnreadableCycle> parse_cycle_block(const BufferView& buffer,
                                                             std::uint32_t counter);

// Waits in 2 ms steps for the counter to differ from `last_counter`, then reads
// that cycle. Nothing when `keep_waiting` (asked before every look at the
// counter) says no.
std::optional<std::expected<CycleBlock, UnreadableCycle>> read_cycle_block(
    const BufferView& buffer, std::uint32_t last_counter, const std::function<bool()>& keep_waiting);

}  // namespace ifo_stream
