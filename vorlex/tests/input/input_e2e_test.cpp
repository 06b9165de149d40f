// The daemon's input end to end: the real vorlex binary reads the front-end
// simulator's shared memory and asks the run-number test server for its run
// number; how the run ends shows in its lines and exit status.
#include <csignal>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include "support/child_process.hpp"
#include "support/private_ca_port.hpp"
#include "support/run_output.hpp"

namespace vorlex {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::ChildProcess;

// Directory of the built binaries, fixed by the build.
const std::string kBin = VORLEX_BIN_DIR;
// The first GPS second the simulator writes; the gps-jump test places its jump relative to it.
constexpr std::uint64_t kStartGps = 1300000000;
// The last line vorlex prints on every ending these tests expect, whether clean or failed.
const std::string kClosingLine = "All services have closed down, exiting vorlex_main_loop";

class InputEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        testing::use_private_ca_port();
        // The process id plus a per-process counter give each test its own shared-memory name and
        // temporary directory, so runs cannot share a buffer.
        static int runs = 0;
        buffer_ = fmt::format("vx_in_e2e_{}_{}", ::getpid(), ++runs);
        dir_ = fs::temp_directory_path() / buffer_;
        fs::create_directories(dir_ / "frames");
        // Two DCUs with eight channels in all, which kStartLines expects as ">>>found 8 channels".
        ChildProcess generate(kBin + "/vorlex-fe-sim",
                              {"generate", "--dir", (dir_ / "config").string(), "--dcus", "2", "--channels", "8"});
        ASSERT_EQ(generate.wait(10s), 0);

        server_.emplace(kBin + "/vorlex-run-number-server", std::vector<std::string>{"--port", "0"});
        auto listening = server_->wait_for_line_containing("listening on ", 5s);
        ASSERT_TRUE(listening);
        server_address_ = listening->substr(listening->find("127.0.0.1"));
    }

    void TearDown() override {
        // Output is shown before the children are reset, since their lines are read from the child
        // objects.
        if (HasFailure()) show_output();
        // vorlex stops first, then the simulator feeding it, then the server; the shared memory
        // and directory are removed only after all three.
        vorlex_.reset();
        simulator_.reset();
        server_.reset();
        ::shm_unlink(("/" + buffer_).c_str());
        fs::remove_all(dir_);
    }

    // The simulator from kStartGps at 4 times real time, then vorlex.
    void start(std::vector<std::string> faults, std::uint64_t seconds) {
        std::vector<std::string> args{"run", "--master", (dir_ / "config" / "master").string(), "--buffer",
                                      buffer_, "--size-mb", "8", "--start-gps", std::to_string(kStartGps),
                                      "--seconds", std::to_string(seconds), "--rate", "4"};
        args.insert(args.end(), faults.begin(), faults.end());
        simulator_.emplace(kBin + "/vorlex-fe-sim", args);
        // vorlex starts only after the simulator reports writing, so the buffer already exists and
        // is being filled.
        ASSERT_TRUE(simulator_->wait_for_line_containing("writing from GPS second", 10s));

        // The source joins the shared buffer, with size_mb=8 matching the simulator's --size-mb 8,
        // and the master channel file; standard error goes to a file for later checks.
        vorlex_.emplace(kBin + "/vorlex",
                        std::vector<std::string>{
                            "--ruk", "--raw-frames", "--period", "4", "--frame-dir", (dir_ / "frames").string(),
                            "--run-number-server", server_address_, "--source",
                            fmt::format("mbuf://{}?size_mb=8;file://{}", buffer_,
                                        (dir_ / "config" / "master").string())},
                        (dir_ / "stderr").string());
    }

    // What vorlex and the simulator said, for a failed test.
    void show_output() { testing::show_run_output(vorlex_, error_output(), simulator_); }

    // Reads vorlex's lines to its end; its exit status.
    int finish() { return testing::read_to_exit(*vorlex_, 30s); }

    std::string error_output() const { return testing::file_text(dir_ / "stderr"); }

    // The run number the test server handed out.
    std::string served_run_number() {
        // Gives "none" if the server prints no answer within 5 s.
        auto answered = server_->wait_for_line_containing(" answered ", 5s);
        if (!answered) return "none";
        // 10 is the length of " answered "; the run number is the word after it, up to the next
        // space.
        std::string rest = answered->substr(answered->find(" answered ") + 10);
        return rest.substr(0, rest.find(' '));
    }

    // Whether `expected` appear in `lines` in this order, other lines between.
    static ::testing::AssertionResult in_order(const std::vector<std::string>& lines,
                                               const std::vector<std::string>& expected) {
        // at moves past each match, so the expected lines must appear in order, and no line can
        // match two entries.
        auto at = lines.begin();
        for (const std::string& line : expected) {
            at = std::find(at, lines.end(), line);
            if (at == lines.end()) {
                std::string all;
                for (const auto& l : lines) all += l + "\n";
                return ::testing::AssertionFailure() << "missing, or out of order: \"" << line << "\" in\n" << all;
            }
            ++at;
        }
        return ::testing::AssertionSuccess();
    }

    std::string buffer_;
    fs::path dir_;
    std::string server_address_;
    std::optional<ChildProcess> server_;
    std::optional<ChildProcess> simulator_;
    std::optional<ChildProcess> vorlex_;
};

// The lines every run prints on the way to asking for its run number.
const std::vector<std::string> kStartLines{
    "Opening data stream", "waiting for a channel list to be available", "found a channel list",
    ">>>found 8 channels", "got stream, starting main input_loop", "initiating run number request"};

// Returns a copy of lines with more appended.
std::vector<std::string> with(std::vector<std::string> lines, const std::vector<std::string>& more) {
    lines.insert(lines.end(), more.begin(), more.end());
    return lines;
}

TEST_F(InputEndToEnd, GpsJumpEndsTheRunWithStatusOne) {
    // The simulator jumps forward 5 s at 24 s into the run, so vorlex expects jump_at but sees
    // jump_at + 5.
    const std::uint64_t jump_at = kStartGps + 24;
    start({"--gps-jump", fmt::format("{}:5", jump_at)}, 60);
    int status = finish();
    const std::string run_number = served_run_number();

    // The jump ends the run with exit status 1.
    EXPECT_EQ(status, 1);
    EXPECT_TRUE(in_order(vorlex_->lines(),
                         with(kStartLines, {fmt::format("run number value {} returned", run_number),
                                            fmt::format("Data jump, aborting for now, expecting gps {} found gps {}",
                                                        jump_at, jump_at + 5),
                                            "Logger: Source dq_input  - exiting", kClosingLine})));
    EXPECT_EQ(vorlex_->lines().back(), kClosingLine);
    // The input error must be the last thing on standard error, wrapped as a general pipeline
    // error.
    EXPECT_TRUE(error_output().ends_with(
        "\nError: VorlexDataPipelineError(\"An general error was returned, Input data jump\")\n"))
        << error_output();
}

TEST_F(InputEndToEnd, InterruptEndsTheRunInOrder) {
    start({}, 0);
    // The interrupt is sent only once the run number has arrived, so the startup sequence is
    // complete.
    auto returned = vorlex_->wait_for_line_containing("run number value ", 30s);
    ASSERT_TRUE(returned);
    vorlex_->signal(SIGINT);
    int status = finish();

    EXPECT_EQ(status, 0);
    EXPECT_EQ(*returned, fmt::format("run number value {} returned", served_run_number()));
    EXPECT_TRUE(in_order(vorlex_->lines(), with(kStartLines, {*returned, "Logger: Source dq_input  - exiting",
                                                               kClosingLine})));
    EXPECT_EQ(vorlex_->lines().back(), kClosingLine);
    // An interrupt ends the run with status 0 and no "Error:" line.
    EXPECT_EQ(error_output().find("Error:"), std::string::npos) << error_output();
}

TEST_F(InputEndToEnd, FrontEndsThatStopEndTheRunWithStatusOne) {
    // The simulator writes 20 s and then stops; vorlex gives up after 10 s with no new second and
    // exits with status 1 after a timeout error.
    start({}, 20);
    int status = finish();

    EXPECT_EQ(status, 1);
    EXPECT_TRUE(in_order(vorlex_->lines(),
                         with(kStartLines, {"No second from the front ends for 10 seconds, aborting for now",
                                            "Logger: Source dq_input  - exiting", kClosingLine})));
    EXPECT_TRUE(error_output().ends_with(
        "\nError: VorlexDataPipelineError(\"An general error was returned, Error reading or opening data "
        "stream - Timed out\")\n"))
        << error_output();
}

}  // namespace
}  // namespace vorlex
