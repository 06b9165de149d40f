#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <expected>
#include <span>
#include <string>
#include <type_traits>

#include "gwf/frame_reader.hpp"

namespace gwf::reader {

// Numbers of one byte order taken from a bounded run of bytes. Every read
// checks the bytes left first, so a length from the file can never lead
// outside the run; a failure is a short text for the caller's error.
class ByteCursor {
public:
    ByteCursor(std::span<const std::byte> bytes, std::uint64_t file_offset, ByteOrder order)
        : bytes_(bytes), file_offset_(file_offset), order_(order) {}

    std::uint64_t offset() const { return file_offset_ + position_; }
    std::size_t remaining() const { return bytes_.size() - position_; }
    ByteOrder order() const { return order_; }

    template <typename T>
    std::expected<T, std::string> get() {
        static_assert(std::is_arithmetic_v<T>);
        if (remaining() < sizeof(T)) {
            return std::unexpected(short_of(sizeof(T)));
        }
        T value;
        std::memcpy(&value, bytes_.data() + position_, sizeof(T));
        position_ += sizeof(T);
        return swapped(value, order_);
    }

    // A STRING: its length counts the terminating NUL, which must be there;
    // NULs after the text are padding and dropped.
    std::expected<std::string, std::string> get_string();

    std::expected<std::span<const std::byte>, std::string> get_bytes(std::uint64_t count) {
        if (remaining() < count) {
            return std::unexpected(short_of(count));
        }
        auto out = bytes_.subspan(position_, static_cast<std::size_t>(count));
        position_ += static_cast<std::size_t>(count);
        return out;
    }

    template <typename T>
    static T swapped(T value, ByteOrder order) {
        if ((order == ByteOrder::Little) == (std::endian::native == std::endian::little)) {
            return value;
        }
        using Bits = std::conditional_t<sizeof(T) == 1, std::uint8_t,
                     std::conditional_t<sizeof(T) == 2, std::uint16_t,
                     std::conditional_t<sizeof(T) == 4, std::uint32_t, std::uint64_t>>>;
        static_assert(sizeof(Bits) == sizeof(T));
        return std::bit_cast<T>(std::byteswap(std::bit_cast<Bits>(value)));
    }

private:
    std::string short_of(std::uint64_t wanted) const;

    std::span<const std::byte> bytes_;
    std::uint64_t file_offset_;
    ByteOrder order_;
    std::size_t position_ = 0;
};

}  // namespace gwf::reader
