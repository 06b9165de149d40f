/*
 * Builds the reply to a channel status request in one of two layouts. Format 2 is a count as 8 hex
 * digits followed by fixed-width records of zero-padded text and hex fields, with gain, slope and
 * offset as the hex of their float bits. Any other format gets newline-separated text records,
 * with a count line only when every channel is listed. A name that matches no channel yields no
 * listing.
 */
#include "vorlex/nds/status_listing.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>

#include <fmt/format.h>

namespace vorlex::nds {

namespace {

using ifo_stream::DataType;
using simple_frames::RawChannel;

constexpr std::size_t kFormat2NameField = 60;
constexpr std::size_t kFormat2UnitsField = 40;

// The text cut to one byte less than its field, then zero bytes up to it.
void append_padded(std::string& out, const std::string& text, std::size_t field) {
    // Keeps at most field − 1 bytes so that at least one zero byte follows: a 70-byte name in the
    // 60-byte field keeps 59 bytes and one zero.
    const std::size_t kept = std::min(text.size(), field - 1);
    out.append(text, 0, kept);
    out.append(field - kept, '\0');
}

// Writes the float's bit pattern, not its value: 1.0f gives "3f800000".
void append_hex_float(std::string& out, float value) { append_hex_u32(out, std::bit_cast<std::uint32_t>(value)); }

}  // namespace

// Types without a code here (Int8, UInt8, UInt16, UInt64) get 0.
std::uint16_t nds_type_code(DataType type) noexcept {
    switch (type) {
        case DataType::Int16: return 1;
        case DataType::Int32: return 2;
        case DataType::Int64: return 3;
        case DataType::Float32: return 4;
        case DataType::Float64: return 5;
        case DataType::Complex32: return 6;
        case DataType::UInt32: return 7;
        case DataType::Int8:
        case DataType::UInt8:
        case DataType::UInt16:
        case DataType::UInt64: return 0;
    }
    return 0;
}

void append_hex_u32(std::string& out, std::uint32_t value) { fmt::format_to(std::back_inserter(out), "{:08x}", value); }

void append_hex_u16(std::string& out, std::uint16_t value) { fmt::format_to(std::back_inserter(out), "{:04x}", value); }

std::string float_text(float value) {
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
    // The shortest digits that read back, then placed by their exponent:
    // fixed notation with zeros where the digits end.
    std::array<char, 32> text{};
    // Without a precision this gives the shortest digits that read back as the same float.
    auto [end, error] = std::to_chars(text.data(), text.data() + text.size(), value, std::chars_format::scientific);
    if (error != std::errc{}) return fmt::format("{}", value);
    std::string_view scientific(text.data(), static_cast<std::size_t>(end - text.data()));
    std::string result;
    if (scientific.starts_with('-')) {
        result += '-';
        scientific.remove_prefix(1);
    }
    const std::size_t e_at = scientific.find('e');
    std::string digits;
    for (char c : scientific.substr(0, e_at)) {
        if (c != '.') digits += c;
    }
    int exponent = 0;
    std::string_view exponent_text = scientific.substr(e_at + 1);
    if (exponent_text.starts_with('+')) exponent_text.remove_prefix(1);
    std::from_chars(exponent_text.data(), exponent_text.data() + exponent_text.size(), exponent);
    // Examples: 0.0015 is "1.5e-03", so digits "15" and integer_digits −2 give "0.00" + "15"; 1500
    // is "1.5e+03", so integer_digits 4 gives "15" + "00"; 12.5 is "1.25e+01", giving "12.5".
    const int integer_digits = exponent + 1;
    if (integer_digits <= 0) {
        result += "0." + std::string(static_cast<std::size_t>(-integer_digits), '0') + digits;
    } else if (static_cast<std::size_t>(integer_digits) >= digits.size()) {
        result += digits + std::string(static_cast<std::size_t>(integer_digits) - digits.size(), '0');
    } else {
        result += digits.substr(0, static_cast<std::size_t>(integer_digits)) + "." +
                  digits.substr(static_cast<std::size_t>(integer_digits));
    }
    return result;
}

void append_format2_record(std::string& out, const RawChannel& channel) {
    append_padded(out, channel.name, kFormat2NameField);
    // After the name come the rate as 8 hex digits and two zero fields of 8 and 4 digits, then the
    // 4-digit type code.
    append_hex_u32(out, static_cast<std::uint32_t>(channel.data_rate));
    out += "00000000";
    out += "0000";
    append_hex_u16(out, nds_type_code(channel.data_type));
    append_hex_float(out, channel.gain);
    append_hex_float(out, channel.slope);
    append_hex_float(out, channel.offset);
    append_padded(out, channel.units, kFormat2UnitsField);
}

void append_format3_record(std::string& out, const RawChannel& channel) {
    // One field per line: name, rate, type code, two zeros, units, then gain, slope and offset as
    // decimal text.
    fmt::format_to(std::back_inserter(out), "{}\n{}\n{}\n0\n0\n{}\n{}\n{}\n{}\n", channel.name,
                   channel.data_rate, nds_type_code(channel.data_type), channel.units,
                   float_text(channel.gain), float_text(channel.slope), float_text(channel.offset));
}

std::optional<std::vector<const RawChannel*>> find_status_channels(const std::optional<std::string>& name,
                                                                   const std::vector<RawChannel>& channels) {
    std::vector<const RawChannel*> found;
    if (!name) {
        found.reserve(channels.size());
        for (const auto& channel : channels) found.push_back(&channel);
        return found;
    }
    // Only the first channel with that name is returned.
    auto match = std::find_if(channels.begin(), channels.end(),
                              [&](const RawChannel& channel) { return channel.name == *name; });
    if (match == channels.end()) return std::nullopt;
    found.push_back(&*match);
    return found;
}

std::optional<StatusListing> status_listing(int format, const std::optional<std::string>& name,
                                            const std::vector<RawChannel>& channels) {
    auto listed = find_status_channels(name, channels);
    if (!listed) return std::nullopt;
    StatusListing listing;
    // Format 2 writes the record count whether or not a name was given.
    if (format == 2) {
        listing.payload.reserve(8 + listed->size() * kFormat2RecordSize);
        append_hex_u32(listing.payload, static_cast<std::uint32_t>(listed->size()));
        for (const auto* channel : *listed) append_format2_record(listing.payload, *channel);
        return listing;
    }
    // A single named channel is sent with no count line and with with_code cleared.
    if (name) {
        listing.with_code = false;
    } else {
        fmt::format_to(std::back_inserter(listing.payload), "{}\n", listed->size());
    }
    for (const auto* channel : *listed) append_format3_record(listing.payload, *channel);
    return listing;
}

}  // namespace vorlex::nds
