// A second-trend frame whose final name is taken, end to end: the real
// daemon, fed by the fake streaming service as fast as it sends, restarts
// over a minute whose trend frame is stored already. The stored file and its
// MD5 file must stay as they are, the new frame must be whole under its
// temporary name, one line must name both files, and the frame must not
// count as lost: SIGINT still ends the run with status 0.
#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "fake_service.hpp"
#include "frame_check.hpp"
#include "support/child_process.hpp"
#include "support/private_ca_port.hpp"

namespace vorlex::trends {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using gwf::testing::file_bytes;
using gwf::testing::md5_line;
using vorlex::testing::ChildProcess;

// A whole minute: the first second-trend frame of the stream is
// [kMinute, kMinute + 60), with nothing to fill in before it.
constexpr std::int64_t kMinute = 1'400'000'040;
const std::vector<std::string> kChannels{"X1:FAKE-FLOAT32_256", "X1:FAKE-INT16_16", "X1:FAKE-FLOAT64_16"};

class TrendNameTakenEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        vorlex::testing::use_private_ca_port();
        dir_ = fs::temp_directory_path() / fmt::format("trend_name_taken_{}", ::getpid());
        fs::remove_all(dir_);
        fs::create_directories(dir_ / "frames");
        fs::create_directories(dir_ / "trends");
    }
    void TearDown() override {
        if (!HasFailure()) fs::remove_all(dir_);
    }

    std::string all_lines() const {
        std::string all;
        for (const auto& line : vorlex_->lines()) all += line + "\n";
        return all;
    }

    fs::path dir_;
    std::optional<arrow_flight::testing::FakeService> service_;
    std::optional<ChildProcess> vorlex_;
};

TEST_F(TrendNameTakenEndToEnd, AStoredSecondTrendFrameIsKeptAndTheNewOneStaysUnderItsTemporaryName) {
    const fs::path trends = dir_ / "trends";
    const fs::path stored = trends / fmt::format("X-X1_T-{}-60.gwf", kMinute);
    const fs::path stored_md5 = trends / fmt::format("X-X1_T-{}-60.md5", kMinute);
    const fs::path temp = trends / fmt::format(".X-X1_T-{}-60.gwf", kMinute);
    const fs::path temp_md5 = trends / fmt::format(".X-X1_T-{}-60.md5", kMinute);
    std::ofstream(stored) << "stored frame";
    std::ofstream(stored_md5) << "stored digest\n";

    // Two minutes and a bit at once, then nothing until vorlex is stopped:
    // the first trend frame meets the stored one, the second is written.
    service_.emplace(std::vector<std::string>{
        "--stream-endpoints",
        fmt::format(R"([{{"locations":[],"ticket":{{"start":{},"blocks":200,"duration":1,)"
                    R"("faults":[{{"at":125,"kind":"silent"}}]}}}}])",
                    kMinute)});
    std::ofstream list(dir_ / "channels.txt");
    for (const std::string& name : kChannels) list << name << "\n";
    list.close();
    vorlex_.emplace(std::string(VORLEX_BIN_DIR) + "/vorlex",
                    std::vector<std::string>{
                        "--ruk", "--raw-frames", "--period", "4", "--frame-dir", (dir_ / "frames").string(),
                        "--second-trend-frames", "--second-frame-dir", trends.string(), "--second-frame-period",
                        "1", "--epics-prefix", fmt::format("X9:TRENDTAKEN{}", ::getpid()), "--source",
                        fmt::format("{};file://{}", service_->address(), (dir_ / "channels.txt").string())},
                    (dir_ / "vorlex.stderr").string());

    // Once the writer has taken on the next minute, it is done with the first.
    for (int frame = 0; frame < 2; ++frame) {
        ASSERT_TRUE(vorlex_->wait_for_line_containing("write_trend_frame<1> called", 60s).has_value())
            << all_lines() << file_bytes(dir_ / "vorlex.stderr");
    }
    vorlex_->signal(SIGINT);
    while (vorlex_->read_line(30s)) {
    }
    EXPECT_EQ(vorlex_->wait(30s), 0) << all_lines() << file_bytes(dir_ / "vorlex.stderr");

    const std::string kept_line = "dq_sec_trend_writer: " + stored.string() +
                                  " already exists and is kept; the new frame stays under " + temp.string();
    const auto& lines = vorlex_->lines();
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& line) { return line.find("already exists") != std::string::npos; }),
              1)
        << all_lines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), kept_line), lines.end()) << all_lines();
    const std::string out = all_lines();
    const std::string err = file_bytes(dir_ / "vorlex.stderr");
    EXPECT_EQ(out.find("error writing trend frame"), std::string::npos) << out;
    EXPECT_EQ(err.find("could not be written"), std::string::npos) << err;
    EXPECT_EQ(out.find("could not be written"), std::string::npos) << out;
    EXPECT_EQ(err.find("Error: "), std::string::npos) << err;
    EXPECT_EQ(err.find("wrote frame: " + stored.string()), std::string::npos) << err;

    EXPECT_EQ(file_bytes(stored), "stored frame");
    EXPECT_EQ(file_bytes(stored_md5), "stored digest\n");
    ASSERT_TRUE(fs::exists(temp));
    EXPECT_EQ(file_bytes(temp_md5), md5_line(temp));
    const auto kept = gwf::testing::read_back(temp);
    ASSERT_TRUE(kept.ok()) << kept.problems;
    EXPECT_EQ(kept.frame().gtime_s, kMinute);
    EXPECT_EQ(kept.frame().dt, 60);
    EXPECT_EQ(kept.frame().adc.size(), 5 * kChannels.size());

    // The next minute got its final name and its own MD5 file.
    const fs::path next = trends / fmt::format("X-X1_T-{}-60.gwf", kMinute + 60);
    ASSERT_TRUE(fs::exists(next)) << err;
    EXPECT_EQ(file_bytes(trends / fmt::format("X-X1_T-{}-60.md5", kMinute + 60)), md5_line(next));
    EXPECT_TRUE(gwf::testing::read_back(next).ok());
}

}  // namespace
}  // namespace vorlex::trends
