// The raw frames end to end: the front-end simulator writes into shared
// memory, vorlex turns it into frame files, and a verifier checks every file,
// every checksum and every sample through our own frame reader (and the
// independent checker, where it is at hand).
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include <csignal>
#include <sys/mman.h>
#include <unistd.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/child_process.hpp"
#include "gwfcheck_runner.hpp"

namespace vorlex {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::ChildProcess;

const std::string kBin = VORLEX_BIN_DIR;
const std::string kSource = VORLEX_SOURCE_DIR;

struct RunSettings {
    std::uint64_t period = 4;
    unsigned writers = 2;
    std::string directory_style = "simple";
    bool all_channels = false;
    // The simulator starts 12 seconds (3 s at 4 times real time) before the
    // first frame whose content is checked, time enough for vorlex to find
    // its channel list. Earlier frames may hold the partial second vorlex
    // starts with.
    std::uint64_t first_checked = 1000000000;
    unsigned frames = 2;
    // Faults for the simulator, as its options take them.
    std::vector<std::string> simulator_faults;
};

class RawFramesEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string test = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        dir_ = fs::temp_directory_path() / fmt::format("raw_e2e_{}_{}", ::getpid(), test);
        fs::remove_all(dir_);
        fs::create_directories(dir_ / "frames");
        static int runs = 0;
        buffer_ = fmt::format("vx_e2e_{}_{}", ::getpid(), ++runs);
        // Each DCU's fourth channel has rate 0: it sends nothing, and the two
        // channels after it in the file follow right where the third ends.
        auto generated = run_capture(fmt::format(
            "{}/vorlex-fe-sim generate --dir {} --dcus 2 --channels 12 --rates 16,64,256,0 "
            "--types Int16,Int32,Float32,Float64,UInt8,Complex32",
            kBin, (dir_ / "config").string()));
        ASSERT_TRUE(generated.has_value());
        master_ = *generated;
    }

    void TearDown() override {
        ::shm_unlink(("/" + buffer_).c_str());
        if (!HasFailure()) fs::remove_all(dir_);
    }

    static std::optional<std::string> run_capture(const std::string& command) {
        FILE* pipe = ::popen(command.c_str(), "r");
        if (!pipe) return std::nullopt;
        std::string out;
        char chunk[4096];
        while (std::size_t got = std::fread(chunk, 1, sizeof chunk, pipe)) out.append(chunk, got);
        if (::pclose(pipe) != 0) return std::nullopt;
        while (!out.empty() && out.back() == '\n') out.pop_back();
        return out;
    }

    // Runs the simulator and vorlex until the last frame to check is
    // written, then stops vorlex with SIGINT. Returns vorlex's lines.
    std::vector<std::string> run(const RunSettings& settings) {
        ChildProcess server(kBin + "/vorlex-run-number-server", {"--port", "0"});
        auto listening = server.wait_for_line_containing("listening on ", 5s);
        EXPECT_TRUE(listening.has_value());
        if (!listening) return {};
        const std::string server_address = listening->substr(listening->find("127.0.0.1"));

        // At 4 times real time a cycle comes every 15.6 ms, which leaves the
        // data store's 2 ms polling room on a busy machine.
        const std::uint64_t start = settings.first_checked - 12;
        const std::uint64_t last = settings.first_checked + (settings.frames - 1) * settings.period;
        std::string simulator = fmt::format(
            "exec {}/vorlex-fe-sim run --master {} --buffer {} --size-mb 16 --start-gps {} "
            "--seconds {} --rate 4",
            kBin, master_, buffer_, start, last + 2 * settings.period - start);
        for (const auto& fault : settings.simulator_faults) simulator += " " + fault;
        simulator += " > " + (dir_ / "fe-sim.log").string() + " 2>&1";
        ChildProcess front_end("/bin/sh", {"-c", simulator});

        std::vector<std::string> args{
            "--ruk", "--raw-frames", "--period", std::to_string(settings.period), "--raw-writers",
            std::to_string(settings.writers), "--directory-style", settings.directory_style,
            "--frame-dir", (dir_ / "frames").string(), "--run-number-server", server_address,
            "--source", fmt::format("mbuf://{}?size_mb=16;file://{}", buffer_, master_)};
        if (settings.all_channels) args.push_back("--status-all-channels");
        ChildProcess vorlex(kBin + "/vorlex", args);

        const std::string last_frame = fmt::format("X-X1_R-{}-{}.gwf", last, settings.period);
        EXPECT_TRUE(vorlex.wait_for_line_containing(last_frame, 60s).has_value());
        vorlex.signal(SIGINT);
        while (vorlex.read_line(10s)) {
        }
        EXPECT_EQ(vorlex.wait(10s), 0);
        front_end.signal(SIGINT);
        front_end.wait(10s);
        server.signal(SIGINT);
        server.wait(5s);
        return vorlex.lines();
    }

    // The run number the server gave, from vorlex's lines.
    static std::optional<int> run_number(const std::vector<std::string>& lines) {
        static const std::regex returned(R"(run number value (\d+) returned)");
        for (const auto& line : lines) {
            std::smatch match;
            if (std::regex_search(line, match, returned)) return std::stoi(match[1]);
        }
        return std::nullopt;
    }

    // Runs the verifier over every frame file; true when everything holds.
    bool verify(const RunSettings& settings, std::optional<int> run,
                const std::vector<std::string>& extra = {}) {
        std::string command = fmt::format(
            "/usr/bin/python3 {0}/vorlex/tests/raw_frames/raw_frames_verify.py --frames-root {1} --master {2} "
            "--period {3} --content-from {4} --min-frames {5} --layout {6} --status {7} "
            "--frame-dump {8}/vorlex-frame-dump --gwfcheck {9} "
            "--pattern {0}/tools/fe_sim/pattern.py",
            kSource, (dir_ / "frames").string(), master_, settings.period, settings.first_checked,
            settings.frames, settings.directory_style, settings.all_channels ? "all" : "fast",
            kBin, gwf::testing::independent_checker_path());
        if (run) command += fmt::format(" --run-number {}", *run);
        for (const auto& option : extra) command += " " + option;
        auto output = run_capture(command + " 2>&1; echo status=$?");
        if (!output) return false;
        std::cout << *output << "\n";
        return output->ends_with("status=0");
    }

    fs::path dir_;
    std::string buffer_;
    std::string master_;
};

TEST_F(RawFramesEndToEnd, SixteenSecondFramesFromMidFrameWithFourWritersByGps) {
    // vorlex starts some seconds into a frame: its first frame starts at the
    // next multiple of 16, and the second one lies in the next 100000-second
    // directory. A bad status word of DCU 2 shows in the dataValid vectors
    // of its fast channels.
    RunSettings settings;
    settings.period = 16;
    settings.writers = 4;
    settings.directory_style = "by-gps";
    settings.first_checked = 1299999984;
    settings.simulator_faults = {"--bad-status 1299999990:2:0x4000"};
    const auto lines = run(settings);
    const auto run = run_number(lines);
    ASSERT_TRUE(run.has_value());
    EXPECT_GT(*run, 0);
    EXPECT_TRUE(fs::exists(dir_ / "frames" / "12999" / "X-X1_R-1299999984-16.gwf"));
    EXPECT_TRUE(fs::exists(dir_ / "frames" / "13000" / "X-X1_R-1300000000-16.gwf"));
    EXPECT_TRUE(verify(settings, run, {"--first-gps 1299999984", "--bad-status 1299999990:2:0x4000"}));
}

TEST_F(RawFramesEndToEnd, OneWriterStatusOnAllChannelsByPrefixAndGps) {
    RunSettings settings;
    settings.period = 2;
    settings.writers = 1;
    settings.directory_style = "by-prefix-and-gps";
    settings.all_channels = true;
    settings.first_checked = 1100000000;
    settings.frames = 3;
    // A cycle that DCU 2 leaves out reads as missing data.
    settings.simulator_faults = {"--bad-status 1100000003:1:0x4000", "--miss-cycle 1100000004:5:2"};
    const auto lines = run(settings);
    EXPECT_TRUE(verify(settings, run_number(lines),
                       {"--bad-status 1100000003:1:0x4000", "--left-out-cycle 1100000004:5:2"}));
}

TEST_F(RawFramesEndToEnd, ConfigurationChangeBetweenFramesByGps) {
    // DCU 1's channel file changes during the second frame; vorlex takes the
    // new list at the end of that frame, so no frame mixes the two. Until
    // then DCU 1's seconds carry the "configuration changed" status and no
    // samples. Both writers put their frames into one new directory.
    RunSettings settings;
    settings.period = 4;
    settings.writers = 2;
    settings.directory_style = "by-gps";
    settings.first_checked = 1200000000;
    settings.frames = 3;
    settings.simulator_faults = {"--config-change 1200000005:1"};
    const auto lines = run(settings);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "Raw frame channel list changed mid-frame"), 0);
    EXPECT_TRUE(verify(settings, run_number(lines),
                       {"--config-changed 1200000005:1", "--config-changed 1200000006:1",
                        "--config-changed 1200000007:1"}));
}

}  // namespace
}  // namespace vorlex
