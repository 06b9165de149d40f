/*
 * Validates and sizes vector data, strings and detector prefixes. element_size maps each element
 * type to its width in bytes, and make_vector relies on it. make_vector rejects unknown types,
 * missing dimensions and sizes that overflow, then allocates zero-filled storage. It turns
 * allocation exceptions into errors. check_string enforces the text limits that writers rely on.
 */
#include "gwf/structures.hpp"

#include <fmt/format.h>

#include <limits>
#include <new>
#include <stdexcept>

namespace gwf {

std::size_t element_size(VectType type) {
    switch (type) {
    case VectType::Int8:
    case VectType::UInt8:
        return 1;
    case VectType::Int16:
    case VectType::UInt16:
        return 2;
    case VectType::Int32:
    case VectType::UInt32:
    case VectType::Float32:
        return 4;
    case VectType::Int64:
    case VectType::UInt64:
    case VectType::Float64:
    case VectType::Complex64:
        return 8;
    case VectType::Complex128:
        return 16;
    }
    // A number outside the enum, cast to VectType, reaches here; the 0 is what callers test to
    // detect an unknown type.
    return 0;
}

std::expected<Vect, Error> make_vector(std::string name, VectType type,
                                       std::vector<Dimension> dims, std::string unit_y) {
    const std::size_t width = element_size(type);
    if (width == 0) {
        return std::unexpected(Error{ErrorKind::InvalidVector,
                                     fmt::format("unknown element type {}",
                                                 static_cast<unsigned>(type))});
    }
    if (dims.empty()) {
        return std::unexpected(Error{ErrorKind::InvalidVector,
                                     fmt::format("'{}' has no dimension", name)});
    }
    constexpr std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
    std::uint64_t count = 1;
    for (const Dimension& dim : dims) {
        // The element count is the product of every nx. Dividing before multiplying catches
        // overflow: nx values of 1000 and 2^60 fail, because 1000 exceeds max / 2^60. An nx of 0
        // makes the count 0 and the data empty.
        if (dim.nx != 0 && count > max / dim.nx) {
            return std::unexpected(Error{ErrorKind::InvalidVector,
                                         fmt::format("'{}' has too many elements", name)});
        }
        count *= dim.nx;
    }
    // The byte size must also fit size_t after multiplying by the element width.
    if (count > std::numeric_limits<std::size_t>::max() / width) {
        return std::unexpected(Error{ErrorKind::InvalidVector,
                                     fmt::format("'{}' needs more than 2^64 bytes", name)});
    }
    const std::size_t bytes = static_cast<std::size_t>(count) * width;
    // The data is sized after construction, so a failed allocation is still reported with the
    // vector's name.
    Vect vect{std::move(name), type, count, {}, std::move(dims), std::move(unit_y)};
    try {
        // resize value-initialises the bytes, so a new vector holds zeros.
        vect.data.resize(bytes);
    } catch (const std::bad_alloc&) {
        return std::unexpected(Error{ErrorKind::InvalidVector,
                                     fmt::format("cannot allocate {} bytes for '{}'", bytes,
                                                 vect.name)});
    } catch (const std::length_error&) {
        return std::unexpected(Error{ErrorKind::InvalidVector,
                                     fmt::format("cannot allocate {} bytes for '{}'", bytes,
                                                 vect.name)});
    }
    return vect;
}

std::expected<void, Error> check_string(std::string_view text) {
    if (text.size() > kLongestString) {
        return std::unexpected(Error{ErrorKind::InvalidString,
                                     fmt::format("a text of {} bytes is longer than {}",
                                                 text.size(), kLongestString)});
    }
    if (const auto nul = text.find('\0'); nul != std::string_view::npos) {
        return std::unexpected(Error{ErrorKind::InvalidString,
                                     fmt::format("'{}' holds a NUL byte", text.substr(0, nul))});
    }
    return {};
}

std::expected<std::array<char, 2>, Error> detector_prefix(std::string_view text) {
    if (text.size() > 2) {
        return std::unexpected(Error{ErrorKind::InvalidDetectorPrefix, fmt::format("'{}'", text)});
    }
    // Zero-filled first, so "H" gives 'H' followed by a zero byte and an empty text gives two
    // zeros.
    std::array<char, 2> prefix{};
    for (std::size_t i = 0; i < text.size(); ++i) {
        prefix[i] = text[i];
    }
    return prefix;
}

}  // namespace gwf
