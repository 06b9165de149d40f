/*
 * Turns the bytes of one IPC message header into a verified Message flatbuffer. strip_prefix
 * removes the optional continuation marker and length, then verify copies the flatbuffer into
 * 8-byte aligned storage and runs the flatbuffers verifier over that copy. Only after verification
 * succeeds is the pointer that message() returns set.
 */
#include "message_header.hpp"

#include <algorithm>
#include <cstring>

#include <fmt/format.h>

namespace arrow_flight {

namespace {

constexpr std::uint32_t kContinuationMarker = 0xFFFFFFFF;

// Reads four bytes with memcpy, so no alignment is needed; the caller ensures four bytes exist at
// at.
std::uint32_t read_u32(std::string_view bytes, std::size_t at) {
    std::uint32_t value;
    std::memcpy(&value, bytes.data() + at, sizeof value);
    return value;
}

// The flatbuffer inside an encapsulated message, or the bytes unchanged.
std::expected<std::string_view, IpcError> strip_prefix(std::string_view bytes) {
    // Bytes shorter than four, or not starting with the marker, are taken as the bare flatbuffer.
    if (bytes.size() < 4 || read_u32(bytes, 0) != kContinuationMarker) return bytes;
    if (bytes.size() < 8) return std::unexpected(IpcError{"message prefix is cut short"});
    const std::uint32_t length = read_u32(bytes, 4);
    if (length > bytes.size() - 8) {
        return std::unexpected(IpcError{fmt::format("message prefix announces {} bytes, {} present", length,
                                                    bytes.size() - 8)});
    }
    // Bytes after the announced length, such as padding, are left out of the flatbuffer.
    return bytes.substr(8, length);
}

}  // namespace

std::expected<MessageHeader, IpcError> MessageHeader::verify(std::string_view bytes) {
    auto flatbuffer = strip_prefix(bytes);
    if (!flatbuffer) return std::unexpected(flatbuffer.error());
    if (flatbuffer->empty()) return std::unexpected(IpcError{"empty message header"});
    if (flatbuffer->size() >= FLATBUFFERS_MAX_BUFFER_SIZE) {
        return std::unexpected(IpcError{"message header too large"});
    }
    MessageHeader header;
    // Rounds up to whole words: a 13-byte flatbuffer gets two words, 16 bytes, and the last three
    // stay zero.
    header.storage_.resize((flatbuffer->size() + 7) / 8);
    std::memcpy(header.storage_.data(), flatbuffer->data(), flatbuffer->size());
    const auto* data = reinterpret_cast<const std::uint8_t*>(header.storage_.data());
    // Every table takes at least four bytes, so this bound never refuses a real header.
    const auto max_tables = std::max<flatbuffers::uoffset_t>(1'000'000, flatbuffer->size() / 4);
    flatbuffers::Verifier verifier(data, flatbuffer->size(), 64, max_tables);
    if (!fb::VerifyMessageBuffer(verifier)) {
        return std::unexpected(IpcError{"message header fails flatbuffer verification"});
    }
    // message_ points into storage_'s heap block, which a move of the header keeps; a copy of
    // MessageHeader would still point into the original's storage.
    header.message_ = fb::GetMessage(data);
    return header;
}

}  // namespace arrow_flight
