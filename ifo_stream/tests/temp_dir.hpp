/*
 * Gives a test a fresh directory under the system temp directory, removed recursively when the
 * object is destroyed, and writes files into it byte for byte. Copying is deleted, so exactly one
 * owner removes the directory.
 */
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

namespace ifo_stream::testing {

// A fresh directory, removed with everything in it at the end of the test.
class TempDir {
public:
    TempDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "ifo_stream_XXXXXX").string();
        // mkdtemp replaces the X's in the buffer of pattern in place.
        path_ = mkdtemp(pattern.data());
    }
    ~TempDir() {
        std::error_code ignored;
        // The error_code overload keeps the destructor from throwing.
        std::filesystem::remove_all(path_, ignored);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }

    std::filesystem::path write(const std::string& name, std::string_view text) const {
        auto file = path_ / name;
        std::ofstream(file, std::ios::binary).write(text.data(), std::streamsize(text.size()));
        return file;
    }

private:
    std::filesystem::path path_;
};

}  // namespace ifo_stream::testing
