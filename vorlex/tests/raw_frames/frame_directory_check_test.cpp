/*
 * Tests the start-up check of a frame directory and the report of unfinished frame files.
 * check_frame_directory accepts a directory the writers can use, including one whose last level
 * they will create; otherwise it returns a configuration error whose debug text names the path and
 * the system's reason. report_unfinished_frame_files prints one line to standard output listing
 * the dot-prefixed files of the given prefix and leaves them in place. Each test works in its own
 * temporary directory.
 */
#include "vorlex/raw_frames/frame_directory_check.hpp"

#include <filesystem>
#include <fstream>
#include <string>

#include <unistd.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "gwfcheck_runner.hpp"
#include "support/small_tmpfs.hpp"

namespace vorlex {
namespace {

namespace fs = std::filesystem;

FrameDirectory frames_in(const fs::path& directory,
                         FrameDirectory::Layout layout = FrameDirectory::Layout::Simple) {
    return FrameDirectory{layout, "X-X1_R", directory.string()};
}

// Returns the refusal's debug text; when the check wrongly passes it returns an empty string, so
// the caller's comparison fails as well as the EXPECT here.
std::string refusal(const FrameDirectory& frames) {
    auto checked = check_frame_directory(frames, "raw frame");
    EXPECT_FALSE(checked.has_value()) << frames.directory;
    return checked ? std::string() : checked.error().debug();
}

std::string configuration_error(const std::string& text) {
    return "VorlexConfigurationError(\"" + text + "\")";
}

class FrameDirectoryCheckTest : public ::testing::Test {
protected:
    // temp_ is declared before dir_, so it is built first and dir_ can bind to its path.
    gwf::testing::TempDir temp_{"frame_dir_check"};
    const fs::path& dir_ = temp_.path();
};

TEST_F(FrameDirectoryCheckTest, WritersCanCreateTheirFiles) {
    using Layout = FrameDirectory::Layout;
    fs::create_directories(dir_ / "raw");
    EXPECT_TRUE(check_frame_directory(frames_in(dir_ / "raw"), "raw frame"));
    // The writers create the last level themselves.
    EXPECT_TRUE(check_frame_directory(frames_in(dir_ / "new"), "raw frame"));
    // A trailing slash names the same missing last level and is accepted the same way.
    EXPECT_TRUE(check_frame_directory(frames_in(dir_ / "new/"), "raw frame"));
    EXPECT_TRUE(check_frame_directory(frames_in(dir_ / "raw", Layout::GpsBased), "raw frame"));
    EXPECT_TRUE(check_frame_directory(frames_in(dir_ / "raw", Layout::PrefixAndGpsBased), "raw frame"));
}

TEST_F(FrameDirectoryCheckTest, ADirectoryTheWritersCannotUseFailsTheStartNamingIt) {
    using Layout = FrameDirectory::Layout;
    std::ofstream(dir_ / "file") << "x";
    const std::string missing_parent = (dir_ / "missing" / "raw").string();
    // When the parent is missing too, the writers cannot create the directory, and the message
    // names both levels.
    EXPECT_EQ(refusal(frames_in(missing_parent)),
              configuration_error("raw frame directory '" + missing_parent +
                                  "' does not exist, nor does its parent '" + (dir_ / "missing").string() +
                                  "': No such file or directory (os error 2)"));
    // With the GPS layouts the writers create only the per-GPS level.
    const std::string missing = (dir_ / "raw").string();
    for (auto layout : {Layout::GpsBased, Layout::PrefixAndGpsBased}) {
        EXPECT_EQ(refusal(frames_in(missing, layout)),
                  configuration_error("raw frame directory '" + missing +
                                      "' does not exist: No such file or directory (os error 2)"));
    }
    // A regular file at the path is refused as not a directory.
    EXPECT_EQ(
        refusal(frames_in(dir_ / "file")),
        configuration_error("raw frame directory '" + (dir_ / "file").string() + "' is not a directory"));
    // A path below a regular file cannot be created, and the message blames the parent.
    EXPECT_EQ(refusal(frames_in(dir_ / "file" / "raw")),
              configuration_error("raw frame directory '" + (dir_ / "file" / "raw").string() +
                                  "' cannot be created: its parent '" + (dir_ / "file").string() +
                                  "' is not a directory"));
    EXPECT_EQ(refusal(frames_in("")), configuration_error("raw frame directory is empty"));
}

// Root may write anywhere on a writable file system; a read-only one stops
// everybody.
TEST_F(FrameDirectoryCheckTest, AReadOnlyDirectoryFailsTheStart) {
    const fs::path read_only = dir_ / "ro";
    // Root ignores permission bits, so for root only a read-only mount makes the directory
    // unwritable; other users get a directory whose owner lacks the write bit.
    const bool root = ::geteuid() == 0;
    std::optional<testing::SmallTmpfs> mounted =
        root ? testing::SmallTmpfs::mount(read_only, 1 << 20, true) : std::nullopt;
    if (root && !mounted) GTEST_SKIP() << "no read-only file system to test with";
    if (!root) {
        fs::create_directories(read_only);
        fs::permissions(read_only, fs::perms::owner_read | fs::perms::owner_exec);
    }
    // The reason text follows the errno each case produces: EROFS for the read-only mount, EACCES
    // for the missing permission.
    const std::string reason =
        root ? "Read-only file system (os error 30)" : "Permission denied (os error 13)";
    EXPECT_EQ(
        refusal(frames_in(read_only)),
        configuration_error("raw frame directory '" + read_only.string() + "' is not writable: " + reason));
    // A missing directory inside the unwritable one is refused because it cannot be created there.
    EXPECT_EQ(refusal(frames_in(read_only / "raw")),
              configuration_error("raw frame directory '" + (read_only / "raw").string() +
                                  "' does not exist and cannot be created in '" + read_only.string() +
                                  "': " + reason));
    // Only the non-root case changed permission bits, so only it gives the owner its rights back.
    if (!mounted) fs::permissions(read_only, fs::perms::owner_all);
}

class UnfinishedFrameFilesTest : public FrameDirectoryCheckTest {
protected:
    void touch(const fs::path& path) {
        fs::create_directories(path.parent_path());
        std::ofstream(path) << "x";
    }

    std::string reported(const FrameDirectory& frames) {
        ::testing::internal::CaptureStdout();
        report_unfinished_frame_files(frames, "X-X1_R");
        return ::testing::internal::GetCapturedStdout();
    }
};

// Only hidden files that start with "." and the prefix count, with either extension. The expected
// line lists the 1000 file before the 996 one, in name order rather than number order. A missing
// directory prints nothing.
TEST_F(UnfinishedFrameFilesTest, AreListedInOneLineAndKept) {
    touch(dir_ / ".X-X1_R-1000-4.gwf");
    touch(dir_ / ".X-X1_R-996-4.md5");
    // Finished frames and files of others are not ours to report.
    touch(dir_ / "X-X1_R-992-4.gwf");
    touch(dir_ / ".X-X1_T-1000-60.gwf");
    touch(dir_ / ".keep");
    EXPECT_EQ(reported(frames_in(dir_)),
              "2 unfinished frame files left by an earlier run (kept, not deleted): " +
                  (dir_ / ".X-X1_R-1000-4.gwf").string() + ", " + (dir_ / ".X-X1_R-996-4.md5").string() +
                  "\n");
    EXPECT_TRUE(fs::exists(dir_ / ".X-X1_R-1000-4.gwf"));
    EXPECT_EQ(reported(frames_in(dir_ / "missing")), "");
}

// GPS-based layouts compare the numbered subdirectories by value: 10 and 11 are reported, 9 is not
// even though it sorts last as text, and the file under "other" is not reported.
TEST_F(UnfinishedFrameFilesTest, TheNewestGpsDirectoriesAreLookedAt) {
    using Layout = FrameDirectory::Layout;
    touch(dir_ / "gps" / "9" / ".X-X1_R-900000-4.gwf");
    touch(dir_ / "gps" / "10" / ".X-X1_R-1000000-4.gwf");
    touch(dir_ / "gps" / "11" / ".X-X1_R-1100000-4.gwf");
    touch(dir_ / "gps" / "other" / ".X-X1_R-1-4.gwf");
    EXPECT_EQ(reported(frames_in(dir_ / "gps", Layout::GpsBased)),
              "2 unfinished frame files left by an earlier run (kept, not deleted): " +
                  (dir_ / "gps" / "10" / ".X-X1_R-1000000-4.gwf").string() + ", " +
                  (dir_ / "gps" / "11" / ".X-X1_R-1100000-4.gwf").string() + "\n");

    // Twelve files in one directory: the line names ten of them and ends with "and 2 more".
    for (int i = 0; i < 12; ++i)
        touch(dir_ / "prefixed" / "X-X1_R-3" / fmt::format(".X-X1_R-3000{:02}-4.gwf", i));
    const std::string line = reported(frames_in(dir_ / "prefixed", Layout::PrefixAndGpsBased));
    EXPECT_TRUE(line.starts_with("12 unfinished frame files left by an earlier run (kept, not deleted): "))
        << line;
    EXPECT_TRUE(line.ends_with(".X-X1_R-300009-4.gwf and 2 more\n")) << line;
}

}  // namespace
}  // namespace vorlex
