#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

namespace vorlex {

// A detector that is not a built-in site; its file form is the TOML table
// `IfoDescription`. Angles in radians, lengths in metres, local time as the
// offset from UTC in seconds. Latitude comes before longitude.
struct CustomDetectorDescription {
    std::string name;
    std::string prefix;
    double latitude = 0.0;
    double longitude = 0.0;
    float elevation = 0.0F;
    float arm_x_azimuth = 0.0F;
    float arm_y_azimuth = 0.0F;
    float arm_x_altitude = 0.0F;
    float arm_y_altitude = 0.0F;
    float arm_x_midpoint = 0.0F;
    float arm_y_midpoint = 0.0F;
    std::int32_t local_time = 0;

    bool operator==(const CustomDetectorDescription&) const = default;
};

namespace detector {
// Post-processed data: frames carry no detector record.
struct PostProcessedData {
    bool operator==(const PostProcessedData&) const = default;
};
// The built-in detector of the first site.
struct Ruk4k {
    bool operator==(const Ruk4k&) const = default;
};
// The built-in detector of the second site.
struct Vam4k {
    bool operator==(const Vam4k&) const = default;
};
}  // namespace detector

// The detector whose record goes into the frames; the fourth alternative is
// `Custom` (the test stand or a description file).
using DetectorDescription = std::variant<detector::PostProcessedData, detector::Ruk4k,
                                         detector::Vam4k, CustomDetectorDescription>;

// Where the frames of one output go. The writers apply the layout and create
// missing directories.
struct FrameDirectory {
    enum class Layout : std::uint8_t {
        Simple,             // in `directory` itself
        GpsBased,           // in `directory`/<gps start / 100000>
        PrefixAndGpsBased,  // in `directory`/<frame_prefix>-<gps start / 100000>
    };
    Layout layout = Layout::Simple;
    // The output's frame type; used by `PrefixAndGpsBased` only.
    std::string frame_prefix;
    std::string directory;

    bool operator==(const FrameDirectory&) const = default;
};

// Which channels get a dataValid status vector in raw frames.
enum class StatusVectorPolicy : std::uint8_t {
    FastChannelsOnly = 0,  // channels faster than 16 Hz
    AllChannels = 1,
};

// Which form of the channel-list digest keys a run-number request.
enum class RunNumberHashVersion : std::uint8_t {
    V0Broken = 0,
    V1 = 1,
};

struct RawFrameConfig {
    DetectorDescription detector;
    std::string frame_type;
    FrameDirectory frame_dir;
    std::uint64_t period_seconds = 0;
    std::uint64_t num_writers = 0;
    StatusVectorPolicy status_vectors = StatusVectorPolicy::FastChannelsOnly;

    bool operator==(const RawFrameConfig&) const = default;
};

// The second-trend or the minute-trend frame output.
struct TrendFrameConfig {
    DetectorDescription detector;
    std::string frame_type;
    FrameDirectory frame_dir;
    std::uint64_t period_minutes = 0;

    bool operator==(const TrendFrameConfig&) const = default;
};

// The raw minute trends: accepted and validated, not written anywhere.
struct MTrendRawConfig {
    DetectorDescription detector;
    std::string frame_dir;
    std::uint64_t period_minutes = 0;

    bool operator==(const MTrendRawConfig&) const = default;
};

struct NDSConfig {
    std::uint16_t port = 0;

    bool operator==(const NDSConfig&) const = default;
};

// The validated run settings, built once at start-up and only read after.
struct ConfigInfo {
    std::string source;
    std::optional<RawFrameConfig> raw_data;
    std::optional<TrendFrameConfig> sec_trend_data;
    std::optional<TrendFrameConfig> min_trend_data;
    std::optional<MTrendRawConfig> min_trend_raw_data;
    DetectorDescription detector;
    std::string epics_prefix;
    std::optional<NDSConfig> nds;
    std::optional<std::string> run_number_server;
    // Always present once validated.
    std::optional<RunNumberHashVersion> run_number_version;
    std::optional<std::string> dump_graph;

    bool operator==(const ConfigInfo&) const = default;
};

}  // namespace vorlex
