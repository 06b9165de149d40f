#pragma once

// In-memory frame objects of the IGWD frame format, version 8: the subset of
// structures this project writes. Lists that the file links with `next`
// pointers are plain vectors here; the writer assigns instances and pointers.

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "gwf/error.hpp"

namespace gwf {

// FrVect element types, numbered as the file stores them.
enum class VectType : std::uint16_t {
    Int8 = 0,
    Int16 = 1,
    Float64 = 2,
    Float32 = 3,
    Int32 = 4,
    Int64 = 5,
    Complex64 = 6,
    Complex128 = 7,
    UInt16 = 9,
    UInt32 = 10,
    UInt64 = 11,
    UInt8 = 12,
};

// Bytes of one element (a complex value is one element).
std::size_t element_size(VectType type);

struct Dimension {
    std::uint64_t nx = 0;
    double dx = 0.0;
    double start_x = 0.0;
    std::string unit_x;

    friend bool operator==(const Dimension&, const Dimension&) = default;
};

// FrVect: `data` holds the elements uncompressed, little-endian; the writer
// compresses a copy when the file is written.
struct Vect {
    std::string name;
    VectType type = VectType::Int8;
    std::uint64_t n_data = 0;
    std::vector<std::byte> data;
    std::vector<Dimension> dims;
    std::string unit_y;
};

// A zero-filled vector whose element count is the product of the dimension
// lengths. Sizes are checked in 64 bits; an impossible size is an error.
std::expected<Vect, Error> make_vector(std::string name, VectType type,
                                       std::vector<Dimension> dims, std::string unit_y);

struct Detector {
    std::string name;
    std::array<char, 2> prefix{};
    double longitude = 0.0;
    double latitude = 0.0;
    float elevation = 0.0f;
    float arm_x_azimuth = 0.0f;
    float arm_y_azimuth = 0.0f;
    float arm_x_altitude = 0.0f;
    float arm_y_altitude = 0.0f;
    float arm_x_midpoint = 0.0f;
    float arm_y_midpoint = 0.0f;
    std::int32_t local_time = 0;

    friend bool operator==(const Detector&, const Detector&) = default;
};

// The longest text a STRING holds: its 16-bit length counts the NUL.
inline constexpr std::size_t kLongestString = 65534;

// Whether a text can be stored as a frame-format STRING: at most
// kLongestString bytes and no NUL inside.
std::expected<void, Error> check_string(std::string_view text);

// The two prefix bytes of a detector: shorter texts are padded with NULs,
// longer ones are refused rather than cut.
std::expected<std::array<char, 2>, Error> detector_prefix(std::string_view text);

struct History {
    std::string name;
    std::uint32_t time = 0;
    std::string comment;

    friend bool operator==(const History&, const History&) = default;
};

// The fields of an FrAdcData besides its vectors, shared with what the
// reader hands back (frame_reader.hpp).
struct AdcFields {
    std::string name;
    std::string comment;
    std::uint32_t channel_group = 0;
    std::uint32_t channel_number = 0;
    std::uint32_t n_bits = 0;
    float bias = 0.0f;
    float slope = 0.0f;
    std::string units;
    double sample_rate = 0.0;
    double time_offset = 0.0;
    double f_shift = 0.0;
    float phase = 0.0f;
    std::uint16_t data_valid = 0;

    friend bool operator==(const AdcFields&, const AdcFields&) = default;
};

struct AdcData : AdcFields {
    Vect data;
    std::optional<Vect> aux;
};

struct RawData {
    std::string name;
    std::vector<AdcData> adc;
};

struct ProcFields {
    std::string name;
    std::string comment;
    std::uint16_t type = 0;
    std::uint16_t sub_type = 0;
    double time_offset = 0.0;
    double t_range = 0.0;
    double f_shift = 0.0;
    float phase = 0.0f;
    double f_range = 0.0;
    double bandwidth = 0.0;

    friend bool operator==(const ProcFields&, const ProcFields&) = default;
};

struct ProcData : ProcFields {
    Vect data;
};

// The FrameH fields besides its lists.
struct FrameFields {
    std::string name;
    std::int32_t run = 0;
    std::uint32_t frame = 0;
    std::uint32_t data_quality = 0;
    std::uint32_t gtime_s = 0;
    std::uint32_t gtime_n = 0;
    std::uint16_t uleap_s = 0;
    double dt = 0.0;

    friend bool operator==(const FrameFields&, const FrameFields&) = default;
};

struct FrameH : FrameFields {
    std::vector<Detector> detect_proc;
    std::vector<History> history;
    std::optional<RawData> raw_data;
    std::vector<ProcData> proc_data;
};

}  // namespace gwf
