#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <string_view>

#include "morvane_client/client_error.hpp"

namespace morvane_client {

// The sample type of a channel of the service; the value is its one-byte code.
enum class StreamDataType : std::uint8_t {
    Int8,
    Int16,
    Int32,
    Int64,
    Float32,
    Float64,
    UInt8,
    UInt16,
    UInt32,
    UInt64,
};

inline constexpr std::size_t kStreamDataTypeCount = 10;

// The service's names, indexed by code: "int8", "int16", ... "uint64".
inline constexpr std::array<std::string_view, kStreamDataTypeCount> kStreamDataTypeNames{
    "int8", "int16", "int32", "int64", "float32", "float64", "uint8", "uint16", "uint32", "uint64"};

// The code of a name, compared byte for byte (no case folding, no trimming);
// any other text is InvalidDataType.
std::expected<StreamDataType, ClientError> data_type_from_name(std::string_view name);

}  // namespace morvane_client
