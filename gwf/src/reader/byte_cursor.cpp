/*
 * Holds the ByteCursor reads too long to inline: length-prefixed strings and the short-read
 * message.
 */
#include "byte_cursor.hpp"

#include <fmt/format.h>

namespace gwf::reader {

// Example: length 4 with bytes 'a','b',0,0 gives "ab"; 'a',0,'b',0 is rejected because only NULs
// may follow the first NUL. Every error names the offset of the length field, not of the text.
std::expected<std::string, std::string> ByteCursor::get_string() {
    const std::uint64_t at = offset();
    auto length = get<std::uint16_t>();
    if (!length) {
        return std::unexpected(length.error());
    }
    if (*length == 0) {
        return std::unexpected(fmt::format("string at offset {} has length 0, without its NUL", at));
    }
    auto bytes = get_bytes(*length);
    if (!bytes) {
        return std::unexpected(bytes.error());
    }
    const char* text = reinterpret_cast<const char*>(bytes->data());
    const void* nul = std::memchr(text, 0, bytes->size());
    if (nul == nullptr) {
        return std::unexpected(fmt::format("string at offset {} lacks its terminating NUL", at));
    }
    const auto size = static_cast<std::size_t>(static_cast<const char*>(nul) - text);
    for (std::size_t i = size; i < bytes->size(); ++i) {
        if ((*bytes)[i] != std::byte{0}) {
            return std::unexpected(fmt::format("string at offset {} holds a NUL inside its text", at));
        }
    }
    return std::string(text, size);
}

// Uses the current absolute offset, so the message points at the file position where the read fell
// short.
std::string ByteCursor::short_of(std::uint64_t wanted) const {
    return fmt::format("needs {} bytes at offset {}, {} left", wanted, offset(), remaining());
}

}  // namespace gwf::reader
