/*
 * Turns the program's detector and status-vector settings into the simple_frames library's types.
 * encoder_description maps the detector variant alternative by alternative. frame_detector passes
 * the result to simple_frames::new_detector_info and turns an empty result into a
 * VorlexInvalidDetector error. frame_status_policy converts the policy enum.
 */
#include "vorlex/raw_frames/frame_encoder_settings.hpp"

#include <type_traits>
#include <variant>

namespace vorlex {

namespace {

simple_frames::DetectorDescription encoder_description(const DetectorDescription& description) {
    return std::visit(
        [](const auto& choice) -> simple_frames::DetectorDescription {
            using Choice = std::decay_t<decltype(choice)>;
            // The three named detectors carry no data and map to the library's own tag types;
            // every other alternative is copied field by field as a custom detector.
            if constexpr (std::is_same_v<Choice, detector::PostProcessedData>) {
                return simple_frames::detector::PostProcessedData{};
            } else if constexpr (std::is_same_v<Choice, detector::Ruk4k>) {
                return simple_frames::detector::Ruk4k{};
            } else if constexpr (std::is_same_v<Choice, detector::Vam4k>) {
                return simple_frames::detector::Vam4k{};
            } else {
                return simple_frames::CustomDetectorDescription{
                    choice.name,           choice.prefix,         choice.latitude,
                    choice.longitude,      choice.elevation,      choice.arm_x_azimuth,
                    choice.arm_y_azimuth,  choice.arm_x_altitude, choice.arm_y_altitude,
                    choice.arm_x_midpoint, choice.arm_y_midpoint, choice.local_time};
            }
        },
        description);
}

}  // namespace

std::expected<std::optional<simple_frames::DetectorInfo>, VorlexError> frame_detector(
    const DetectorDescription& description) {
    auto detector = simple_frames::new_detector_info(encoder_description(description));
    if (!detector) return std::unexpected(VorlexError(VorlexErrorKind::VorlexInvalidDetector));
    return std::move(*detector);
}

simple_frames::StatusVectorPolicy frame_status_policy(StatusVectorPolicy policy) {
    // The cast keeps the numeric value, so both StatusVectorPolicy enums must give each policy the
    // same number.
    return static_cast<simple_frames::StatusVectorPolicy>(policy);
}

}  // namespace vorlex
