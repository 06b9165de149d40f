// Runs the real `vorlex` executable and checks its streams and exit status.
#include "support/private_ca_port.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

// Passed to posix_spawn so the child runs with the test's own environment.
extern char** environ;

namespace {

// The settings line vorlex prints first for --ruk --raw-frames with default values. The Ruk test
// swaps in its own source and frame directory before comparing.
const std::string kReferenceLine =
    "ConfigInfo { source: \"mbuf://local_dc?size_mb=100;file:///tmp/daq/master\", raw_data: "
    "Some(RawFrameConfig { detector: Ruk4k, frame_type: \"X-X1_R\", frame_dir: Simple(\"frames/raw\"), "
    "period_seconds: 16, num_writers: 2, status_vectors: FastChannelsOnly }), sec_trend_data: None, "
    "min_trend_data: None, min_trend_raw_data: None, detector: Ruk4k, epics_prefix: \"X2:DAQ-NEW\", "
    "nds: None, run_number_server: None, run_number_version: Some(V1), dump_graph: None }";
// The exact text --dump-ifo-description prints; the read-back test writes it to a file and passes
// it to vorlex.
const std::string kSample =
    "name = \"H1\"\nprefix = \"H1\"\nlatitude = 0.8119199551\nlongitude = -2.0840000343\n"
    "elevation = 142.5540008544922\narm_x_azimuth = 5.654898643493652\n"
    "arm_y_azimuth = 4.083674430847168\narm_x_altitude = -0.0006195000023581088\n"
    "arm_y_altitude = 0.00001249999968422344\narm_x_midpoint = 449.0\narm_y_midpoint = 449.0\n"
    "local_time = -28800\n";

// status holds the exit code, or 128 plus the signal number; out stays empty when standard output
// went to an unread pipe.
struct ProcessResult {
    int status = -1;
    std::string out;
    std::string err;
};

class VorlexProcess : public testing::Test {
protected:
    void SetUp() override {
        vorlex::testing::use_private_ca_port();
        // One directory per test process, named with the pid, holds the captured streams and any
        // frames; TearDown removes it along with everything inside.
        dir_ = std::filesystem::path(testing::TempDir()) / ("vorlex_process_" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir_);
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    static std::string read(const std::filesystem::path& path) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    // Runs vorlex with `args`; standard output goes to a file, or to a pipe
    // nobody reads when `closed_stdout` is set.
    ProcessResult run_vorlex(const std::vector<std::string>& args, bool closed_stdout = false) {
        // VORLEX_BIN_DIR is defined outside this file and names the folder that holds the built
        // executable.
        std::string binary = std::string(VORLEX_BIN_DIR) + "/vorlex";
        std::vector<char*> argv{binary.data()};
        // posix_spawn takes non-const char pointers, so the arguments are copied into strings that
        // stay alive until the spawn returns.
        std::vector<std::string> copies(args);
        for (auto& arg : copies) argv.push_back(arg.data());
        // The argument vector must end with a null pointer.
        argv.push_back(nullptr);

        auto out_path = dir_ / "stdout", err_path = dir_ / "stderr";
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        int pipe_fds[2] = {-1, -1};
        // The read end is closed before the spawn, so any write the child makes to standard output
        // finds no reader.
        if (closed_stdout) {
            EXPECT_EQ(::pipe(pipe_fds), 0);
            ::close(pipe_fds[0]);
            posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
        } else {
            // Truncates on every run, so earlier output in the same directory cannot leak into
            // this result.
            posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        }
        posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        pid_t pid = 0;
        int rc = posix_spawn(&pid, binary.c_str(), &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        // The parent closes its copy of the write end; the child keeps the copy duplicated onto
        // descriptor 1.
        if (pipe_fds[1] >= 0) ::close(pipe_fds[1]);
        EXPECT_EQ(rc, 0) << binary;
        int wait_status = 0;
        ::waitpid(pid, &wait_status, 0);
        ProcessResult result;
        // A death by signal shows as 128 + the signal number.
        result.status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : 128 + WTERMSIG(wait_status);
        // In closed mode no stdout file was written, so none is read.
        if (!closed_stdout) result.out = read(out_path);
        result.err = read(err_path);
        return result;
    }

    std::filesystem::path dir_;
};

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::stringstream stream(text);
    for (std::string line; std::getline(stream, line);) out.push_back(line);
    return out;
}

TEST_F(VorlexProcess, Version) {
    auto result = run_vorlex({"--version"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, "vorlex 0.1.0\n");
    EXPECT_EQ(result.err, "");
}

TEST_F(VorlexProcess, HelpGoesToStandardOutput) {
    auto result = run_vorlex({"--help"});
    EXPECT_EQ(result.status, 0);
    EXPECT_TRUE(result.out.starts_with("Usage: vorlex")) << result.out;
    EXPECT_NE(result.out.find("The data source name"), std::string::npos);
    EXPECT_EQ(result.err, "");
}

TEST_F(VorlexProcess, UsageErrorsExitWith2AndPrintNothingOnStandardOutput) {
    // Each case is a usage error: two detectors, a repeated flag, values given to flags that take
    // none, a port of 65536, a fractional or empty period, an unknown directory style, a
    // positional argument, a source holding a lone 0xFF byte, and a dump combined with two
    // detectors.
    const std::vector<std::vector<std::string>> cases = {
        {"--ruk", "--vam"}, {"--nds", "--nds"}, {"--nds=true"}, {"--nds-port", "65536"},
        {"--period", "1.5"}, {"--period="}, {"--directory-style", "BY-GPS"}, {"positional"},
        {"--source", "\xFF"}, {"--dump-ifo-description", "--ruk", "--vam"},
    };
    for (const auto& args : cases) {
        auto result = run_vorlex(args);
        // args.front() identifies which case failed.
        EXPECT_EQ(result.status, 2) << args.front();
        EXPECT_EQ(result.out, "") << args.front();
        EXPECT_NE(result.err.find("Usage: vorlex"), std::string::npos) << result.err;
    }
}

TEST_F(VorlexProcess, NoDetectorIsAConfigurationError) {
    auto result = run_vorlex({});
    // A configuration error exits with 1, unlike the usage errors, which exit with 2, and it
    // prints no usage text.
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err,
              "Error: VorlexConfigurationError(\"please select a detector: --ruk, --vam, --test-x2, "
              "--post-processed, or --ifo-description-file\")\n");
}

// The warning goes to standard output even though the run then fails on standard error for lack of
// an output.
TEST_F(VorlexProcess, WarningThenOutputError) {
    auto result = run_vorlex({"--post-processed", "--status-all-channels"});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out,
              "Warning: --status-all-channels has no effect with --post-processed; postprocessed "
              "(FrProcData) frames carry no dataValid status vectors\n");
    EXPECT_EQ(result.err,
              "Error: VorlexConfigurationError(\"please select at least one output: --raw-frames, "
              "--second-trend-frames, --minute-trend-frames, --minute-raw-trends, or --nds\")\n");
}

TEST_F(VorlexProcess, MissingDescriptionFileNamesThePathAsPassed) {
    // A path with spaces and quotes is named as passed, with its quotes escaped in the debug text.
    auto result = run_vorlex({"--ifo-description-file", "no \"such\" file.toml", "--nds"});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err,
              "Error: VorlexConfigurationError(\"cannot read 'no \\\"such\\\" file.toml': No such file "
              "or directory (os error 2)\")\n");
}

// The settings line comes first, before the graph is built; a source of no
// known kind then fails the input stage, and no closing line follows.
TEST_F(VorlexProcess, RukWithRawFramesPrintsTheSettingsLineFirst) {
    // "foo" is a source of no known kind, so assembly fails after the settings line has been
    // printed.
    auto result = run_vorlex({"--ruk", "--raw-frames", "--source", "foo", "--frame-dir", dir_.string()});
    EXPECT_EQ(result.status, 1);
    auto out = lines(result.out);
    ASSERT_GE(out.size(), 1U);
    std::string expected = kReferenceLine;
    const std::string default_source = "mbuf://local_dc?size_mb=100;file:///tmp/daq/master";
    // Builds the expected line by replacing the default source and frame directory in the
    // reference with the values passed here.
    expected.replace(expected.find(default_source), default_source.size(), "foo");
    const std::string default_frame_dir = "frames/raw";
    expected.replace(expected.find(default_frame_dir), default_frame_dir.size(), dir_.string());
    EXPECT_EQ(out.front(), expected);
    // No closing line: the failure comes during assembly, before any service has started.
    EXPECT_EQ(std::count(out.begin(), out.end(), "All services have closed down, exiting vorlex_main_loop"), 0);
    EXPECT_EQ(result.err,
              "Error: VorlexDataPipelineError(\"An general error was returned, No valid source was "
              "found, could not build graph\")\n");
}

// The trend branches are built from the consumers up: the minute output's
// accumulator, then the minute chain's, then the second trends'; their
// points need an input of a known kind, checked before anything starts.
TEST_F(VorlexProcess, TrendOutputsNeedAKnownSourceScheme) {
    auto result = run_vorlex({"--ruk", "--second-trend-frames", "--second-frame-dir", dir_.string(),
                              "--minute-trend-frames", "--minute-frame-dir", dir_.string(), "--source", "mbuf:/x"});
    EXPECT_EQ(result.status, 1);
    auto out = lines(result.out);
    // The order in which the accumulators are created shows the trend branches are built from the
    // consumers up.
    const std::vector<std::string> created{"created TrendAccumulator<60> with period of 3600",
                                           "created TrendAccumulator<1> with period of 60",
                                           "created TrendAccumulator<1> with period of 600"};
    std::vector<std::string> seen;
    std::copy_if(out.begin(), out.end(), std::back_inserter(seen),
                 [](const std::string& line) { return line.starts_with("created TrendAccumulator"); });
    EXPECT_EQ(seen, created);
    EXPECT_EQ(result.err,
              "Error: GeneralError(\"General error Unrecognized source scheme for trend input: mbuf:/x\")\n");
}

TEST_F(VorlexProcess, DumpedDescriptionReadsBack) {
    auto dump = run_vorlex({"--dump-ifo-description", "--raw-writers", "0"});
    EXPECT_EQ(dump.status, 0);
    EXPECT_EQ(dump.out, kSample);
    EXPECT_EQ(dump.err, "");

    auto path = (dir_ / "ifo.toml").string();
    // Writes the dumped text as a description file, to be read back in the next run.
    std::ofstream(path) << dump.out;
    auto result = run_vorlex({"--ifo-description-file", path, "--nds"});
    auto out = lines(result.out);
    ASSERT_FALSE(out.empty());
    // The read-back values print in a shorter form than in the dump, so the test matches the
    // printed form.
    EXPECT_NE(out.front().find(
                  "detector: Custom(CustomDetectorDescription { name: \"H1\", prefix: \"H1\", latitude: "
                  "0.8119199551, longitude: -2.0840000343, elevation: 142.554, arm_x_azimuth: 5.6548986, "
                  "arm_y_azimuth: 4.0836744, arm_x_altitude: -0.0006195, arm_y_altitude: 1.25e-5, "
                  "arm_x_midpoint: 449.0, arm_y_midpoint: 449.0, local_time: -28800 })"),
              std::string::npos)
        << out.front();
    // With --nds and no port given, the NDS settings use port 8088.
    EXPECT_NE(out.front().find("nds: Some(NDSConfig { port: 8088 })"), std::string::npos);
}

TEST_F(VorlexProcess, AClosedStandardOutputDoesNotKillTheProcess) {
    // The same failing assembly as the Ruk test, but with standard output going to a pipe nobody
    // reads.
    auto result = run_vorlex({"--ruk", "--raw-frames", "--source", "foo"}, /*closed_stdout=*/true);
    EXPECT_EQ(result.status, 1);  // the assembly's error, not a signal
}

}  // namespace
