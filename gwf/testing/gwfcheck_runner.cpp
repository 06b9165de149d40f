/*
 * Runs the external frame checker through the shell and collects its output, exit status and
 * parsed JSON report. independent_checker_present lets callers skip the checker when the script is
 * absent, and TempDir gives tests a scratch directory that is deleted with its contents.
 */
#include "gwfcheck_runner.hpp"

#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <memory>
#include <stdexcept>

#include <fmt/format.h>

namespace gwf::testing {

namespace {

// The directory comes from GWF_CHECKER_DIR, set at build time.
const std::string kChecker = GWF_CHECKER_DIR;

}  // namespace

std::string shell_quoted(const std::string& text) {
    std::string out = "'";
    for (char c : text) {
        // Each single quote closes the quoted run, adds an escaped quote and reopens the run: it's
        // becomes 'it'\''s'.
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return out + "'";
}

CheckResult run_command(const std::string& command) {
    CheckResult result;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return result;
    }
    std::array<char, 65536> buffer;
    std::size_t n = 0;
    while ((n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0) {
        result.output.append(buffer.data(), n);
    }
    const int status = ::pclose(pipe);
    // -1 when the command did not exit normally, for example when a signal ended it.
    result.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    // Parsing without exceptions yields a discarded value on invalid JSON, which is replaced by
    // null.
    result.report = nlohmann::json::parse(result.output, nullptr, false);
    if (result.report.is_discarded()) {
        result.report = nullptr;
    }
    return result;
}

bool independent_checker_present() {
    return std::filesystem::exists(independent_checker_path());
}

std::string independent_checker_path() { return kChecker + "/gwfcheck.py"; }

CheckResult check_frame_file(const std::filesystem::path& file, int samples) {
    return run_command(fmt::format("/usr/bin/python3 {} --json --require-crc --samples {} {}",
                           shell_quoted(kChecker + "/gwfcheck.py"), samples,
                           shell_quoted(file.string())));
}

TempDir::TempDir(const std::string& stem) {
    std::string pattern = (std::filesystem::temp_directory_path() / (stem + "-XXXXXX")).string();
    // mkdtemp replaces the trailing XXXXXX in place, so pattern becomes the created directory's
    // path.
    if (::mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("cannot create a temporary directory");
    }
    path_ = pattern;
}

TempDir::~TempDir() {
    // The error_code overload keeps the destructor from throwing when removal fails.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

}  // namespace gwf::testing
