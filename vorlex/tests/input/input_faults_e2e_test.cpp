// Bad data from the front ends, their channel files or their shared memory,
// end to end: the real vorlex against vorlex-fe-sim with its faults. Nothing
// wrong is ever written as good data, the daemon says in one line what it
// refused and why, and goes on or ends with a clear "Error:" line.
#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include "support/child_process.hpp"
#include "gwfcheck_runner.hpp"
#include "support/private_ca_port.hpp"
#include "support/run_output.hpp"

namespace vorlex {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::ChildProcess;

const std::string kBin = VORLEX_BIN_DIR;
const std::string kSource = VORLEX_SOURCE_DIR;
constexpr std::uint64_t kPeriod = 4;

std::size_t count_containing(const std::vector<std::string>& lines, const std::string& text) {
    return std::size_t(std::count_if(lines.begin(), lines.end(),
                                     [&](const std::string& line) { return line.find(text) != std::string::npos; }));
}

class InputFaultsEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        testing::use_private_ca_port();
        static int runs = 0;
        buffer_ = fmt::format("vx_faults_{}_{}", ::getpid(), ++runs);
        dir_ = fs::temp_directory_path() / buffer_;
        fs::remove_all(dir_);
        fs::create_directories(dir_ / "frames");
    }

    void TearDown() override {
        if (HasFailure()) show_output();
        vorlex_.reset();
        simulator_.reset();
        ::shm_unlink(("/" + buffer_).c_str());
        if (!HasFailure()) fs::remove_all(dir_);
    }

    // Two DCUs of six channels each, at 16, 64 and 256 Hz.
    fs::path generate(const std::vector<std::string>& extra = {}) {
        std::vector<std::string> args{"generate", "--dir", (dir_ / "config").string(), "--dcus", "2",
                                      "--channels", "12", "--rates", "16,64,256", "--types",
                                      "Int16,Int32,Float32,Float64,UInt8,Complex32"};
        args.insert(args.end(), extra.begin(), extra.end());
        ChildProcess generator(kBin + "/vorlex-fe-sim", args);
        EXPECT_EQ(generator.wait(10s), 0);
        return dir_ / "config" / "master";
    }

    void start_simulator(const fs::path& master, std::uint64_t start_gps, std::uint64_t seconds,
                         const std::vector<std::string>& faults, std::string rate = "4", std::string size_mb = "8") {
        std::vector<std::string> args{"run", "--master", master.string(), "--buffer", buffer_, "--size-mb", size_mb,
                                      "--start-gps", std::to_string(start_gps), "--seconds", std::to_string(seconds),
                                      "--rate", rate};
        args.insert(args.end(), faults.begin(), faults.end());
        simulator_.emplace(kBin + "/vorlex-fe-sim", args);
        ASSERT_TRUE(simulator_->wait_for_line_containing("writing from GPS second", 10s));
    }

    void start_vorlex(const fs::path& master) {
        vorlex_.emplace(kBin + "/vorlex",
                        std::vector<std::string>{"--ruk", "--raw-frames", "--period", std::to_string(kPeriod),
                                                 "--frame-dir", (dir_ / "frames").string(), "--source",
                                                 fmt::format("mbuf://{}?size_mb=8;file://{}", buffer_, master.string())},
                        (dir_ / "stderr").string());
    }

    std::string frame_name(std::uint64_t start) const { return fmt::format("X-X1_R-{}-{}.gwf", start, kPeriod); }

    // Waits for the frame starting at `start`, then stops vorlex in order.
    int stop_after_frame(std::uint64_t start) {
        EXPECT_TRUE(vorlex_->wait_for_line_containing(frame_name(start), 60s));
        vorlex_->signal(SIGINT);
        return finish();
    }

    // Reads vorlex's lines to its end; its exit status.
    int finish() { return testing::read_to_exit(*vorlex_, 60s); }

    std::string error_output() const { return testing::file_text(dir_ / "stderr"); }

    // Whether vorlex's last words were the "Error:" line of its input failing with `message`.
    ::testing::AssertionResult ended_with_error(const std::string& message) const {
        const std::string line =
            fmt::format("Error: VorlexDataPipelineError(\"An general error was returned, {}\")\n", message);
        if (error_output().ends_with(line)) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "standard error does not end with " << line << error_output();
    }

    // The frames from `from` on hold every sample of `master`'s channels as
    // the simulator wrote them, with the extra expectations of the verifier.
    bool verify(const fs::path& master, std::uint64_t from, const std::vector<std::string>& extra) {
        std::string command = fmt::format(
            "/usr/bin/python3 {0}/vorlex/tests/raw_frames/raw_frames_verify.py --frames-root {1} --master {2} "
            "--period {3} --content-from {4} --min-frames 1 --frame-dump {5}/vorlex-frame-dump --gwfcheck {6} "
            "--pattern {0}/tools/fe_sim/pattern.py --run-number 0",
            kSource, (dir_ / "frames").string(), master.string(), kPeriod, from, kBin,
            gwf::testing::independent_checker_path());
        for (const auto& option : extra) command += " " + option;
        command += " > " + (dir_ / "verify.log").string() + " 2>&1";
        const int status = std::system(command.c_str());
        std::cout << testing::file_text(dir_ / "verify.log");
        return status == 0;
    }

    void show_output() { testing::show_run_output(vorlex_, error_output(), simulator_); }

    std::string buffer_;
    fs::path dir_;
    std::optional<ChildProcess> simulator_;
    std::optional<ChildProcess> vorlex_;
};

TEST_F(InputFaultsEndToEnd, PaddedDcuFirstInTheBlockIsReadWhole) {
    // DCU 1 lies first in every cycle block and states 100 bytes more than its
    // 126 bytes of channels, with DCU 2's data right after the padding.
    const auto master = generate();
    start_simulator(master, 1300000000, 40, {"--pad", "1:100"});
    start_vorlex(master);
    EXPECT_EQ(stop_after_frame(1300000012), 0);

    const auto& lines = vorlex_->lines();
    EXPECT_EQ(count_containing(lines, "DCU 1 (X1FES1) states 226 bytes of data, its channels take 126: the 100 bytes "
                                      "after them are left unread"),
              1u);
    EXPECT_EQ(count_containing(lines, "cut short in cycle"), 0u);
    EXPECT_EQ(count_containing(lines, "refused in cycle"), 0u);
    EXPECT_TRUE(verify(master, 1300000008, {}));
}

TEST_F(InputFaultsEndToEnd, DcuCutShortLosesOnlyItsChannelsPastTheCut) {
    // DCU 1 lies first; in two seconds it sends 56 of its 126 bytes, with
    // DCU 2's data right after. Its channels at bytes 46-62 and 62-126 no
    // longer fit; the rest of DCU 1 and all of DCU 2 read as sent.
    const auto master = generate();
    const std::uint64_t cut = 1300000017;
    start_simulator(master, cut - 13, 40,
                    {"--cut-short", fmt::format("{}:1:70", cut), "--cut-short", fmt::format("{}:1:70", cut + 1)});
    start_vorlex(master);
    EXPECT_EQ(stop_after_frame(1300000020), 0);

    const auto& lines = vorlex_->lines();
    // One line for both seconds: the report waits 10 s between lines.
    EXPECT_EQ(count_containing(lines, ": its header states 56 bytes of data, its channels take 126; the channels that "
                                      "do not fit in 56 bytes read as missing (1 cycles since the last report)"),
              1u);
    EXPECT_EQ(count_containing(lines, "data of DCU 1 (X1FES1) cut short in cycle "), 1u);
    EXPECT_EQ(count_containing(lines, "refused in cycle"), 0u);
    EXPECT_TRUE(verify(master, 1300000012,
                       {fmt::format("--cut-short {}:1:70", cut), fmt::format("--cut-short {}:1:70", cut + 1)}));
}

TEST_F(InputFaultsEndToEnd, DuplicateNamesKeepTheFirstChannel) {
    // Channel 3 of DCU 1 is named like its channel 0; channel 1 of DCU 2 like
    // channel 2 of DCU 1. The frames hold each name once, with the data of the
    // first channel of that name.
    const auto master = generate({"--same-name", "1:0:1:3", "--same-name", "1:2:2:1"});
    start_simulator(master, 1300000000, 40, {});
    start_vorlex(master);
    EXPECT_EQ(stop_after_frame(1300000012), 0);

    const std::string one = (dir_ / "config" / "x1fes1.ini").string();
    const std::string two = (dir_ / "config" / "x1fes2.ini").string();
    const auto& lines = vorlex_->lines();
    EXPECT_EQ(count_containing(lines, fmt::format("channel X1:FES1-INT16_0000 of {} is left out: {} has a channel of "
                                                  "that name", one, one)),
              1u);
    EXPECT_EQ(count_containing(lines, fmt::format("channel X1:FES1-INT16_0002 of {} is left out: {} has a channel of "
                                                  "that name", two, one)),
              1u);
    EXPECT_EQ(count_containing(lines, ">>>found 10 channels"), 1u);
    EXPECT_EQ(count_containing(lines, "do not fit their frame slots"), 0u);

    // The channels the frames must hold: the files without the later duplicates.
    fs::create_directories(dir_ / "expected");
    std::string expected_master;
    std::set<std::string> seen;
    for (const std::string& path : {one, two}) {
        std::istringstream in(testing::file_text(path));
        std::string out, line;
        bool keep = true;
        while (std::getline(in, line)) {
            if (line.starts_with("[") && line != "[default]") keep = seen.insert(line).second;
            if (keep) out += line + "\n";
        }
        const fs::path copy = dir_ / "expected" / fs::path(path).filename();
        std::ofstream(copy) << out;
        expected_master += copy.string() + "\n";
    }
    std::ofstream(dir_ / "expected" / "master") << expected_master;
    EXPECT_TRUE(verify(dir_ / "expected" / "master", 1300000008, {}));
}

TEST_F(InputFaultsEndToEnd, ShrinkingBufferEndsTheRunWithItsCause) {
    const auto master = generate();
    start_simulator(master, 1300000000, 60, {"--shrink", "1300000020:65536"});
    start_vorlex(master);
    EXPECT_EQ(finish(), 1);
    const std::string cause = fmt::format("the shared-memory object /{} has shrunk to 65536 bytes, below the 8388608 "
                                          "bytes mapped: the front ends' buffer can no longer be read",
                                          buffer_);
    EXPECT_EQ(count_containing(vorlex_->lines(), "updater loop err General error - " + cause), 1u);
    EXPECT_TRUE(ended_with_error("Error reading or opening data stream - General error - " + cause));
}

TEST_F(InputFaultsEndToEnd, BufferLargerThanItsSizeIsRefusedAtOpen) {
    const auto master = generate();
    start_simulator(master, 1300000000, 60, {}, "4", "16");
    start_vorlex(master);
    EXPECT_EQ(finish(), 1);
    EXPECT_TRUE(ended_with_error(fmt::format(
        "Error reading or opening data stream - Invalid memory buffer: the shared-memory object /{} holds 16777216 "
        "bytes (16 MB), not the 8388608 bytes (8 MB) that size_mb=8 gives",
        buffer_)));
}

TEST_F(InputFaultsEndToEnd, BrokenChannelFilesAreReportedOnceAndTheRestRuns) {
    // The front ends run both DCUs; vorlex's master names DCU 1's file, a
    // missing file and a binary file in place of DCU 2's.
    const auto master = generate();
    const fs::path missing = dir_ / "config" / "x1gone.ini";
    const fs::path binary = dir_ / "config" / "x1binary.ini";
    std::ofstream(binary, std::ios::binary) << std::string("\x7f" "ELF\x02\x01\x01\0\xff\xfe\n", 12);
    const fs::path broken = dir_ / "config" / "broken_master";
    std::ofstream(broken) << (dir_ / "config" / "x1fes1.ini").string() << "\n"
                          << missing.string() << "\n"
                          << binary.string() << "\n";
    start_simulator(master, 1300000000, 60, {});
    start_vorlex(broken);
    EXPECT_EQ(stop_after_frame(1300000016), 0);

    const auto& lines = vorlex_->lines();
    EXPECT_EQ(count_containing(lines, fmt::format("channel file {} skipped: Unable to open file (No such file or "
                                                  "directory)", missing.string())),
              1u);
    EXPECT_EQ(count_containing(lines, fmt::format("channel file {} skipped: line 1: Error reading ini or par file "
                                                  "(peek1)", binary.string())),
              1u);
    // DCU 2's checksum stays unresolved, yet the files are read once.
    EXPECT_EQ(count_containing(lines, "attempting to load metadata from"), 1u);
    EXPECT_EQ(count_containing(lines, ">>>found 6 channels"), 1u);
    // The frames hold DCU 1's channels, whole.
    const fs::path usable = dir_ / "config" / "usable_master";
    std::ofstream(usable) << (dir_ / "config" / "x1fes1.ini").string() << "\n";
    EXPECT_TRUE(verify(usable, 1300000008, {}));
}

TEST_F(InputFaultsEndToEnd, EmptyMasterFileIsNamedAsTheCause) {
    const auto master = generate();
    const fs::path empty = dir_ / "config" / "empty_master";
    std::ofstream(empty) << "# no channel files yet\n";
    start_simulator(master, 1300000000, 0, {});
    start_vorlex(empty);
    EXPECT_EQ(finish(), 1);
    const std::string cause = fmt::format("master file {} names no usable channel file", empty.string());
    EXPECT_EQ(count_containing(vorlex_->lines(), cause), 2u);  // when loaded, and when giving up
    EXPECT_EQ(count_containing(vorlex_->lines(), "attempting to load metadata from"), 1u);
    EXPECT_TRUE(ended_with_error("There are no channels configured for this vorlex system: " + cause));
}

TEST_F(InputFaultsEndToEnd, ChannelListOfTestPointsOnlyIsNamedAsTheCause) {
    const auto master = generate({"--test-points", "2"});
    const fs::path points = dir_ / "config" / "points_master";
    std::ofstream(points) << (dir_ / "config" / "tpchn_x1fes1.par").string() << "\n";
    start_simulator(master, 1300000000, 0, {});
    start_vorlex(points);
    EXPECT_EQ(finish(), 1);
    const std::string cause = "the 2 channels of the channel list are all test points, which are not acquired";
    EXPECT_EQ(count_containing(vorlex_->lines(), "no channel to acquire: " + cause), 1u);
    EXPECT_TRUE(ended_with_error("There are no channels configured for this vorlex system: " + cause));
}

TEST_F(InputFaultsEndToEnd, BufferWithoutCyclesIsNamedAsTheCause) {
    const auto master = generate();
    start_vorlex(master);  // no front end writes: vorlex creates the object
    EXPECT_EQ(finish(), 1);
    const std::string cause = "no front end writes into the buffer: its cycle counter did not move for 4 s";
    EXPECT_EQ(count_containing(vorlex_->lines(), "could not find a channel list: " + cause), 1u);
    EXPECT_TRUE(ended_with_error("There are no channels configured for this vorlex system: " + cause));
}

TEST_F(InputFaultsEndToEnd, LateStartWritesNoFrameFromAPartialSecond) {
    // vorlex starts before the front ends, which begin at a frame boundary:
    // the store starts after their first cycles, so that second is partial.
    // At real time the stream begins with it; the first frame must not.
    const auto master = generate();
    start_vorlex(master);
    ASSERT_TRUE(vorlex_->wait_for_line_containing("waiting for a channel list to be available", 10s));
    const std::uint64_t first = 1300000000;
    start_simulator(master, first, 30, {}, "1");
    EXPECT_EQ(stop_after_frame(first + kPeriod), 0);
    EXPECT_EQ(count_containing(vorlex_->lines(), frame_name(first)), 0u);
    EXPECT_TRUE(verify(master, first + kPeriod, {fmt::format("--first-gps {}", first + kPeriod)}));
}

}  // namespace
}  // namespace vorlex
