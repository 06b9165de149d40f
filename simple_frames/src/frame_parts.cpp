/*
 * Builds the shared parts of a frame: a header, the mapping from stream sample types to vector
 * types, zero-filled one-dimensional vectors, and byte or 16-bit views over a vector's storage.
 * The raw and trend builders call these in order: a header first, then one series per channel,
 * then views over the vectors once they are stored in the header.
 */
#include "frame_parts.hpp"

namespace simple_frames {

std::unique_ptr<gwf::FrameH> make_frame_header(std::int32_t run, std::int32_t duration,
                                               const std::optional<DetectorInfo>& detector) {
    auto header = std::make_unique<gwf::FrameH>();
    header->name = "KOVA";
    header->run = run;
    header->frame = 1;
    header->dt = static_cast<double>(duration);
    // The raw-data record is made empty here so builders can append ADC entries through raw_data->
    // without checking for it.
    header->raw_data.emplace();
    if (detector) {
        header->detect_proc.push_back(detector->record());
    }
    return header;
}

std::optional<gwf::VectType> vect_type_of(ifo_stream::DataType type) {
    using ifo_stream::DataType;
    switch (type) {
    case DataType::Int8: return gwf::VectType::Int8;
    case DataType::Int16: return gwf::VectType::Int16;
    case DataType::Int32: return gwf::VectType::Int32;
    case DataType::Int64: return gwf::VectType::Int64;
    case DataType::Float32: return gwf::VectType::Float32;
    case DataType::Float64: return gwf::VectType::Float64;
    case DataType::Complex32: return gwf::VectType::Complex64;
    case DataType::UInt8: return gwf::VectType::UInt8;
    case DataType::UInt16: return gwf::VectType::UInt16;
    case DataType::UInt32: return gwf::VectType::UInt32;
    case DataType::UInt64: return gwf::VectType::UInt64;
    }
    // A value outside the listed enumerators gives no type; both frame builders turn that into an
    // UnknownDataType error.
    return std::nullopt;
}

std::expected<gwf::Vect, Error> make_series(std::string name, gwf::VectType type,
                                            std::uint64_t nx, double dx, std::string unit_x,
                                            std::string unit_y) {
    auto vect = gwf::make_vector(std::move(name), type, {{nx, dx, 0.0, std::move(unit_x)}},
                                 std::move(unit_y));
    if (!vect) {
        return std::unexpected(Error{ErrorKind::FrameLibrary, vect.error().message()});
    }
    return std::move(*vect);
}

std::span<std::byte> bytes_of(gwf::Vect& vect) {
    return vect.data;
}

std::span<std::uint16_t> words_of(gwf::Vect& vect) {
    // The span holds size / 2 whole 16-bit words, so a 5-byte vector gives 2 words and its last
    // byte is left out.
    return {reinterpret_cast<std::uint16_t*>(vect.data.data()), vect.data.size() / 2};
}

}  // namespace simple_frames
