#include <isa-l/igzip_lib.h>

#include <limits>

#include <fmt/format.h>

#include "gwf/compression.hpp"

namespace gwf {

namespace {

// zlib-format streams come from ISA-L's igzip: on the noise-like samples
// that make up most of a frame it is 5 to 8 times faster than libdeflate
// level 1 with output of the same size, and on smooth signals its output is
// at most about 2% larger. Level 1, the request frames make, gets igzip level
// 2 (igzip level 1 loses much more on periodic signals at the same speed);
// higher levels get igzip's strongest setting.
struct IgzipSetting {
    int level;
    std::size_t buffer_size;
};

IgzipSetting igzip_setting(int zlib_level) {
    if (zlib_level == 1) {
        return {2, ISAL_DEF_LVL2_DEFAULT};
    }
    return {3, ISAL_DEF_LVL3_DEFAULT};
}

}  // namespace

std::expected<VectorEncoder, Error> VectorEncoder::create(Compression compression) {
    switch (compression.scheme) {
    case CompressionScheme::Raw:
        return VectorEncoder(compression, 0, 0);
    case CompressionScheme::ZeroSuppressOtherwiseGzip:
        if (compression.level >= 1 && compression.level <= 12) {
            const IgzipSetting setting = igzip_setting(compression.level);
            return VectorEncoder(compression, setting.level, setting.buffer_size);
        }
        return std::unexpected(Error{ErrorKind::InvalidCompression,
                                     fmt::format("zlib level {}", compression.level)});
    }
    return std::unexpected(Error{ErrorKind::InvalidCompression,
                                 fmt::format("scheme {}",
                                             static_cast<unsigned>(compression.scheme))});
}

VectorEncoder::VectorEncoder(Compression compression, int igzip_level,
                             std::size_t level_buffer_size)
    : compression_(compression), igzip_level_(igzip_level), level_buffer_(level_buffer_size) {}

EncodedVector VectorEncoder::encode(const Vect& vect) {
    const EncodedVector raw{kCompressRaw, vect.data};
    if (compression_.scheme == CompressionScheme::Raw || vect.data.empty()) {
        return raw;
    }
    switch (vect.type) {
    case VectType::Int16:
    case VectType::UInt16:
        return zero_suppressed(vect, 2, kCompressZeroSuppress2);
    case VectType::Int32:
    case VectType::UInt32:
        return zero_suppressed(vect, 4, kCompressZeroSuppress4);
    case VectType::Int64:
    case VectType::UInt64:
        return zero_suppressed(vect, 8, kCompressZeroSuppress8);
    default:
        return gzipped(vect);
    }
}

EncodedVector VectorEncoder::zero_suppressed(const Vect& vect, std::size_t word_size,
                                             std::uint16_t code) {
    auto out = scratch(zero_suppress_capacity(vect.data.size()));
    const auto size = zero_suppress(vect.data, word_size, zero_suppress_block_size(word_size), out);
    if (!size) {
        return {kCompressRaw, vect.data};
    }
    return {code, out.first(*size)};
}

EncodedVector VectorEncoder::gzipped(const Vect& vect) {
    // One call takes at most 4 GiB - 1; a larger vector stays raw.
    if (vect.data.size() > std::numeric_limits<std::uint32_t>::max()) {
        return {kCompressRaw, vect.data};
    }
    // Room for one byte less than the raw data: the encoder gives up exactly
    // when the result would not be smaller.
    auto out = scratch(vect.data.size() - 1);
    isal_zstream stream;
    isal_deflate_stateless_init(&stream);
    stream.level = static_cast<std::uint32_t>(igzip_level_);
    stream.level_buf = level_buffer_.data();
    stream.level_buf_size = static_cast<std::uint32_t>(level_buffer_.size());
    stream.gzip_flag = IGZIP_ZLIB;
    stream.end_of_stream = 1;
    stream.flush = NO_FLUSH;
    // igzip only reads its input.
    stream.next_in = reinterpret_cast<std::uint8_t*>(const_cast<std::byte*>(vect.data.data()));
    stream.avail_in = static_cast<std::uint32_t>(vect.data.size());
    stream.next_out = reinterpret_cast<std::uint8_t*>(out.data());
    stream.avail_out = static_cast<std::uint32_t>(out.size());
    if (isal_deflate_stateless(&stream) != COMP_OK) {
        return {kCompressRaw, vect.data};
    }
    return {kCompressGzip, out.first(stream.total_out)};
}

std::span<std::byte> VectorEncoder::scratch(std::size_t size) {
    if (scratch_.size() < size) {
        scratch_.resize(size);
    }
    return {scratch_.data(), size};
}

}  // namespace gwf
