#pragma once

// Pieces shared by the raw and trend frame builders.

#include <cstdint>
#include <exception>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "gwf/structures.hpp"
#include "ifo_stream/structs.hpp"
#include "simple_frames/detector.hpp"
#include "simple_frames/error.hpp"

namespace simple_frames {

// The frame header every frame starts from: name "KOVA", frame number 1,
// the run number and length, an empty raw-data record and, with a
// detector, a copy of its record. Time and leap seconds are set when the
// frame is written.
std::unique_ptr<gwf::FrameH> make_frame_header(std::int32_t run, std::int32_t duration,
                                               const std::optional<DetectorInfo>& detector);

// The frame vector type of a channel's samples.
std::optional<gwf::VectType> vect_type_of(ifo_stream::DataType type);

// A zero-filled one-dimensional vector; an impossible size is an error.
std::expected<gwf::Vect, Error> make_series(std::string name, gwf::VectType type,
                                            std::uint64_t nx, double dx, std::string unit_x,
                                            std::string unit_y);

std::span<std::byte> bytes_of(gwf::Vect& vect);
std::span<std::uint16_t> words_of(gwf::Vect& vect);

// Runs a builder, turning any exception it lets escape (an allocation
// failure) into the bridge's error text.
template <typename Build>
auto catching_frame_errors(Build build) -> decltype(build()) {
    try {
        return build();
    } catch (const std::exception& e) {
        return std::unexpected(Error{ErrorKind::FrameLibrary, e.what()});
    }
}

}  // namespace simple_frames
