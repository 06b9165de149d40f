/*
 * Builds the loaded channel configuration from a master file of channel-file paths. Each listed
 * file goes through the detail parser. A file that fails is skipped with a printed note. A second
 * regular file or a second test-point file for the same DCU fails the whole load. Channels whose
 * name was already loaded are dropped. The rest are ordered by DCU id, load order kept within a
 * DCU, and given global sequence numbers. Model names come from the file paths, and the
 * configuration checksum from the per-DCU checksums of regular files.
 */
#include "ifo_stream/channel_config.hpp"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <unordered_map>

#include <fmt/format.h>

#include "channel_file_parser.hpp"
#include "ifo_stream/cksum.hpp"
#include "print_line.hpp"
#include "seconds_text.hpp"
#include "ifo_stream/text_lines.hpp"

namespace ifo_stream {
namespace {

// What one DCU received from the channel files accepted so far.
struct DcuFiles {
    bool has_regular = false;
    bool has_test_points = false;
    std::optional<std::string> model_name;
};

// A channel with its load number, for the final ordering.
struct LoadedChannel {
    IFOChannel channel;
    std::size_t load_number;
};

// True for an empty suffix; comparison is exact and case-sensitive.
bool ends_with(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

}  // namespace

// Takes the part after the last '/', upper-cases ASCII letters only, then strips ".INI", then
// ".PAR", then a "TPCHN_" prefix, in that order. For example, "/x/tpchn_m1.ini" becomes
// "TPCHN_M1.INI", then "TPCHN_M1", then "M1"; "a.par.ini" becomes "A".
std::string model_name_from_path(std::string_view path) {
    std::size_t slash = path.rfind('/');
    std::string name(slash == std::string_view::npos ? path : path.substr(slash + 1));
    for (char& c : name) {
        if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    }
    std::string_view view = name;
    if (ends_with(view, ".INI")) view.remove_suffix(4);
    if (ends_with(view, ".PAR")) view.remove_suffix(4);
    if (view.starts_with("TPCHN_")) view.remove_prefix(6);
    return std::string(view);
}

// Serializes each checksum least significant byte first. For example, dcu_crcs[1] = 0x11223344
// fills bytes 4..7 with 44 33 22 11. The 1024 bytes are then run through cksum, so the result
// depends on every DCU slot, including zero ones.
std::uint32_t config_crc_of(const std::array<std::uint32_t, kDcuCount>& dcu_crcs) {
    std::array<std::byte, kDcuCount * 4> bytes;
    for (std::size_t i = 0; i < kDcuCount; ++i) {
        for (std::size_t b = 0; b < 4; ++b) bytes[i * 4 + b] = std::byte((dcu_crcs[i] >> (8 * b)) & 0xFF);
    }
    return cksum(bytes);
}

// Parses with no read error; a failure keeps only its error, dropping the line number and system
// text.
std::expected<ChannelFile, IfoStreamError> parse_channel_file(std::string_view text) {
    auto parsed = detail::parse_channel_text(text, std::nullopt);
    if (!parsed) return std::unexpected(parsed.error().error);
    return std::move(*parsed);
}

std::expected<ChannelFile, IfoStreamError> read_channel_file(const std::filesystem::path& path) {
    auto file = detail::load_channel_file(path);
    if (!file) return std::unexpected(file.error().error);
    return std::move(*file);
}

std::expected<std::vector<std::string>, IfoStreamError> read_master_file(const std::filesystem::path& master) {
    // A path with an embedded NUL cannot be handed to the system, so it gets the same reply as a
    // file that fails to open.
    if (master.native().find('\0') != std::string::npos) {
        return std::unexpected(IfoStreamError::general("Unable to open file"));
    }
    auto contents = detail::read_whole_file(master);
    if (!contents) return std::unexpected(IfoStreamError::general("Unable to open file"));
    std::vector<std::string> paths;
    detail::LineSplitter lines(contents->text);
    std::string_view raw;
    for (std::size_t number = 1; lines.next(raw); ++number) {
        // An unreadable line ends the master file there.
        if (!detail::is_valid_utf8(raw)) {
            detail::print_line(stdout, fmt::format("master file {} line {} is not text (not valid UTF-8): it and "
                                                   "the lines after it are ignored",
                                                   master.string(), number));
            break;
        }
        // Comment-only and blank lines yield an empty part and are skipped; paths keep their order
        // and duplicates.
        std::string_view path = detail::significant_part(raw);
        if (!path.empty()) paths.emplace_back(path);
    }
    return paths;
}

// A master file that cannot be read fails the load; a channel file that cannot be read or parsed
// is only reported and skipped.
std::expected<ChannelList, IfoStreamError> load_channel_config(const std::filesystem::path& master) {
    auto paths = read_master_file(master);
    if (!paths) return std::unexpected(paths.error());

    std::array<DcuFiles, kDcuCount> dcus;
    std::array<std::uint32_t, kDcuCount> dcu_crcs{};
    ChannelList list;
    std::vector<LoadedChannel> loaded;
    // The file each channel name was first loaded from.
    std::unordered_map<std::string, const std::string*> first_file;
    for (const std::string& path : *paths) {
        auto file = detail::load_channel_file(path);
        if (!file) {
            detail::print_line(stdout, fmt::format("channel file {} skipped: {}", path, file.error().text()));
            continue;
        }

        // Test-point files are filed under the DCU they belong to, not their own dcu_id, so a DCU
        // may have one regular and one test-point file.
        DcuFiles& dcu = dcus[file->owning_dcu];
        std::string model = model_name_from_path(path);
        if (file->test_points) {
            if (dcu.has_test_points) return std::unexpected(IfoStreamError(IfoStreamErrorKind::DuplicateDCU));
            dcu.has_test_points = true;
            // A test-point file names the DCU only if no name is set yet, while a regular file
            // always overwrites it, so the regular file's name wins in either order.
            if (!dcu.model_name || dcu.model_name->empty()) dcu.model_name = std::move(model);
        } else {
            if (dcu.has_regular) return std::unexpected(IfoStreamError(IfoStreamErrorKind::DuplicateDCU));
            dcu.has_regular = true;
            dcu.model_name = std::move(model);
            // Only regular files contribute checksums and data sizes; a DCU with only test points
            // keeps 0 in both.
            dcu_crcs[file->owning_dcu] = file->crc;
            list.dcu_data_bytes[file->owning_dcu] = file->data_bytes;
        }
        for (IFOChannel& channel : file->channels) {
            // The first channel of a name keeps it; the data of a later one
            // still lies where its file puts it, but it is not read.
            auto [taken, fresh] = first_file.try_emplace(channel.name, &path);
            if (!fresh) {
                detail::print_line(stdout, fmt::format("channel {} of {} is left out: {} has a channel of that name",
                                                       channel.name, path, *taken->second));
                continue;
            }
            loaded.push_back({std::move(channel), loaded.size()});
        }
    }
    // An empty result is not an error: the list is still returned, with every DCU checksum 0.
    if (loaded.empty()) {
        detail::print_line(stdout, fmt::format("master file {} names no usable channel file", master.string()));
    }

    // Stable sort by dcu_id, the channel's own field rather than owning_dcu, so channels of one
    // DCU keep the order they were loaded in.
    std::stable_sort(loaded.begin(), loaded.end(), [](const LoadedChannel& a, const LoadedChannel& b) {
        return a.channel.dcu_id < b.channel.dcu_id;
    });
    list.channels.reserve(loaded.size());
    for (LoadedChannel& entry : loaded) {
        // Renumbers seq_num over the whole list, replacing the per-file numbers the parser gave,
        // so that seq_num equals the position.
        entry.channel.seq_num = static_cast<std::int32_t>(list.channels.size());
        list.channels.push_back(std::move(entry.channel));
    }
    for (std::size_t d = 0; d < kDcuCount; ++d) list.model_names[d] = std::move(dcus[d].model_name);
    list.dcu_crcs = dcu_crcs;
    list.config_crc = config_crc_of(dcu_crcs);
    return list;
}

std::expected<ChannelList, IfoStreamError> load_channel_list_from_uri(std::string_view uri) {
    constexpr std::string_view kScheme = "file://";
    if (uri.size() < kScheme.size() || !uri.starts_with(kScheme)) {
        return std::unexpected(IfoStreamError(IfoStreamErrorKind::InvalidURI));
    }
    std::string path(uri.substr(kScheme.size()));
    detail::print_line(stdout, fmt::format("attempting to load metadata from {}", path));
    auto started = std::chrono::steady_clock::now();
    auto list = load_channel_config(path);
    // The timing line is printed only on success; a failure is returned unreported here.
    if (list) {
        detail::print_line(stdout, fmt::format("loaded metadata from {}, it took {}s", path,
                                               detail::seconds_text(std::chrono::steady_clock::now() - started)));
    }
    return list;
}

}  // namespace ifo_stream
