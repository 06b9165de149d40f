#pragma once

// Shared records of the front-end input: sample types, configured channels,
// the loaded channel list and one channel's samples for one GPS second.

#include <array>
#include <complex>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace ifo_stream {

// The order is fixed: the index is written into digests, frames and NDS replies.
enum class DataType : std::uint8_t {
    Int8,
    Int16,
    Int32,
    Int64,
    Float32,
    Float64,
    Complex32,
    UInt8,
    UInt16,
    UInt32,
    UInt64,
};

inline constexpr std::array<DataType, 11> kAllDataTypes{
    DataType::Int8,    DataType::Int16,     DataType::Int32, DataType::Int64,
    DataType::Float32, DataType::Float64,   DataType::Complex32, DataType::UInt8,
    DataType::UInt16,  DataType::UInt32,    DataType::UInt64,
};

// Bytes per sample (a Complex32 sample is two 32-bit floats).
std::size_t data_type_width(DataType type) noexcept;
// "Int8", "Int16", ... as the type is printed everywhere.
std::string_view data_type_name(DataType type) noexcept;
// The `datatype` code of a channel file (8, 1, 2, 3, 4, 5, 6, 9, 10, 7, 11 in enum order).
std::uint32_t data_type_code(DataType type) noexcept;
std::optional<DataType> data_type_from_code(std::uint32_t code) noexcept;

// One configured channel, immutable once loaded.
struct IFOChannel {
    std::string name;
    std::uint8_t dcu_id = 0;
    std::uint8_t ifo_id = 0;
    DataType data_type = DataType::Int8;
    std::int32_t seq_num = 0;
    std::int32_t ch_num = 0;
    std::int32_t data_rate = 0;
    std::uint64_t bytes_per_cycle = 0;
    // Byte offset inside the DCU's data block of one cycle.
    std::uint64_t offset = 0;
    // Set for test points: the DCU the test point belongs to.
    std::optional<std::uint8_t> test_point_dcu;
    std::int32_t acquire = 0;
    float signal_gain = 1.0f;
    float signal_slope = 1.0f;
    float signal_offset = 0.0f;
    std::string units = "none";

    bool is_test_point() const noexcept { return test_point_dcu.has_value(); }
    std::uint8_t owning_dcu() const noexcept { return test_point_dcu.value_or(dcu_id); }

    bool operator==(const IFOChannel&) const = default;
};

inline constexpr std::size_t kDcuCount = 256;
inline constexpr std::size_t kCyclesPerSecond = 16;

// The loaded channel configuration, shared read-only once built.
struct ChannelList {
    std::array<std::optional<std::string>, kDcuCount> model_names{};
    // Sorted by DCU id, then by reading order; seq_num equals the position.
    std::vector<IFOChannel> channels;
    // Checksum of each DCU's regular channel file, 0 without one.
    std::array<std::uint32_t, kDcuCount> dcu_crcs{};
    // POSIX cksum of dcu_crcs as 1024 little-endian bytes (0 for the store's initial list).
    std::uint32_t config_crc = 0;
    // Bytes of data per cycle each DCU's regular channel file describes (its
    // channels' bytes per cycle, duplicates left out of `channels` included).
    std::array<std::uint64_t, kDcuCount> dcu_data_bytes{};

    bool operator==(const ChannelList&) const = default;
};

// Calibration of a channel. Default-constructed it is the neutral one ("counts", 1, 1, 0).
struct SignalConversion {
    std::string units = "counts";
    float gain = 1.0f;
    float slope = 1.0f;
    float offset = 0.0f;

    static SignalConversion from_channel(const IFOChannel& channel);

    bool operator==(const SignalConversion&) const = default;
};

// Typed samples of one channel; the alternative index is the DataType index.
using SampleBuffer = std::variant<std::vector<std::int8_t>,
                                  std::vector<std::int16_t>,
                                  std::vector<std::int32_t>,
                                  std::vector<std::int64_t>,
                                  std::vector<float>,
                                  std::vector<double>,
                                  std::vector<std::complex<float>>,
                                  std::vector<std::uint8_t>,
                                  std::vector<std::uint16_t>,
                                  std::vector<std::uint32_t>,
                                  std::vector<std::uint64_t>>;

SampleBuffer make_zeroed_samples(DataType type, std::size_t count);
DataType sample_type(const SampleBuffer& samples) noexcept;
std::size_t sample_count(const SampleBuffer& samples) noexcept;
// The samples as raw bytes in the machine's byte order.
std::span<const std::byte> sample_bytes(const SampleBuffer& samples) noexcept;
std::span<std::byte> sample_bytes(SampleBuffer& samples) noexcept;

// Status word of a cycle without data, and of a cycle whose DCU changed its configuration.
inline constexpr std::int32_t kStatusNoData = 0xBAD;
inline constexpr std::int32_t kStatusConfigChanged = 0x2000;

// One channel's data for one GPS second.
struct ChannelSamples {
    SampleBuffer samples;
    std::string name;
    SignalConversion conversion;
    // One word per cycle, cycle 0 first.
    std::array<std::int32_t, kCyclesPerSecond> status{};
    // GPS second of the data; 0 for a channel that receives no data.
    std::uint32_t gps = 0;

    DataType data_type() const noexcept { return sample_type(samples); }
    bool operator==(const ChannelSamples&) const = default;
};

// One DCU's summary for one second: the OR of its status words and its missed cycles.
struct DcuStatus {
    std::uint32_t status = 0;
    std::uint32_t missed_cycles = 0;

    bool operator==(const DcuStatus&) const = default;
};

using DcuStatusTable = std::array<DcuStatus, kDcuCount>;

}  // namespace ifo_stream
