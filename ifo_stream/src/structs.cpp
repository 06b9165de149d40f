/*
 * Type facts come from one table indexed by the DataType value, and samples live in a variant
 * whose alternative index is that same value.
 */
#include "ifo_stream/structs.hpp"

#include <utility>

namespace ifo_stream {
namespace {

struct DataTypeInfo {
    std::string_view name;
    std::size_t width;
    std::uint32_t code;
};

// Indexed by DataType's numeric value. The enum, this table and SampleBuffer's alternatives must
// keep one order, because sample_type casts the variant index straight back to a DataType. The
// code column is separate from that order.
constexpr std::array<DataTypeInfo, 11> kInfo{{
    {"Int8", 1, 8},
    {"Int16", 2, 1},
    {"Int32", 4, 2},
    {"Int64", 8, 3},
    {"Float32", 4, 4},
    {"Float64", 8, 5},
    {"Complex32", 8, 6},
    {"UInt8", 1, 9},
    {"UInt16", 2, 10},
    {"UInt32", 4, 7},
    {"UInt64", 8, 11},
}};

const DataTypeInfo& info(DataType type) noexcept {
    return kInfo[static_cast<std::size_t>(type)];
}

// The fold expression emplaces, with count elements, only the alternative whose index equals
// index. An index with no alternative leaves the default-constructed variant.
template <std::size_t... I>
SampleBuffer zeroed(std::size_t index, std::size_t count, std::index_sequence<I...>) {
    SampleBuffer result;
    ((index == I ? (void)result.emplace<I>(count) : void()), ...);
    return result;
}

}  // namespace

std::size_t data_type_width(DataType type) noexcept { return info(type).width; }
std::string_view data_type_name(DataType type) noexcept { return info(type).name; }
std::uint32_t data_type_code(DataType type) noexcept { return info(type).code; }

// A linear search over the table; a code no type has gives nothing.
std::optional<DataType> data_type_from_code(std::uint32_t code) noexcept {
    for (DataType type : kAllDataTypes) {
        if (info(type).code == code) return type;
    }
    return std::nullopt;
}

SignalConversion SignalConversion::from_channel(const IFOChannel& channel) {
    return {channel.units, channel.signal_gain, channel.signal_slope, channel.signal_offset};
}

SampleBuffer make_zeroed_samples(DataType type, std::size_t count) {
    return zeroed(static_cast<std::size_t>(type), count,
                  std::make_index_sequence<std::variant_size_v<SampleBuffer>>{});
}

DataType sample_type(const SampleBuffer& samples) noexcept {
    return static_cast<DataType>(samples.index());
}

std::size_t sample_count(const SampleBuffer& samples) noexcept {
    return std::visit([](const auto& values) { return values.size(); }, samples);
}

// The view covers every element's bytes: count times the type's width.
std::span<const std::byte> sample_bytes(const SampleBuffer& samples) noexcept {
    return std::visit([](const auto& values) { return std::as_bytes(std::span(values)); },
                      samples);
}

std::span<std::byte> sample_bytes(SampleBuffer& samples) noexcept {
    return std::visit([](auto& values) { return std::as_writable_bytes(std::span(values)); },
                      samples);
}

}  // namespace ifo_stream
