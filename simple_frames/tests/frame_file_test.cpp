/*
 * Tests how frame files are named, written, checksummed and moved to their final names.
 * small_frame builds a two-channel raw frame with patterned samples. Each test passes it either to
 * write_frame_file, which leaves the frame under a dotted temporary name with an MD5 file beside
 * it, or to write_frame_file_and_rename, which then moves the frame to its final name without
 * replacing anything already there. Results are checked against the files on disk, against
 * md5_of_file and by reading the frame back with gwf::testing::read_back. Several tests also pin
 * the error kind and text for directory, frame-library and GPS-range failures.
 */
#include "simple_frames/frame_file.hpp"

#include <cerrno>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fmt/format.h>

#include <fstream>
#include <thread>

#include "gwf/md5.hpp"
#include "frame_check.hpp"
#include "simple_frames/raw_frame.hpp"
#include "test_channels.hpp"

namespace {

namespace fs = std::filesystem;
using gwf::testing::file_bytes;
using gwf::testing::md5_line;
using gwf::testing::TempDir;
using ifo_stream::DataType;
using simple_frames::FrameData;
using simple_frames::RawChannel;

// Builds a 16-second H1 raw frame with an Int32 channel at rate 256 and a Float32 channel at rate
// 16, filled so that each channel's bytes differ. run and units feed the header and the first
// channel, so tests can change the file's digest or force a failed write. EXPECT_TRUE is used here
// instead of ASSERT_TRUE because gtest's ASSERT macros only work in functions that return void.
FrameData small_frame(std::int32_t run = 0, std::string units = "counts") {
    simple_frames::ChannelListSummary summary;
    summary.channels.push_back(RawChannel{"X1:A", DataType::Int32, 0, 256, 1, 1, 0, std::move(units)});
    summary.channels.push_back(RawChannel{"X1:B", DataType::Float32, 1, 16, 1, 1, 0, "V"});
    // Under FastChannelsOnly the rate-256 channel gets a status vector and the rate-16 channel
    // gets none, as status_vector_rate's cases show.
    auto frame = simple_frames::new_raw_frame(simple_frames::new_h1_detector(), 16, summary, run,
                                              simple_frames::StatusVectorPolicy::FastChannelsOnly);
    EXPECT_TRUE(frame.has_value());
    // The channel index seeds the pattern, so the two channels never hold the same bytes.
    for (std::size_t j = 0; j < frame->channels().size(); ++j) {
        simple_frames::testing::fill_pattern(frame->channels()[j].data, j);
    }
    return std::move(*frame);
}

// Digests the whole file as file_bytes reads it, apart from the writer, so the writer's MD5 file
// and checksum_prefix are compared with a value worked out here.
gwf::Md5Digest md5_of_file(const fs::path& path) {
    const std::string bytes = file_bytes(path);
    gwf::Md5 md5;
    md5.update(std::as_bytes(std::span(bytes.data(), bytes.size())));
    return md5.digest();
}

// Names follow prefix-gps-duration. The temporary path is the same name with a leading dot in the
// same directory, and the MD5 path swaps .gwf for .md5.
TEST(FrameFileNames, FollowTheNamingScheme) {
    const auto names = simple_frames::frame_file_names("frames/raw", "X-X1_R", 960, 16);
    EXPECT_EQ(names.file_name, "X-X1_R-960-16.gwf");
    EXPECT_EQ(names.temp_path, "frames/raw/.X-X1_R-960-16.gwf");
    EXPECT_EQ(names.final_path, "frames/raw/X-X1_R-960-16.gwf");
    EXPECT_EQ(names.md5_path, "frames/raw/X-X1_R-960-16.md5");
    // The directory is used as given, with one "/" added.
    EXPECT_EQ(simple_frames::frame_file_names("out/", "P", 1, 2).final_path, "out//P-1-2.gwf");
}

TEST(WriteFrameFile, LeavesTheTemporaryFileAndWritesTheMd5File) {
    TempDir dir("write-frame");
    const std::string raw_dir = (dir / "raw").string();  // last level created on demand
    FrameData frame = small_frame(17);
    // stderr is captured to show that write_frame_file prints nothing; only the renaming variant
    // reports a line.
    testing::internal::CaptureStderr();
    const auto result = simple_frames::write_frame_file(frame, raw_dir, "X-X1_R", 960);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    ASSERT_TRUE(result.has_value()) << result.error().text;

    EXPECT_EQ(result->temp_path, raw_dir + "/.X-X1_R-960-16.gwf");
    EXPECT_EQ(result->final_path, raw_dir + "/X-X1_R-960-16.gwf");
    EXPECT_EQ(result->file_name, "X-X1_R-960-16.gwf");
    EXPECT_EQ(result->prefix, "X-X1_R");
    EXPECT_EQ(result->gps, 960u);
    // The duration comes from the frame built by small_frame, not from this call.
    EXPECT_EQ(result->duration, 16);
    EXPECT_EQ(result->run, 17);
    EXPECT_EQ(result->channel_count, 2u);
    EXPECT_TRUE(fs::exists(result->temp_path));
    // Without the rename step the frame exists only under the dotted name.
    EXPECT_FALSE(fs::exists(result->final_path));
    EXPECT_EQ(result->file_size, static_cast<std::int64_t>(fs::file_size(result->temp_path)));

    const gwf::Md5Digest digest = md5_of_file(result->temp_path);
    const std::string md5_text = file_bytes(raw_dir + "/X-X1_R-960-16.md5");
    EXPECT_EQ(md5_text, gwf::to_hex(digest) + "\n");
    // 32 hex digits of the 16-byte digest plus the newline make 33 bytes.
    EXPECT_EQ(md5_text.size(), 33u);
    // checksum_prefix is the first four digest bytes read little-endian; bytes 01 02 03 04 would
    // give 0x04030201.
    const std::int32_t prefix = static_cast<std::int32_t>(
        std::uint32_t{digest[0]} | std::uint32_t{digest[1]} << 8 | std::uint32_t{digest[2]} << 16 |
        std::uint32_t{digest[3]} << 24);
    EXPECT_EQ(result->checksum_prefix, prefix);

    const auto check = gwf::testing::read_back(result->temp_path);
    ASSERT_TRUE(check.ok()) << check.problems;
    EXPECT_EQ(check.frame().gtime_s, 960u);
    // At GPS 960 the stored leap-second count is 19; the raw-frame test at GPS 1300000000 expects
    // 37.
    EXPECT_EQ(check.frame().uleap_s, 19);
}

// Changing the run changes the header bytes and so the digest. The loop looks for a digest whose
// fourth byte is 128 or more, which sets the sign bit of the little-endian int32, so the prefix
// must be negative and equal to the four bytes copied in place.
TEST(WriteFrameFile, ChecksumPrefixIsSignedLittleEndian) {
    TempDir dir("checksum-prefix");
    // Some run number gives a digest whose fourth byte is 128 or more.
    for (std::int32_t run = 1; run < 64; ++run) {
        FrameData frame = small_frame(run);
        const auto result = simple_frames::write_frame_file(frame, dir.path().string(), "X", 0);
        ASSERT_TRUE(result.has_value());
        const gwf::Md5Digest digest = md5_of_file(result->temp_path);
        if (digest[3] >= 128) {
            EXPECT_LT(result->checksum_prefix, 0);
            std::int32_t expected = 0;
            std::memcpy(&expected, digest.data(), 4);
            EXPECT_EQ(result->checksum_prefix, expected);
            // The first matching run is enough. If none of runs 1 to 63 matches, the test fails
            // below.
            return;
        }
    }
    FAIL() << "no digest with a high fourth byte";
}

TEST(WriteFrameFileAndRename, GivesTheFinalNameAndSaysSo) {
    TempDir dir("rename");
    FrameData frame = small_frame();
    testing::internal::CaptureStderr();
    // After a successful rename, stderr gets exactly one line naming the final path.
    const auto result =
        simple_frames::write_frame_file_and_rename(frame, dir.path().string(), "X-X1_T", 1200000000);
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(result.has_value()) << result.error().text;
    const std::string final_path = (dir / "X-X1_T-1200000000-16.gwf").string();
    EXPECT_EQ(err, "wrote frame: " + final_path + "\n");
    // An empty temp_path tells the caller that the frame now lives only at final_path.
    EXPECT_EQ(result->temp_path, "");
    EXPECT_EQ(result->final_path, final_path);
    EXPECT_TRUE(fs::exists(final_path));
    EXPECT_FALSE(fs::exists(dir / ".X-X1_T-1200000000-16.gwf"));
    // The MD5 file takes the final name too, and its digest is of the renamed file.
    EXPECT_EQ(file_bytes(dir / "X-X1_T-1200000000-16.md5"), md5_line(final_path));
}

// Restarted over seconds already on disk: the stored frame and its MD5 file
// stay as they are; the new frame and its MD5 file are whole under their
// temporary names, and the result says so through temp_path, not as an
// error (a caller must not count the frame lost).
TEST(WriteFrameFileAndRename, AStoredFrameIsNeverReplaced) {
    TempDir dir("stored");
    // Both final names are taken by content that is not a frame, so any replacement would show.
    std::ofstream(dir / "X-1-16.gwf") << "stored frame";
    std::ofstream(dir / "X-1-16.md5") << "stored digest\n";
    FrameData frame = small_frame();
    testing::internal::CaptureStderr();
    const auto result = simple_frames::write_frame_file_and_rename(frame, dir.path().string(), "X", 1);
    // Nothing was renamed, so no "wrote frame" line is printed.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    ASSERT_TRUE(result.has_value()) << result.error().text;
    // A non-empty temp_path is how the caller learns that the frame stayed under its dotted name.
    EXPECT_EQ(result->temp_path, (dir / ".X-1-16.gwf").string());
    EXPECT_EQ(result->final_path, (dir / "X-1-16.gwf").string());
    EXPECT_TRUE(result->md5_written);
    EXPECT_EQ(result->file_size, static_cast<std::int64_t>(fs::file_size(dir / ".X-1-16.gwf")));
    EXPECT_EQ(file_bytes(dir / "X-1-16.gwf"), "stored frame");
    EXPECT_EQ(file_bytes(dir / "X-1-16.md5"), "stored digest\n");
    // The new digest sits under the dotted MD5 name and matches the temporary frame.
    EXPECT_EQ(file_bytes(dir / ".X-1-16.md5"), md5_line(dir / ".X-1-16.gwf"));
    const auto check = gwf::testing::read_back(result->temp_path);
    EXPECT_TRUE(check.ok()) << check.problems;
}

// Whatever holds the final name, a directory too, is left alone the same way.
TEST(WriteFrameFileAndRename, ADirectoryHoldingTheFinalNameIsKeptToo) {
    TempDir dir("rename-directory");
    // The nested entry keeps the directory non-empty, and the check below confirms that it
    // survived.
    fs::create_directories(dir / "X-1-16.gwf" / "occupied");
    FrameData frame = small_frame();
    testing::internal::CaptureStderr();
    const auto result = simple_frames::write_frame_file_and_rename(frame, dir.path().string(), "X", 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    ASSERT_TRUE(result.has_value()) << result.error().text;
    EXPECT_EQ(result->temp_path, (dir / ".X-1-16.gwf").string());
    EXPECT_TRUE(fs::exists(dir / "X-1-16.gwf" / "occupied"));
    EXPECT_EQ(file_bytes(dir / ".X-1-16.md5"), md5_line(dir / ".X-1-16.gwf"));
    // Only the dotted MD5 file is written; no MD5 file appears under the final name.
    EXPECT_FALSE(fs::exists(dir / "X-1-16.md5"));
}

// rename_without_replacing returns an errno value: 0 when it moves, EEXIST when the target exists
// (the target stays as it was), and ENOENT when the source is gone.
TEST(RenameWithoutReplacing, MovesOnlyToAFreeName) {
    TempDir dir("no-replace");
    std::ofstream(dir / "a") << "a";
    std::ofstream(dir / "b") << "b";
    EXPECT_EQ(simple_frames::rename_without_replacing((dir / "a").string(), (dir / "b").string()), EEXIST);
    EXPECT_EQ(file_bytes(dir / "b"), "b");
    EXPECT_EQ(simple_frames::rename_without_replacing((dir / "a").string(), (dir / "c").string()), 0);
    EXPECT_EQ(file_bytes(dir / "c"), "a");
    EXPECT_FALSE(fs::exists(dir / "a"));
    EXPECT_EQ(simple_frames::rename_without_replacing((dir / "a").string(), (dir / "d").string()), ENOENT);
}

// Only the last directory level is created. A missing parent fails with ErrorKind::Directory and
// the OS text for ENOENT, and nothing is made.
TEST(WriteFrameFile, DirectoryStep) {
    TempDir dir("directories");
    FrameData frame = small_frame();
    const auto missing_parent =
        simple_frames::write_frame_file(frame, (dir / "no" / "such").string(), "X", 1);
    ASSERT_FALSE(missing_parent.has_value());
    EXPECT_EQ(missing_parent.error().kind, simple_frames::ErrorKind::Directory);
    EXPECT_EQ(missing_parent.error().text, "No such file or directory (os error 2)");
    EXPECT_FALSE(fs::exists(dir / "no"));

    const auto created = simple_frames::write_frame_file(frame, (dir / "new").string(), "X", 1);
    ASSERT_TRUE(created.has_value());
    struct stat st {};
    // stat confirms that a real directory was created, not a file.
    ASSERT_EQ(::stat((dir / "new").c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
}

// In each of 20 rounds, four threads with distinct prefixes write into the same new directory at
// once, so each must succeed even when another thread creates that directory first.
TEST(WriteFrameFile, WritersCreatingTheSameDirectoryAllSucceed) {
    TempDir dir("race");
    for (int round = 0; round < 20; ++round) {
        const std::string target = (dir / fmt::format("gps-{}", round)).string();
        std::vector<FrameData> frames;
        for (int w = 0; w < 4; ++w) {
            frames.push_back(small_frame());
        }
        // One byte per writer: std::vector<bool> packs the flags into shared words.
        std::vector<char> ok(frames.size(), 0);
        std::vector<std::jthread> writers;
        for (std::size_t w = 0; w < frames.size(); ++w) {
            // w is captured by value so each thread writes its own flag; frames, ok and target are
            // shared by reference.
            writers.emplace_back([&, w] {
                ok[w] = simple_frames::write_frame_file(frames[w], target, fmt::format("W{}", w), 1)
                            .has_value();
            });
        }
        // Destroying the jthreads joins them all before the flags are read.
        writers.clear();
        for (std::size_t w = 0; w < ok.size(); ++w) {
            EXPECT_TRUE(ok[w]) << round << " " << w;
        }
    }
}

TEST(WriteFrameFile, AFailedWriteRemovesItsPartialFile) {
    TempDir dir("partial");
    // A unit text with a NUL cannot be stored; the writer fails part way.
    FrameData frame = small_frame(0, std::string("co\0unts", 7));
    const auto result = simple_frames::write_frame_file(frame, dir.path().string(), "X", 1);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind, simple_frames::ErrorKind::FrameLibrary);
    // The message quotes the unit only up to the NUL, as 'co'.
    EXPECT_EQ(result.error().text, "text cannot be stored in a frame file: 'co' holds a NUL byte");
    // An empty directory shows that the partial frame was removed and no MD5 file was left behind.
    EXPECT_TRUE(fs::is_empty(dir.path()));
}

TEST(WriteFrameFile, AnUnwritableMd5FileIsNotAnError) {
    TempDir dir("md5-blocked");
    // A directory at the MD5 path makes that file unwritable. The frame still counts as written,
    // and md5_written reports false.
    fs::create_directories(dir / "X-1-16.md5");
    FrameData frame = small_frame();
    const auto result = simple_frames::write_frame_file(frame, dir.path().string(), "X", 1);
    ASSERT_TRUE(result.has_value());
    EXPECT_TRUE(fs::exists(result->temp_path));
    EXPECT_FALSE(result->md5_written);
}

// On a disk that fills up just as the MD5 file is written, no truncated
// digest is left to call a good frame corrupt.
TEST(WriteFrameFile, AnMd5FileCutShortIsRemoved) {
    TempDir dir("md5-full");
    // A symlink to /dev/full opens, but every write to it fails with ENOSPC.
    fs::create_symlink("/dev/full", dir / "X-1-16.md5");
    FrameData frame = small_frame();
    const auto result = simple_frames::write_frame_file(frame, dir.path().string(), "X", 1);
    ASSERT_TRUE(result.has_value());
    EXPECT_FALSE(result->md5_written);
    // symlink_status checks the link itself, so this proves the writer removed the link rather
    // than just failing to reach its target.
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "X-1-16.md5")));
    EXPECT_TRUE(fs::exists(result->temp_path));
}

TEST(WriteFrameFile, GpsTimesBeyondTheHeaderFieldAreRefused) {
    TempDir dir("gps-range");
    FrameData frame = small_frame();
    const auto result =
        simple_frames::write_frame_file(frame, dir.path().string(), "X", std::uint64_t{1} << 32);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().text, "GPS time 4294967296 does not fit a frame header");
    EXPECT_TRUE(fs::is_empty(dir.path()));
}

}  // namespace
