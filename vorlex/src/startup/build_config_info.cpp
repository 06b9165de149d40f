/*
 * Turns a parsed command-line Config into the ConfigInfo the rest of the program uses.
 * build_config_info first picks one detector description through choose_detector. It then rejects
 * a zero raw writer count and a configuration with no output selected. Only after those checks
 * does it fill an optional config for each enabled output, all sharing the chosen detector and
 * directory style. Failures are VorlexConfigurationError values carrying a message for the user; a
 * pointless flag combination only prints a warning.
 */
#include "vorlex/startup/build_config_info.hpp"

#include "vorlex/core/output.hpp"
#include "vorlex/startup/ifo_description.hpp"

namespace vorlex {

namespace {

VorlexError configuration_error(std::string text) {
    return VorlexError(VorlexErrorKind::VorlexConfigurationError, std::move(text));
}

// Detector switches are tested in a fixed order, so if several were set the first match would win,
// ruk before vam and so on; the command-line parser makes them exclude each other. A failed TOML
// load has its error text wrapped as a configuration error. With none set, the result is the error
// listing the choices.
std::expected<DetectorDescription, VorlexError> choose_detector(const Config& config) {
    if (config.ruk) return detector::Ruk4k{};
    if (config.vam) return detector::Vam4k{};
    if (config.test_x2) return test_stand_description();
    if (config.post_processed) return detector::PostProcessedData{};
    if (config.ifo_description_file) {
        auto loaded = load_ifo_description(*config.ifo_description_file);
        if (!loaded) return std::unexpected(configuration_error(loaded.error()));
        return *loaded;
    }
    return std::unexpected(configuration_error(
        "please select a detector: --ruk, --vam, --test-x2, --post-processed, or "
        "--ifo-description-file"));
}

FrameDirectory frame_directory(DirectoryStyle style, const std::string& directory,
                               const std::string& frame_type) {
    switch (style) {
        // Only the prefix-and-GPS layout carries the frame type as its prefix; the other layouts
        // get an empty prefix.
        case DirectoryStyle::Simple: return {FrameDirectory::Layout::Simple, "", directory};
        case DirectoryStyle::ByGps: return {FrameDirectory::Layout::GpsBased, "", directory};
        case DirectoryStyle::ByPrefixAndGps:
            return {FrameDirectory::Layout::PrefixAndGpsBased, frame_type, directory};
    }
    // Reached only for a value outside the three enumerators; it falls back to the simple layout.
    return {FrameDirectory::Layout::Simple, "", directory};
}

// Second and minute trend outputs differ only in their own type, directory and period, so both are
// built here from the shared detector and directory style.
TrendFrameConfig trend_frame_config(const DetectorDescription& detector, DirectoryStyle style,
                                    const std::string& frame_type, const std::string& directory,
                                    std::uint64_t period_minutes) {
    return TrendFrameConfig{
        .detector = detector,
        .frame_type = frame_type,
        .frame_dir = frame_directory(style, directory, frame_type),
        .period_minutes = period_minutes,
    };
}

// Empty text counts as not given, so an empty run number server or graph path becomes nullopt.
std::optional<std::string> unless_empty(const std::string& text) {
    if (text.empty()) return std::nullopt;
    return text;
}

}  // namespace

CustomDetectorDescription test_stand_description() {
    // Fixed description used when --test-x2 is chosen.
    return CustomDetectorDescription{
        .name = "TST_4K",
        .prefix = "X2",
        // Values of 32-bit precision, kept in the 64-bit fields.
        .latitude = static_cast<double>(0.533423F),
        .longitude = static_cast<double>(-1.584309F),
        .elevation = -6.574F,
        .arm_x_azimuth = 4.403178F,
        .arm_y_azimuth = 2.83238F,
        .arm_x_altitude = -0.0003121F,
        .arm_y_altitude = -0.0006107F,
        .arm_x_midpoint = 1997.575F,
        .arm_y_midpoint = 1997.575F,
        .local_time = 0,
    };
}

std::expected<ConfigInfo, VorlexError> build_config_info(const Config& config) {
    auto detector = choose_detector(config);
    if (!detector) return std::unexpected(detector.error());

    // Checked whether or not raw frames are enabled, so a zero writer count fails even when only
    // trends are written.
    if (config.raw_writers == 0) return std::unexpected(configuration_error("--raw-writers must be >= 1"));

    // The combination is accepted after the warning; the switch is still carried into
    // RawFrameConfig's status vector policy.
    if (config.status_all_channels && config.post_processed) {
        write_line(
            "Warning: --status-all-channels has no effect with --post-processed; postprocessed "
            "(FrProcData) frames carry no dataValid status vectors");
    }

    // At least one of the five outputs must be chosen; detector and writer count errors come first
    // because they are checked earlier.
    if (!config.raw_frames && !config.second_trend_frames && !config.minute_trend_frames &&
        !config.minute_raw_trends && !config.nds) {
        return std::unexpected(configuration_error(
            "please select at least one output: --raw-frames, --second-trend-frames, "
            "--minute-trend-frames, --minute-raw-trends, or --nds"));
    }

    ConfigInfo info;
    if (config.raw_frames) {
        // Present only with --raw-frames; status vectors default to fast channels only unless
        // --status-all-channels is given.
        info.raw_data = RawFrameConfig{
            .detector = *detector,
            .frame_type = config.frame_type,
            .frame_dir = frame_directory(config.directory_style, config.frame_dir, config.frame_type),
            .period_seconds = config.period,
            .num_writers = config.raw_writers,
            .status_vectors = config.status_all_channels ? StatusVectorPolicy::AllChannels
                                                         : StatusVectorPolicy::FastChannelsOnly,
        };
    }
    if (config.second_trend_frames) {
        info.sec_trend_data = trend_frame_config(*detector, config.directory_style, config.second_frame_type,
                                                 config.second_frame_dir, config.second_frame_period);
    }
    if (config.minute_trend_frames) {
        info.min_trend_data = trend_frame_config(*detector, config.directory_style, config.minute_frame_type,
                                                 config.minute_frame_dir, config.minute_frame_period);
    }
    if (config.minute_raw_trends) {
        info.min_trend_raw_data = MTrendRawConfig{
            .detector = *detector,
            .frame_dir = config.minute_raw_trend_dir,
            .period_minutes = config.minute_raw_trend_period,
        };
    }
    if (config.nds) info.nds = NDSConfig{.port = config.nds_port};

    info.source = config.source;
    info.epics_prefix = config.epics_prefix;
    info.run_number_server = unless_empty(config.run_number_server);
    info.dump_graph = unless_empty(config.dump_graph);
    // Every value other than V0Broken maps to the V1 hash, so both "v1" and "latest" give V1.
    info.run_number_version = config.run_number_version == RunNumberVersion::V0Broken
                                  ? RunNumberHashVersion::V0Broken
                                  : RunNumberHashVersion::V1;
    // Moved only after every output config above has taken its own copy of the detector.
    info.detector = std::move(*detector);
    return info;
}

}  // namespace vorlex
