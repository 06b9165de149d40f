#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <variant>

#include "gwf/structures.hpp"
#include "simple_frames/error.hpp"

namespace simple_frames {

// The detector of a run's frames, as plain records: the daemon's setting of
// the same shape converts to it alternative by alternative.
struct CustomDetectorDescription {
    std::string name;
    std::string prefix;
    double latitude = 0.0;
    double longitude = 0.0;
    float elevation = 0.0f;
    float arm_x_azimuth = 0.0f;
    float arm_y_azimuth = 0.0f;
    float arm_x_altitude = 0.0f;
    float arm_y_altitude = 0.0f;
    float arm_x_midpoint = 0.0f;
    float arm_y_midpoint = 0.0f;
    std::int32_t local_time = 0;
};

namespace detector {
struct PostProcessedData {};  // frames without a detector record
struct Ruk4k {};
struct Vam4k {};
}  // namespace detector

using DetectorDescription = std::variant<detector::PostProcessedData, detector::Ruk4k,
                                         detector::Vam4k, CustomDetectorDescription>;

// One detector record, copied into every frame built with it.
class DetectorInfo {
public:
    explicit DetectorInfo(gwf::Detector record) : record_(std::move(record)) {}
    const gwf::Detector& record() const { return record_; }

private:
    gwf::Detector record_;
};

DetectorInfo new_h1_detector();
DetectorInfo new_l1_detector();

// Fails when a text cannot be stored: a prefix longer than two characters,
// a NUL byte or a text longer than the format allows.
std::expected<DetectorInfo, Error> new_custom_detector(
    const std::string& name, const std::string& prefix, std::int32_t local_time,
    double longitude, double latitude, float elevation, float arm_x_azimuth, float arm_y_azimuth,
    float arm_x_altitude, float arm_y_altitude, float arm_x_midpoint, float arm_y_midpoint);

// No detector for post-processed data.
std::expected<std::optional<DetectorInfo>, Error> new_detector_info(
    const DetectorDescription& description);

}  // namespace simple_frames
