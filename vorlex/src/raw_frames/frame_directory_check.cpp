/*
 * Checks, before frames are written, that the configured frame directory can be used, and reports
 * dot-prefixed frame and MD5 files left in it by an earlier run. check_frame_directory stats the
 * directory. With the Simple layout, a missing directory passes when its parent exists, is a
 * directory and is writable. With the GPS-based layouts it must already exist, be a directory and
 * be writable. report_unfinished_frame_files scans the top directory and, for GPS-based layouts,
 * only the two highest-numbered per-GPS sub-directories, then prints one line naming at most ten
 * of the files found.
 */
#include "vorlex/raw_frames/frame_directory_check.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "vorlex/core/output.hpp"

namespace vorlex {

namespace {

namespace fs = std::filesystem;

// At most this many file names are listed in the report; the rest are only counted.
constexpr std::size_t kNamesShown = 10;
// Only this many of the highest-numbered per-GPS directories are scanned for leftovers, not all of
// them.
constexpr std::size_t kNewestGpsDirectories = 2;

std::string os_text(int error_number) {
    // Error numbers here come from errno after stat or faccessat, so they are read in the generic
    // (POSIX) category.
    return io_error_text(std::error_code(error_number, std::generic_category()));
}

VorlexError unusable(std::string text) {
    return VorlexError(VorlexErrorKind::VorlexConfigurationError, std::move(text));
}

// What stands at a path that is not a directory.
constexpr int kNotADirectory = -1;

// 0 when the directory exists, else the error number of the failed stat,
// or kNotADirectory.
int directory_state(const std::string& path) {
    struct stat st {};
    // errno is positive after a failed stat, so it cannot be mistaken for 0 or kNotADirectory;
    // stat follows symbolic links, so a link to a directory counts as a directory.
    if (::stat(path.c_str(), &st) != 0) return errno;
    return S_ISDIR(st.st_mode) ? 0 : kNotADirectory;
}

// Checked against the effective ids, so root passes where it can write,
// and a read-only file system fails for everyone.
int writable(const std::string& path) {
    // Write permission alone does not let a process add entries to a directory; search permission
    // (X_OK) is needed too.
    return ::faccessat(AT_FDCWD, path.c_str(), W_OK | X_OK, AT_EACCESS) == 0 ? 0 : errno;
}

std::expected<void, VorlexError> check_missing_directory(const std::string& directory,
                                                         std::string_view output) {
    // Normalising first lets a trailing slash be handled alike: 'frames/raw/' normalises to
    // 'frames/raw/', which has no file name, so the next line steps to 'frames/raw' and the parent
    // becomes 'frames'.
    fs::path last_level = fs::path(directory).lexically_normal();
    if (!last_level.has_filename()) last_level = last_level.parent_path();  // a trailing "/"
    // A relative name with a single component, such as 'raw', has no parent path, so the current
    // working directory is checked as its parent.
    const std::string parent =
        last_level.has_parent_path() ? last_level.parent_path().string() : fs::current_path().string();
    const int state = directory_state(parent);
    if (state == kNotADirectory) {
        return std::unexpected(
            unusable(fmt::format("{} directory '{}' cannot be created: its parent '{}' is not a directory",
                                 output, directory, parent)));
    }
    if (state != 0) {
        return std::unexpected(
            unusable(fmt::format("{} directory '{}' does not exist, nor does its parent '{}': {}", output,
                                 directory, parent, os_text(state))));
    }
    // The missing directory can only be created if the parent accepts new entries from this
    // process.
    if (const int denied = writable(parent); denied != 0) {
        return std::unexpected(
            unusable(fmt::format("{} directory '{}' does not exist and cannot be created in '{}': {}", output,
                                 directory, parent, os_text(denied))));
    }
    return {};
}

// The per-GPS directories of the layout, newest (highest number) last.
std::vector<fs::path> gps_directories(const FrameDirectory& frames) {
    // For PrefixAndGpsBased, names look like '<prefix>-<number>'; for GpsBased the whole name is
    // the number, so the head is empty.
    const std::string head =
        frames.layout == FrameDirectory::Layout::PrefixAndGpsBased ? frames.frame_prefix + "-" : "";
    std::vector<std::pair<std::uint64_t, fs::path>> found;
    std::error_code error;
    // With the error_code overload, a directory that cannot be opened yields no entries instead of
    // throwing.
    for (const auto& entry : fs::directory_iterator(frames.directory, error)) {
        const std::string name = entry.path().filename().string();
        if (!name.starts_with(head) || name.size() == head.size()) continue;
        std::uint64_t number = 0;
        const char* end = name.data() + name.size();
        // The rest of the name must parse entirely as an unsigned number: in '123a' the parse
        // stops before 'a', and '-5' or '+5' fail outright, so such names are skipped.
        const auto parsed = std::from_chars(name.data() + head.size(), end, number);
        if (parsed.ec != std::errc{} || parsed.ptr != end) continue;
        std::error_code kind_error;
        // Entries whose type cannot be read count as non-directories and are left out.
        if (entry.is_directory(kind_error)) found.emplace_back(number, entry.path());
    }
    // Pairs sort by number first, so the newest come last; with numbers 12, 13 and 14, the loop
    // below keeps 13 and 14.
    std::sort(found.begin(), found.end());
    std::vector<fs::path> newest;
    // With two or fewer found, skip is 0 and all of them are kept.
    const std::size_t skip = found.size() > kNewestGpsDirectories ? found.size() - kNewestGpsDirectories : 0;
    for (std::size_t i = skip; i < found.size(); ++i) newest.push_back(found[i].second);
    return newest;
}

void collect_unfinished(const fs::path& directory, std::string_view frame_prefix,
                        std::vector<std::string>& names) {
    // Unfinished files have a leading dot before '<prefix>-' and end in .gwf or .md5; any other
    // file is ignored.
    const std::string head = fmt::format(".{}-", frame_prefix);
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(directory, error)) {
        const std::string name = entry.path().filename().string();
        if (name.starts_with(head) && (name.ends_with(".gwf") || name.ends_with(".md5"))) {
            // Full paths are collected, so names from different sub-directories stay distinct in
            // the report.
            names.push_back(entry.path().string());
        }
    }
}

}  // namespace

std::expected<void, VorlexError> check_frame_directory(const FrameDirectory& frames,
                                                       std::string_view output) {
    const std::string& directory = frames.directory;
    // Frame paths are the directory, "/" and the name: an empty one is the root.
    if (directory.empty()) {
        return std::unexpected(unusable(fmt::format("{} directory is empty", output)));
    }
    const int state = directory_state(directory);
    // A missing component of the path shows as ENOTDIR when the parent is a file.
    if ((state == ENOENT || state == ENOTDIR) && frames.layout == FrameDirectory::Layout::Simple) {
        // Only the Simple layout lets a missing directory pass; its parent is checked instead.
        return check_missing_directory(directory, output);
    }
    // For the GPS-based layouts the top directory must already exist.
    if (state == ENOENT) {
        return std::unexpected(
            unusable(fmt::format("{} directory '{}' does not exist: {}", output, directory, os_text(state))));
    }
    if (state == kNotADirectory) {
        return std::unexpected(
            unusable(fmt::format("{} directory '{}' is not a directory", output, directory)));
    }
    // Any other stat failure, such as EACCES on a path component, is reported with its errno text.
    if (state != 0) {
        return std::unexpected(
            unusable(fmt::format("{} directory '{}' cannot be used: {}", output, directory, os_text(state))));
    }
    // An existing directory must also be writable and searchable under the effective ids.
    if (const int denied = writable(directory); denied != 0) {
        return std::unexpected(unusable(
            fmt::format("{} directory '{}' is not writable: {}", output, directory, os_text(denied))));
    }
    return {};
}

void report_unfinished_frame_files(const FrameDirectory& frames, std::string_view frame_prefix) {
    std::vector<std::string> names;
    collect_unfinished(frames.directory, frame_prefix, names);
    // Per-GPS sub-directories exist only in the GPS-based layouts.
    if (frames.layout != FrameDirectory::Layout::Simple) {
        for (const auto& directory : gps_directories(frames))
            collect_unfinished(directory, frame_prefix, names);
    }
    // Nothing is printed when no leftovers are found.
    if (names.empty()) return;
    std::sort(names.begin(), names.end());
    std::string shown = names.front();
    // With 13 names, the first ten in sorted order are printed, followed by ' and 3 more'; the
    // count at the start of the line is always the full 13.
    for (std::size_t i = 1; i < std::min(names.size(), kNamesShown); ++i) {
        shown.append(", ").append(names[i]);
    }
    if (names.size() > kNamesShown) shown += fmt::format(" and {} more", names.size() - kNamesShown);
    write_line(fmt::format("{} unfinished frame files left by an earlier run (kept, not deleted): {}",
                           names.size(), shown));
}

}  // namespace vorlex
