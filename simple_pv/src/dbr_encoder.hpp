#pragma once
// Encodes a variable's latest sample in the DBR layout a client asked for.

#include <cstdint>
#include <expected>
#include <vector>

#include "ca_protocol.hpp"
#include "variable.hpp"

namespace simple_pv {

// Digits after the decimal point that floating-point variables announce and
// use when they are read as text.
inline constexpr std::int16_t kDoublePrecision = 3;

// The unpadded DBR payload of one element of `dbr_type`, or the status that
// refuses the request: a numeric form of a text variable, or a base other
// than STRING, LONG and DOUBLE, is ca::kBadType.
std::expected<std::vector<std::uint8_t>, ca::Status> encode_dbr(std::uint16_t dbr_type,
                                                                 const Variable& variable);

// The native DBR type of a variable, announced when its channel is created.
std::uint16_t native_dbr_type(NativeType type);

}  // namespace simple_pv
