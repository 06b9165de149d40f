#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <vector>

#include "gwf/error.hpp"
#include "gwf/structures.hpp"

namespace gwf {

// A compression request, numbered as the frame format numbers requests.
enum class CompressionScheme : std::uint16_t {
    Raw = 0,
    // Differentiation and zero suppression for 2-, 4- and 8-byte integers,
    // zlib ("gzip") for every other type.
    ZeroSuppressOtherwiseGzip = 6,
};

struct Compression {
    CompressionScheme scheme = CompressionScheme::Raw;
    int level = 1;  // zlib-style level, 1 to 12
};

// Stored compression codes of a little-endian writer.
inline constexpr std::uint16_t kCompressRaw = 256;
inline constexpr std::uint16_t kCompressGzip = 257;
inline constexpr std::uint16_t kCompressZeroSuppress2 = 261;
inline constexpr std::uint16_t kCompressZeroSuppress4 = 264;
inline constexpr std::uint16_t kCompressZeroSuppress8 = 266;

// Differentiates `raw` (words of `word_size` bytes: 2, 4 or 8) and
// zero-suppresses the differences in blocks of `block_size` into `out`.
// Returns the encoded size, or nothing when a difference cannot be encoded
// (the most negative word) or the result would not be smaller than `raw`.
// `out` must hold zero_suppress_capacity(raw.size()) bytes.
std::optional<std::size_t> zero_suppress(std::span<const std::byte> raw, std::size_t word_size,
                                         std::size_t block_size, std::span<std::byte> out);
std::size_t zero_suppress_capacity(std::size_t raw_size);
// The block size this writer uses for a word size.
std::size_t zero_suppress_block_size(std::size_t word_size);

struct EncodedVector {
    std::uint16_t compress = kCompressRaw;
    std::span<const std::byte> bytes;
};

// Compresses vectors for one writer, reusing its buffers. The bytes of a
// result stay valid until the next `encode`. A vector is kept raw when
// compression would not make it smaller.
class VectorEncoder {
public:
    static std::expected<VectorEncoder, Error> create(Compression compression);

    EncodedVector encode(const Vect& vect);

private:
    VectorEncoder(Compression compression, int igzip_level, std::size_t level_buffer_size);
    EncodedVector zero_suppressed(const Vect& vect, std::size_t word_size, std::uint16_t code);
    EncodedVector gzipped(const Vect& vect);
    std::span<std::byte> scratch(std::size_t size);

    Compression compression_;
    int igzip_level_ = 0;
    std::vector<std::uint8_t> level_buffer_;  // the igzip level's working memory
    std::vector<std::byte> scratch_;
};

}  // namespace gwf
