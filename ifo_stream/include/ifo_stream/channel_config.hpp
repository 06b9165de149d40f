#pragma once

// Reading the channel configuration: a master file naming one channel file
// (ini: regular channels, par: test points) per line.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "ifo_stream/error.hpp"
#include "ifo_stream/structs.hpp"

namespace ifo_stream {

// One parsed channel file. Channels have their offsets; seq_num is their
// position in the file (the list's load order is assigned when combining).
struct ChannelFile {
    std::vector<IFOChannel> channels;
    std::uint32_t crc = 0;  // POSIX cksum of the whole file
    // Bytes per cycle of all its channels: the length of the DCU's data.
    std::uint64_t data_bytes = 0;
    bool test_points = false;
    std::uint8_t owning_dcu = 0;
};

// "file://PATH": prints progress lines on standard output.
std::expected<ChannelList, IfoStreamError> load_channel_list_from_uri(std::string_view uri);

// Loads every channel file the master file names; unusable channel files are skipped.
std::expected<ChannelList, IfoStreamError> load_channel_config(const std::filesystem::path& master);

// The channel-file paths a master file names, in order.
std::expected<std::vector<std::string>, IfoStreamError> read_master_file(const std::filesystem::path& master);

// Parses one channel file.
std::expected<ChannelFile, IfoStreamError> read_channel_file(const std::filesystem::path& path);
// Parses channel-file text (the whole file's bytes).
std::expected<ChannelFile, IfoStreamError> parse_channel_file(std::string_view text);

// H1SUSETMX from ".../h1susetmx.ini" or ".../tpchn_h1susetmx.par".
std::string model_name_from_path(std::string_view path);

// POSIX cksum of the 256 checksums as 1024 little-endian bytes.
std::uint32_t config_crc_of(const std::array<std::uint32_t, kDcuCount>& dcu_crcs);

}  // namespace ifo_stream
