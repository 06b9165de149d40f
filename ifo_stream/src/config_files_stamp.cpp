/*
 * Records, for a master file and each non-empty line it lists, whether the file exists, its size,
 * its nanosecond modification time and its inode. take reads the master once. changed only stats
 * the files again, comparing by index, so paths_ and stamps_ stay aligned.
 */
#include "config_files_stamp.hpp"

#include <sys/stat.h>

#include "ifo_stream/text_lines.hpp"

namespace ifo_stream::detail {

ConfigFilesStamp::FileStamp ConfigFilesStamp::stamp_of(const std::string& path) {
    struct stat status{};
    // A failed stat gives the default stamp with exists false, so a file that appears or vanishes
    // counts as a change.
    if (::stat(path.c_str(), &status) != 0) return {};
    return {true, std::uintmax_t(status.st_size),
            std::int64_t(status.st_mtim.tv_sec) * 1000000000 + status.st_mtim.tv_nsec, std::uint64_t(status.st_ino)};
}

ConfigFilesStamp ConfigFilesStamp::take(const std::filesystem::path& master) {
    ConfigFilesStamp stamp;
    stamp.paths_.push_back(master.string());
    if (auto contents = read_whole_file(master)) {
        LineSplitter lines(contents->text);
        std::string_view raw;
        // The first line that is not valid UTF-8 ends the list; later lines are not stamped.
        while (lines.next(raw) && is_valid_utf8(raw)) {
            std::string_view path = significant_part(raw);
            if (!path.empty()) stamp.paths_.emplace_back(path);
        }
    }
    for (const std::string& path : stamp.paths_) stamp.stamps_.push_back(stamp_of(path));
    return stamp;
}

bool ConfigFilesStamp::changed() const {
    for (std::size_t i = 0; i < paths_.size(); ++i) {
        if (stamp_of(paths_[i]) != stamps_[i]) return true;
    }
    return false;
}

}  // namespace ifo_stream::detail
