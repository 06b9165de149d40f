// Faults outside the process, end to end: the real daemon fed by the
// front-end simulator, writing into directories it cannot use, onto a disk
// that fills up, over frames already stored, asking a run-number server
// that breaks the protocol, and stopped by SIGHUP unless nohup ignored it.
// It must keep acquiring, say what went wrong, protect what is stored and
// end with a true status.
#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <memory>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <sys/mman.h>
#include <unistd.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "frame_check.hpp"
#include "support/child_process.hpp"
#include "support/private_ca_port.hpp"
#include "support/small_tmpfs.hpp"

namespace vorlex {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::ChildProcess;
using testing::SmallTmpfs;

const std::string kBin = VORLEX_BIN_DIR;
const std::string kClosingLine = "All services have closed down, exiting vorlex_main_loop";
// Frames of 2 s, so that at 4 times real time one is due every half second.
constexpr std::uint64_t kPeriod = 2;
// The simulator's first second; frames are checked from a few seconds on,
// once vorlex has found its channel list.
constexpr std::uint64_t kStartGps = 1000000000;

std::string read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class RawFrameFaultsEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        testing::use_private_ca_port();
        const std::string test = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        dir_ = fs::temp_directory_path() / fmt::format("raw_faults_{}_{}", ::getpid(), test);
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        static int runs = 0;
        buffer_ = fmt::format("vx_rawfault_{}_{}", ::getpid(), ++runs);
        ChildProcess generate(kBin + "/vorlex-fe-sim",
                              {"generate", "--dir", (dir_ / "config").string(), "--dcus", "2", "--channels",
                               "12", "--rates", "16,256"});
        auto master = generate.read_line(10s);
        ASSERT_TRUE(master.has_value());
        ASSERT_EQ(generate.wait(10s), 0);
        master_ = *master;
    }

    void TearDown() override {
        ::shm_unlink(("/" + buffer_).c_str());
        if (!HasFailure()) fs::remove_all(dir_);
    }

    // The simulator at 4 times real time from kStartGps, for long enough.
    std::unique_ptr<ChildProcess> start_front_end() {
        return std::make_unique<ChildProcess>(
            "/bin/sh",
            std::vector<std::string>{
                "-c", fmt::format("exec {}/vorlex-fe-sim run --master {} --buffer {} --size-mb 16 "
                                  "--start-gps {} --seconds 600 --rate 4 > {} 2>&1",
                                  kBin, master_, buffer_, kStartGps, (dir_ / "fe-sim.log").string())});
    }

    std::unique_ptr<ChildProcess> start_vorlex(const fs::path& frames, std::vector<std::string> extra = {}) {
        std::vector<std::string> args{
            "--ruk",         "--raw-frames",
            "--period",      std::to_string(kPeriod),
            "--raw-writers", "2",
            "--frame-dir",   frames.string(),
            "--source",      fmt::format("mbuf://{}?size_mb=16;file://{}", buffer_, master_)};
        args.insert(args.end(), extra.begin(), extra.end());
        return std::make_unique<ChildProcess>(kBin + "/vorlex", args, (dir_ / "vorlex.err").string());
    }

    std::string error_output() const { return read_text(dir_ / "vorlex.err"); }

    // The "Error: " lines of standard error; other lines there are notes.
    std::string error_lines() const {
        std::istringstream all(error_output());
        std::string errors;
        for (std::string line; std::getline(all, line);) {
            if (line.starts_with("Error: ")) errors += line + "\n";
        }
        return errors;
    }

    // Stops vorlex with `signal` and returns its exit status, all output read.
    static int stop(ChildProcess& vorlex, int signal_number) {
        vorlex.signal(signal_number);
        while (vorlex.read_line(20s)) {
        }
        return vorlex.wait(20s);
    }

    static bool has_line(const ChildProcess& process, const std::string& line) {
        return std::find(process.lines().begin(), process.lines().end(), line) != process.lines().end();
    }

    static std::string frame_name(std::uint64_t gps) { return fmt::format("X-X1_R-{}-{}.gwf", gps, kPeriod); }

    fs::path dir_;
    std::string buffer_;
    std::string master_;
};

// A directory the writers cannot use stops the start at once, naming the
// directory and the reason, instead of losing every frame of the run.
TEST_F(RawFrameFaultsEndToEnd, AFrameDirectoryTheWritersCannotUseStopsTheStart) {
    struct Case {
        fs::path frames;
        std::string error;
    };
    std::vector<Case> cases{{dir_ / "missing" / "frames",
                             "Error: VorlexConfigurationError(\"raw frame directory '" +
                                 (dir_ / "missing" / "frames").string() +
                                 "' does not exist, nor does its parent '" + (dir_ / "missing").string() +
                                 "': No such file or directory (os error 2)\")\n"}};
    // Root may write into any directory of a writable file system: it
    // needs a read-only one; anybody else a directory without write permission.
    const bool root = ::geteuid() == 0;
    auto read_only = root ? SmallTmpfs::mount(dir_ / "read-only", 1 << 20, true) : std::nullopt;
    if (read_only) {
        cases.push_back(
            {read_only->path(), "Error: VorlexConfigurationError(\"raw frame directory '" +
                                    read_only->path().string() +
                                    "' is not writable: Read-only file system (os error 30)\")\n"});
    }
    if (!root) {
        const fs::path no_write = dir_ / "no-write";
        fs::create_directories(no_write);
        fs::permissions(no_write, fs::perms::owner_read | fs::perms::owner_exec);
        cases.push_back({no_write, "Error: VorlexConfigurationError(\"raw frame directory '" + no_write.string() +
                                       "' is not writable: Permission denied (os error 13)\")\n"});
    }
    for (const auto& c : cases) {
        auto vorlex = start_vorlex(c.frames);
        EXPECT_EQ(vorlex->wait(30s), 1) << c.frames;
        EXPECT_EQ(error_lines(), c.error);
        EXPECT_FALSE(has_line(*vorlex, kClosingLine));
    }
}

// The disk is full for a while: the frames it could not take are reported
// with their files and the OS error, leave no partial files, and the daemon
// goes on writing once there is room. After SIGINT the exit status says
// that frames were lost.
TEST_F(RawFrameFaultsEndToEnd, ADiskFullForAWhileLosesOnlyTheFramesItCouldNotTake) {
    auto disk = SmallTmpfs::mount(dir_ / "disk", 4 << 20);
    if (!disk) GTEST_SKIP() << "no small file system to fill";
    const fs::path frames = disk->path() / "frames";
    fs::create_directories(frames);
    ASSERT_TRUE(disk->fill("filler"));

    auto front_end = start_front_end();
    auto vorlex = start_vorlex(frames);
    const std::regex lost_line(
        R"(dq_raw_write\d: error writing frame (\S+): Frame writing error - cannot write )"
        R"(frame file: '(\S+)': No space left on device; the frame is lost, writing goes on)");
    auto first_loss = vorlex->wait_for_line_containing("error writing frame", 60s);
    ASSERT_TRUE(first_loss.has_value()) << error_output();
    std::smatch lost;
    ASSERT_TRUE(std::regex_match(*first_loss, lost, lost_line)) << *first_loss;
    const fs::path lost_frame = lost[1].str();
    const fs::path lost_partial = lost[2].str();

    fs::remove(disk->path() / "filler");
    // Writing goes on: two frames after the room came back.
    ASSERT_TRUE(vorlex->wait_for_line_containing("wrote frame: ", 30s).has_value()) << error_output();
    auto written = vorlex->wait_for_line_containing("wrote frame: ", 30s);
    ASSERT_TRUE(written.has_value()) << error_output();
    EXPECT_EQ(stop(*vorlex, SIGINT), 1);
    front_end->signal(SIGINT);
    front_end->wait(10s);

    EXPECT_FALSE(fs::exists(lost_frame));
    EXPECT_FALSE(fs::exists(lost_partial));
    const fs::path stored = written->substr(std::string("wrote frame: ").size());
    EXPECT_TRUE(fs::exists(stored));
    EXPECT_EQ(read_text(fs::path(stored).replace_extension(".md5")).size(), 33u);
    const auto reread = gwf::testing::read_back(stored);
    EXPECT_TRUE(reread.ok()) << reread.problems;
    EXPECT_TRUE(has_line(*vorlex, kClosingLine));
    const std::regex error_line(
        R"(Error: (\d+) raw frames could not be written \(last: cannot write frame file: )"
        R"('\S+': No space left on device\)\n)");
    std::smatch summary;
    const std::string errors = error_lines();
    ASSERT_TRUE(std::regex_match(errors, summary, error_line)) << errors;
    EXPECT_GE(std::stoi(summary[1]), 1);
}

// Restarted over seconds already on disk: the stored frame and its MD5 file
// stay, the new frame keeps its temporary name, and unfinished files of an
// earlier run are listed at start.
TEST_F(RawFrameFaultsEndToEnd, StoredFramesAreNeverReplaced) {
    const fs::path frames = dir_ / "frames";
    fs::create_directories(frames);
    const std::uint64_t stored_gps = kStartGps + 8;
    std::ofstream(frames / frame_name(stored_gps)) << "stored frame";
    std::ofstream(frames / fmt::format("X-X1_R-{}-{}.md5", stored_gps, kPeriod)) << "stored digest\n";
    const fs::path unfinished = frames / ("." + frame_name(kStartGps - 100));
    std::ofstream(unfinished) << "half a frame";

    auto front_end = start_front_end();
    auto vorlex = start_vorlex(frames);
    EXPECT_TRUE(
        vorlex
            ->wait_for_line_containing(
                "1 unfinished frame files left by an earlier run (kept, not deleted): " + unfinished.string(),
                30s)
            .has_value());
    const std::string kept = "dq_raw_write_final: " + (frames / frame_name(stored_gps)).string() +
                             " already exists and is kept; the new frame stays under " +
                             (frames / ("." + frame_name(stored_gps))).string();
    EXPECT_TRUE(vorlex->wait_for_line_containing(kept, 60s).has_value()) << error_output();
    EXPECT_TRUE(vorlex
                    ->wait_for_line_containing(
                        "wrote frame: " + (frames / frame_name(stored_gps + kPeriod)).string(), 30s)
                    .has_value());
    EXPECT_EQ(stop(*vorlex, SIGINT), 0);
    front_end->signal(SIGINT);
    front_end->wait(10s);

    EXPECT_EQ(read_text(frames / frame_name(stored_gps)), "stored frame");
    EXPECT_EQ(read_text(frames / fmt::format("X-X1_R-{}-{}.md5", stored_gps, kPeriod)), "stored digest\n");
    const auto kept_frame = gwf::testing::read_back(frames / ("." + frame_name(stored_gps)));
    EXPECT_TRUE(kept_frame.ok()) << kept_frame.problems;
    EXPECT_EQ(read_text(frames / fmt::format(".X-X1_R-{}-{}.md5", stored_gps, kPeriod)).size(), 33u);
    EXPECT_TRUE(fs::exists(unfinished));
    EXPECT_EQ(error_lines(), "");
}

// The test process's disposition of `signals` while a child starts, which
// the child inherits.
class DispositionAtStart {
public:
    DispositionAtStart(std::initializer_list<int> signals, void (*disposition)(int)) {
        for (const int signal_number : signals) {
            previous_.emplace_back(signal_number, std::signal(signal_number, disposition));
        }
    }
    ~DispositionAtStart() {
        for (const auto& [signal_number, disposition] : previous_) std::signal(signal_number, disposition);
    }
    DispositionAtStart(const DispositionAtStart&) = delete;
    DispositionAtStart& operator=(const DispositionAtStart&) = delete;

private:
    std::vector<std::pair<int, void (*)(int)>> previous_;
};

// SIGHUP, as from a closed terminal, stops the daemon in order. Started as
// `nohup vorlex &` from a script, with SIGHUP and SIGINT ignored, SIGHUP
// stays ignored: the daemon goes on writing frames until SIGINT stops it in
// order.
TEST_F(RawFrameFaultsEndToEnd, SighupStopsInOrderUnlessIgnoredAtStart) {
    for (const bool ignored_at_start : {false, true}) {
        const std::string name = ignored_at_start ? "ignored" : "default";
        const fs::path frames = dir_ / ("frames-" + name);
        fs::create_directories(frames);
        auto front_end = start_front_end();
        std::unique_ptr<ChildProcess> vorlex;
        {
            DispositionAtStart at_start({SIGHUP, SIGINT}, ignored_at_start ? SIG_IGN : SIG_DFL);
            vorlex = start_vorlex(frames);
        }
        ASSERT_TRUE(vorlex->wait_for_line_containing("wrote frame: ", 60s).has_value())
            << name << error_output();
        if (ignored_at_start) {
            vorlex->signal(SIGHUP);
            // A frame is due every half second: several in 3 s, and the source never stops.
            const auto lines_before = vorlex->lines().size();
            const auto until = std::chrono::steady_clock::now() + 3s;
            while (vorlex->read_line(std::chrono::duration_cast<std::chrono::milliseconds>(
                until - std::chrono::steady_clock::now()))) {
            }
            const std::vector<std::string> after(vorlex->lines().begin() + lines_before, vorlex->lines().end());
            EXPECT_GE(std::count_if(after.begin(), after.end(),
                                    [](const std::string& line) { return line.starts_with("wrote frame: "); }),
                      2);
            EXPECT_FALSE(has_line(*vorlex, "Logger: Source dq_input  - exiting"));
            EXPECT_FALSE(has_line(*vorlex, kClosingLine));
            EXPECT_EQ(stop(*vorlex, SIGINT), 0);
        } else {
            EXPECT_EQ(stop(*vorlex, SIGHUP), 0);
        }
        front_end->signal(SIGINT);
        front_end->wait(10s);
        ::shm_unlink(("/" + buffer_).c_str());
        EXPECT_TRUE(has_line(*vorlex, "Logger: Sink dq_raw_write_final  - exiting")) << name;
        EXPECT_TRUE(has_line(*vorlex, kClosingLine)) << name;
        EXPECT_EQ(error_lines(), "") << name;
    }
}

// A run-number server that closes the connection, cuts its reply short or
// answers another version is named and backed off; acquisition goes on.
TEST_F(RawFrameFaultsEndToEnd, ARunNumberServerThatBreaksTheProtocolIsNamedAndBackedOff) {
    const std::pair<std::string, std::string> modes[] = {
        {"close", "The run number server closed the connection before replying"},
        {"short-reply", "The run number server's reply was cut short"},
        {"wrong-version", "The run number server replied with an unknown version"},
    };
    const fs::path frames = dir_ / "frames";
    fs::create_directories(frames);
    for (const auto& [mode, text] : modes) {
        ChildProcess server(kBin + "/vorlex-run-number-server", {"--port", "0", "--mode", mode});
        auto listening = server.wait_for_line_containing("listening on ", 5s);
        ASSERT_TRUE(listening.has_value());
        const std::string address = listening->substr(listening->find("127.0.0.1"));
        auto front_end = start_front_end();
        auto vorlex = start_vorlex(frames, {"--run-number-server", address});
        EXPECT_TRUE(vorlex
                        ->wait_for_line_containing(
                            "Run number server " + address + " broke the protocol: " + text, 60s)
                        .has_value())
            << mode;
        EXPECT_TRUE(vorlex->wait_for_line_containing("Backing off run number server until ", 5s).has_value())
            << mode;
        EXPECT_TRUE(vorlex->wait_for_line_containing("wrote frame: ", 60s).has_value()) << mode;
        EXPECT_EQ(stop(*vorlex, SIGINT), 0) << mode;
        front_end->signal(SIGINT);
        front_end->wait(10s);
        ::shm_unlink(("/" + buffer_).c_str());
        server.signal(SIGINT);
        server.wait(5s);
    }
}

}  // namespace
}  // namespace vorlex
