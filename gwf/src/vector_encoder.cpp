#include <libdeflate.h>

#include <fmt/format.h>

#include "gwf/compression.hpp"

namespace gwf {

void VectorEncoder::CompressorDeleter::operator()(libdeflate_compressor* compressor) const {
    libdeflate_free_compressor(compressor);
}

std::expected<VectorEncoder, Error> VectorEncoder::create(Compression compression) {
    switch (compression.scheme) {
    case CompressionScheme::Raw:
        return VectorEncoder(compression, nullptr);
    case CompressionScheme::ZeroSuppressOtherwiseGzip:
        if (compression.level >= 1 && compression.level <= 12) {
            if (auto* compressor = libdeflate_alloc_compressor(compression.level)) {
                return VectorEncoder(compression, compressor);
            }
            return std::unexpected(Error{ErrorKind::InvalidCompression,
                                         "cannot allocate a zlib compressor"});
        }
        return std::unexpected(Error{ErrorKind::InvalidCompression,
                                     fmt::format("zlib level {}", compression.level)});
    }
    return std::unexpected(Error{ErrorKind::InvalidCompression,
                                 fmt::format("scheme {}",
                                             static_cast<unsigned>(compression.scheme))});
}

VectorEncoder::VectorEncoder(Compression compression, libdeflate_compressor* compressor)
    : compression_(compression), compressor_(compressor) {}

VectorEncoder::VectorEncoder(VectorEncoder&&) noexcept = default;
VectorEncoder& VectorEncoder::operator=(VectorEncoder&&) noexcept = default;
VectorEncoder::~VectorEncoder() = default;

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
    // Room for one byte less than the raw data: libdeflate gives up (returns
    // 0) exactly when the result would not be smaller.
    auto out = scratch(vect.data.size() - 1);
    const std::size_t size = libdeflate_zlib_compress(compressor_.get(), vect.data.data(),
                                                      vect.data.size(), out.data(), out.size());
    if (size == 0) {
        return {kCompressRaw, vect.data};
    }
    return {kCompressGzip, out.first(size)};
}

std::span<std::byte> VectorEncoder::scratch(std::size_t size) {
    if (scratch_.size() < size) {
        scratch_.resize(size);
    }
    return {scratch_.data(), size};
}

}  // namespace gwf
