/*
 * Reads and writes Channel Access framing in big-endian byte order. parse_header decodes the
 * 16-byte header, and the 24-byte extended form when the caller allows it. payload_text takes a
 * NUL-terminated name from a payload. Writer appends big-endian fields to a vector that the caller
 * owns. append_message uses Writer::header, then adds the payload and zero padding to build one
 * whole message.
 */
#include "ca_protocol.hpp"

#include <algorithm>
#include <bit>
#include <cassert>

namespace simple_pv::ca {

namespace {

// Indexes are not checked here, so callers must hold the bytes; parse_header checks the size
// first.
std::uint16_t read_u16(std::span<const std::uint8_t> b, std::size_t at) {
    return static_cast<std::uint16_t>(b[at] << 8 | b[at + 1]);
}

std::uint32_t read_u32(std::span<const std::uint8_t> b, std::size_t at) {
    return std::uint32_t{b[at]} << 24 | std::uint32_t{b[at + 1]} << 16 | std::uint32_t{b[at + 2]} << 8 |
           std::uint32_t{b[at + 3]};
}

}  // namespace

std::optional<ParsedHeader> parse_header(std::span<const std::uint8_t> bytes, bool allow_extended) {
    if (bytes.size() < kHeaderSize) return std::nullopt;
    ParsedHeader parsed;
    Header& h = parsed.header;
    h.command = read_u16(bytes, 0);
    h.payload_size = read_u16(bytes, 2);
    h.data_type = read_u16(bytes, 4);
    h.data_count = read_u16(bytes, 6);
    h.parameter1 = read_u32(bytes, 8);
    h.parameter2 = read_u32(bytes, 12);
    parsed.size = kHeaderSize;
    // A payload size of 0xFFFF with a count of 0 marks the extended form, whose real size and
    // count follow in bytes 16 to 23.
    if (allow_extended && h.payload_size == 0xFFFF && h.data_count == 0) {
        // When the extended header is not fully present, the result is nullopt, so the caller
        // waits for more bytes.
        if (bytes.size() < kExtendedHeaderSize) return std::nullopt;
        h.payload_size = read_u32(bytes, 16);
        h.data_count = read_u32(bytes, 20);
        parsed.size = kExtendedHeaderSize;
    }
    return parsed;
}

std::optional<std::string_view> payload_text(std::span<const std::uint8_t> payload) {
    const auto nul = std::find(payload.begin(), payload.end(), std::uint8_t{0});
    // Without a NUL the name is refused instead of being read to the end of the payload.
    if (nul == payload.end()) return std::nullopt;
    return std::string_view(reinterpret_cast<const char*>(payload.data()),
                            static_cast<std::size_t>(nul - payload.begin()));
}

void Writer::u16(std::uint16_t v) {
    out_.push_back(static_cast<std::uint8_t>(v >> 8));
    out_.push_back(static_cast<std::uint8_t>(v));
}

void Writer::u32(std::uint32_t v) {
    u16(static_cast<std::uint16_t>(v >> 16));
    u16(static_cast<std::uint16_t>(v));
}

void Writer::f64(double v) {
    // The IEEE-754 bit pattern is written high word first, which gives big-endian doubles.
    const auto bits = std::bit_cast<std::uint64_t>(v);
    u32(static_cast<std::uint32_t>(bits >> 32));
    u32(static_cast<std::uint32_t>(bits));
}

void Writer::header(std::uint16_t command, std::size_t payload_size, std::uint16_t data_type,
                    std::uint32_t data_count, std::uint32_t parameter1, std::uint32_t parameter2) {
    // A payload size of 0xFFFF is excluded because, with a count of 0, a reader would take it for
    // the extended-header marker.
    assert(payload_size < 0xFFFF && data_count <= 0xFFFF);
    u16(command);
    u16(static_cast<std::uint16_t>(payload_size));
    u16(data_type);
    u16(static_cast<std::uint16_t>(data_count));
    u32(parameter1);
    u32(parameter2);
}

void append_message(std::vector<std::uint8_t>& out, const Header& header,
                    std::span<const std::uint8_t> payload) {
    Writer w(out);
    // For example, a 13-byte payload is padded to 16 with 3 zero bytes.
    const std::size_t padded = padded_size(payload.size());
    w.header(header.command, padded, header.data_type, header.data_count, header.parameter1,
             header.parameter2);
    w.bytes(payload);
    w.zeros(padded - payload.size());
}

}  // namespace simple_pv::ca
