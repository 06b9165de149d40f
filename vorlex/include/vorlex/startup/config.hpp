#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

namespace vorlex {

// `--directory-style` values, in their order.
enum class DirectoryStyle : std::uint8_t { Simple, ByGps, ByPrefixAndGps };

// `--run-number-version` values, in their order.
enum class RunNumberVersion : std::uint8_t { V0Broken, V1, Latest };

// The parsed command line: one field per option, in option order.
struct Config {
    std::string source;
    std::string frame_type;
    std::string frame_dir;
    std::uint64_t period = 0;
    std::string second_frame_type;
    std::string second_frame_dir;
    std::uint64_t second_frame_period = 0;
    std::string minute_frame_type;
    std::string minute_frame_dir;
    std::uint64_t minute_frame_period = 0;
    std::string minute_raw_trend_dir;
    std::uint64_t minute_raw_trend_period = 0;
    bool raw_frames = false;
    std::size_t raw_writers = 0;
    bool status_all_channels = false;
    bool second_trend_frames = false;
    bool minute_trend_frames = false;
    bool minute_raw_trends = false;
    bool nds = false;
    std::uint16_t nds_port = 0;
    DirectoryStyle directory_style = DirectoryStyle::Simple;
    std::string epics_prefix;
    bool ruk = false;
    bool vam = false;
    bool test_x2 = false;
    bool post_processed = false;
    std::optional<std::string> ifo_description_file;
    bool dump_ifo_description = false;
    std::string run_number_server;
    RunNumberVersion run_number_version = RunNumberVersion::Latest;
    std::string dump_graph;

    bool operator==(const Config&) const = default;
};

// How a command line that yields no `Config` ends the process: help or the
// version (status 0, text for standard output) or a usage error (status 2,
// text for standard error).
struct CommandLineExit {
    int status = 0;
    std::string stdout_text;
    std::string stderr_text;
};

// Parses the arguments (the first one being the program's path).
std::expected<Config, CommandLineExit> parse_command_line(const std::vector<std::string>& args);

}  // namespace vorlex
