#pragma once

// What the channel configuration on disk looked like when it was loaded: the
// master file and every file it names, by size, modification time and inode.
// A load that could not resolve a front end's checksum is repeated only once
// this changes, so a broken file is read (and reported) once per change.

#include <filesystem>
#include <string>
#include <vector>

namespace ifo_stream::detail {

class ConfigFilesStamp {
public:
    // Takes the stamp of `master` and of the files it names now.
    static ConfigFilesStamp take(const std::filesystem::path& master);

    // Whether any of the files differs from the stamp now (looks at the files,
    // reads none of them).
    bool changed() const;

private:
    struct FileStamp {
        bool exists = false;
        std::uintmax_t size = 0;
        std::int64_t modified_ns = 0;
        std::uint64_t inode = 0;
        bool operator==(const FileStamp&) const = default;
    };
    static FileStamp stamp_of(const std::string& path);

    std::vector<std::string> paths_;  // the master first
    std::vector<FileStamp> stamps_;
};

}  // namespace ifo_stream::detail
