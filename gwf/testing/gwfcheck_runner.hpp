#pragma once

// Test support: runs the independent frame checker on a written file and
// hands back its JSON summary.

#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

namespace gwf::testing {

struct CheckResult {
    int exit_status = -1;
    nlohmann::json report;  // null when the output was not JSON
    std::string output;
};

// Runs a command through the shell; its standard output, parsed as JSON
// where it is JSON.
CheckResult run_command(const std::string& command);

// `text` quoted for the shell.
std::string shell_quoted(const std::string& text);

// Whether the independent checker is beside the checkout, and where it is
// looked for.
bool independent_checker_present();
std::string independent_checker_path();

// gwfcheck.py --json --require-crc --samples N FILE
CheckResult check_frame_file(const std::filesystem::path& file, int samples = 5);

// A fresh, empty directory under the system's temporary directory, removed
// with everything in it when the object goes.
class TempDir {
public:
    explicit TempDir(const std::string& stem);
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    ~TempDir();

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

}  // namespace gwf::testing
