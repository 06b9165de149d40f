/*
 * Builds the detector records that frames carry: two fixed records, a custom record whose texts
 * the frame library checks before it is built, and a dispatcher. The dispatcher maps each
 * alternative of the description variant to one of these makers or to no detector at all. Each
 * maker initialises the frame library before building a record.
 */
#include "simple_frames/detector.hpp"

#include <array>

#include "simple_frames/library.hpp"

namespace simple_frames {

namespace {

// Takes longitude before latitude. The seven floats go in order to elevation, x and y azimuth, x
// and y altitude, and x and y midpoint. Local time is always 0 for these records.
gwf::Detector built_in(std::string name, std::array<char, 2> prefix, double longitude,
                       double latitude, std::array<float, 7> values) {
    gwf::Detector d;
    d.name = std::move(name);
    d.prefix = prefix;
    d.longitude = longitude;
    d.latitude = latitude;
    d.elevation = values[0];
    d.arm_x_azimuth = values[1];
    d.arm_y_azimuth = values[2];
    d.arm_x_altitude = values[3];
    d.arm_y_altitude = values[4];
    d.arm_x_midpoint = values[5];
    d.arm_y_midpoint = values[6];
    d.local_time = 0;
    return d;
}

}  // namespace

// Cannot fail: the name, prefix and values are fixed, so no library check runs.
DetectorInfo new_h1_detector() {
    initialize_frame_library();
    return DetectorInfo(built_in("RUK_4k", {'H', '1'}, -2.0840768814086914, 0.810795247554779,
                                 {142.554f, 5.654877f, 4.0840807f, -0.0006195f, 1.25e-05f,
                                  1997.542f, 1997.522f}));
}

DetectorInfo new_l1_detector() {
    initialize_frame_library();
    return DetectorInfo(built_in("VAM_4k", {'L', '1'}, -1.584309, 0.533423,
                                 {-6.574f, 4.403178f, 2.83238f, -0.0003121f, -0.0006107f,
                                  1997.575f, 1997.575f}));
}

std::expected<DetectorInfo, Error> new_custom_detector(
    const std::string& name, const std::string& prefix, std::int32_t local_time,
    double longitude, double latitude, float elevation, float arm_x_azimuth, float arm_y_azimuth,
    float arm_x_altitude, float arm_y_altitude, float arm_x_midpoint, float arm_y_midpoint) {
    initialize_frame_library();
    // The prefix is checked before the name, so a bad prefix is reported even when the name is bad
    // too. Either failure returns the library's message as a FrameLibrary error, and no record is
    // built.
    auto prefix_bytes = gwf::detector_prefix(prefix);
    if (!prefix_bytes) {
        return std::unexpected(Error{ErrorKind::FrameLibrary, prefix_bytes.error().message()});
    }
    if (auto valid = gwf::check_string(name); !valid) {
        return std::unexpected(Error{ErrorKind::FrameLibrary, valid.error().message()});
    }
    gwf::Detector d;
    d.name = name;
    d.prefix = *prefix_bytes;
    d.longitude = longitude;
    d.latitude = latitude;
    d.elevation = elevation;
    d.arm_x_azimuth = arm_x_azimuth;
    d.arm_y_azimuth = arm_y_azimuth;
    d.arm_x_altitude = arm_x_altitude;
    d.arm_y_altitude = arm_y_altitude;
    d.arm_x_midpoint = arm_x_midpoint;
    d.arm_y_midpoint = arm_y_midpoint;
    d.local_time = local_time;
    return DetectorInfo(std::move(d));
}

std::expected<std::optional<DetectorInfo>, Error> new_detector_info(
    const DetectorDescription& description) {
    using Result = std::expected<std::optional<DetectorInfo>, Error>;
    struct Visitor {
        // Post-processed data succeeds with an empty optional, which new_raw_frame turns into
        // processed-data channels instead of ADC ones.
        Result operator()(const detector::PostProcessedData&) const { return std::nullopt; }
        Result operator()(const detector::Ruk4k&) const { return new_h1_detector(); }
        Result operator()(const detector::Vam4k&) const { return new_l1_detector(); }
        // Passes the description's fields by name, because the maker's parameter order differs
        // from the struct's: local time comes third and longitude before latitude.
        Result operator()(const CustomDetectorDescription& c) const {
            auto made = new_custom_detector(c.name, c.prefix, c.local_time, c.longitude,
                                            c.latitude, c.elevation, c.arm_x_azimuth,
                                            c.arm_y_azimuth, c.arm_x_altitude, c.arm_y_altitude,
                                            c.arm_x_midpoint, c.arm_y_midpoint);
            // The maker's error is forwarded unchanged. A success is moved into the optional.
            if (!made) {
                return std::unexpected(made.error());
            }
            return std::move(*made);
        }
    };
    return std::visit(Visitor{}, description);
}

}  // namespace simple_frames
