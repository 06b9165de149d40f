#pragma once

// The two channel status listings: fixed 148-byte records with hexadecimal
// fields (format 2) and nine text lines per channel (format 3).

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ifo_stream/structs.hpp"
#include "simple_frames/channel_list_summary.hpp"

namespace vorlex::nds {

inline constexpr std::size_t kFormat2RecordSize = 148;

// The NDS1 type code; types the protocol has no code for are listed as 0.
std::uint16_t nds_type_code(ifo_stream::DataType type) noexcept;

// Lower-case hexadecimal, most significant digit first, two digits a byte.
void append_hex_u32(std::string& out, std::uint32_t value);
void append_hex_u16(std::string& out, std::uint16_t value);

// The fewest decimal digits that read back as the same float, without
// exponent, and without a decimal point for whole numbers.
std::string float_text(float value);

void append_format2_record(std::string& out, const simple_frames::RawChannel& channel);
void append_format3_record(std::string& out, const simple_frames::RawChannel& channel);

// All channels (no name), or the first channel named exactly `name`;
// nothing when the name is not there.
std::optional<std::vector<const simple_frames::RawChannel*>> find_status_channels(
    const std::optional<std::string>& name, const std::vector<simple_frames::RawChannel>& channels);

// What follows a listing's "0000" (or, for one named channel in format 3,
// the whole reply, which has no code); nothing when the name is not found.
struct StatusListing {
    bool with_code = true;
    std::string payload;
};
std::optional<StatusListing> status_listing(int format, const std::optional<std::string>& name,
                                            const std::vector<simple_frames::RawChannel>& channels);

}  // namespace vorlex::nds
