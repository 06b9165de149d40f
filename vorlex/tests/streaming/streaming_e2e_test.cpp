// The daemon end to end with the fake streaming service: `vorlex --source
// "grpc://...;file://..." --raw-frames` describes the listed channels,
// streams them and writes raw frames, which are read back sample by sample;
// second trends and NDS1 live data from the same stream are checked against
// the service's pattern too.
#include <array>
#include <bit>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <thread>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "fake_service.hpp"
#include "frames_check.hpp"
#include "nds_client/nds_client.hpp"
#include "support/child_process.hpp"

namespace vorlex::pelk_loop {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using vorlex::testing::ChildProcess;
using testing::verify_streamed_frames;
using testing::verify_streamed_trends;

constexpr std::int64_t kStreamStart = 1'400'000'000;  // the fake service's first block

// All ten sample types and a 1 Hz channel; the fake service takes type and
// rate from the name.
const std::vector<std::string> kAllTypes{
    "X1:FAKE-FLOAT32_2048", "X1:FAKE-INT16_256", "X1:FAKE-UINT64_16", "X1:FAKE-INT32_32",
    "X1:FAKE-FLOAT64_64",   "X1:FAKE-UINT8_32",  "X1:FAKE-INT8_16",   "X1:FAKE-UINT16_16",
    "X1:FAKE-UINT32_32",    "X1:FAKE-INT64_128", "X1:FAKE-FLOAT32_1",
};
// Rates that give every block a whole number of samples, for the tests
// about the stream's order rather than its samples.
const std::vector<std::string> kFast{"X1:FAKE-FLOAT32_2048", "X1:FAKE-INT16_256", "X1:FAKE-UINT64_16",
                                     "X1:FAKE-FLOAT64_64", "X1:FAKE-INT8_16"};

template <typename T>
void append_big_endian(std::string& out, T value) {
    const auto bytes = std::bit_cast<std::array<char, sizeof(T)>>(value);
    out.append(bytes.rbegin(), bytes.rend());
}

// Stream samples [first, first + count) of the channel at index `c` of the
// request as an NDS1 block carries them (big-endian, a null reads 0): sample
// k is (31 c + k) % 100, less 50 for signed integers, over 4 for floating
// point; null where (k + c) % 17 == 16.
std::string pattern_big_endian(std::size_t c, const std::string& name, std::int64_t first, std::int64_t count) {
    const std::string type = name.substr(name.rfind('-') + 1, name.rfind('_') - name.rfind('-') - 1);
    std::string out;
    for (std::int64_t k = first; k < first + count; ++k) {
        const bool null = (k + static_cast<std::int64_t>(c)) % 17 == 16;
        const std::int64_t base = null ? 0 : (static_cast<std::int64_t>(c) * 31 + k) % 100;
        const std::int64_t signed_value = null ? 0 : base - 50;
        if (type == "INT16") append_big_endian(out, static_cast<std::int16_t>(signed_value));
        if (type == "INT32") append_big_endian(out, static_cast<std::int32_t>(signed_value));
        if (type == "INT64") append_big_endian(out, signed_value);
        if (type == "UINT32") append_big_endian(out, static_cast<std::uint32_t>(base));
        if (type == "FLOAT32") append_big_endian(out, static_cast<float>(static_cast<double>(base) / 4));
        if (type == "FLOAT64") append_big_endian(out, static_cast<double>(base) / 4);
    }
    return out;
}

std::int32_t rate_of(const std::string& name) { return std::stoi(name.substr(name.rfind('_') + 1)); }

class StreamingEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / fmt::format("streaming_e2e_{}_{}", ::getpid(),
                                                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_ / "frames");
    }
    void TearDown() override {
        if (!HasFailure()) fs::remove_all(dir_);
    }

    // Starts the fake service serving one endpoint with `ticket` (its JSON
    // members) and vorlex asking it for `channels`, with `outputs_` besides
    // the raw frames; `endpoints`, when given, replaces the one endpoint.
    void start(const std::vector<std::string>& channels, const std::string& ticket,
               std::optional<std::string> server = std::nullopt, std::optional<std::string> endpoints = std::nullopt) {
        std::vector<std::string> service_args{
            "--stream-endpoints", endpoints.value_or(fmt::format(R"([{{"locations":[],"ticket":{{{}}}}}])", ticket))};
        service_args.insert(service_args.end(), service_options_.begin(), service_options_.end());
        service_.emplace(std::move(service_args));
        std::ofstream list(dir_ / "channels.txt");
        for (const std::string& name : channels) list << name << "\n";
        list.close();
        std::vector<std::string> args{"--ruk", "--raw-frames", "--period", "4", "--frame-dir",
                                      (dir_ / "frames").string(), "--epics-prefix",
                                      fmt::format("X9:STREAM{}", ::getpid()), "--source",
                                      fmt::format("{};file://{}", server.value_or(service_->address()),
                                                  (dir_ / "channels.txt").string())};
        args.insert(args.end(), outputs_.begin(), outputs_.end());
        vorlex_.emplace(std::string(VORLEX_BIN_DIR) + "/vorlex", args, (dir_ / "vorlex.stderr").string());
    }

    // Sends SIGINT once vorlex has printed `line` and the service has been
    // quiet a while: vorlex stops in order, soon.
    void expect_sigint_stops_promptly(const std::string& line) {
        ASSERT_TRUE(vorlex_->wait_for_line_containing(line, 60s)) << lines();
        std::this_thread::sleep_for(500ms);
        const auto signalled = std::chrono::steady_clock::now();
        vorlex_->signal(SIGINT);
        EXPECT_EQ(finish(), 0) << lines();
        const auto took = std::chrono::steady_clock::now() - signalled;
        std::cout << "stopped " << std::chrono::duration_cast<std::chrono::milliseconds>(took).count()
                  << " ms after SIGINT\n";
        EXPECT_LT(took, 5s);
        EXPECT_TRUE(printed("MorvaneSource exiting due to done signal being seen")) << lines();
    }

    // Waits for vorlex to end on its own; its exit status.
    int finish() {
        while (vorlex_->read_line(60s)) {
        }
        return vorlex_->wait(30s);
    }

    bool printed(const std::string& line) const {
        const auto& lines = vorlex_->lines();
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }

    std::string lines() const {
        std::string all;
        for (const auto& line : vorlex_->lines()) all += line + "\n";
        return all;
    }

    std::string error_text() const {
        std::ifstream in(dir_ / "vorlex.stderr");
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    fs::path dir_;
    std::vector<std::string> outputs_;          // vorlex's options besides the raw frames
    std::vector<std::string> service_options_;  // the fake service's options besides its endpoints
    std::optional<arrow_flight::testing::FakeService> service_;
    std::optional<ChildProcess> vorlex_;
};

TEST_F(StreamingEndToEnd, OneSecondBlocksOfEveryTypeBecomeRawFrames) {
    start(kAllTypes, R"("blocks":13,"duration":1)");
    EXPECT_EQ(finish(), 1) << lines();  // the service's stream ends: the input failed
    EXPECT_TRUE(printed("MorvaneSource loaded 11 channels")) << lines();
    EXPECT_TRUE(printed("starring morvane loop, lookup metadata"));
    EXPECT_TRUE(printed("MorvaneSource requesting the following channel list:"));
    EXPECT_TRUE(printed("\tX1:FAKE-FLOAT32_1"));
    EXPECT_TRUE(printed("MorvaneSource entering free running loop"));
    EXPECT_TRUE(printed("MorvaneSource stream terminated early"));
    EXPECT_TRUE(printed("All services have closed down, exiting vorlex_main_loop"));
    EXPECT_TRUE(error_text().ends_with("Error: VorlexDataPipelineError(\"An general error was returned, MorvaneSource "
                                       "stream terminated early\")\n"))
        << error_text();
    verify_streamed_frames(dir_ / "frames", kAllTypes, kStreamStart, kStreamStart, kStreamStart + 8);
}

// The 1 Hz channel holds 0 or 1 samples in a sixteenth of a second and 1
// or 2 in a second and a half: the seconds must still be whole.
TEST_F(StreamingEndToEnd, SixteenthOfASecondBlocksOfEveryType) {
    start(kAllTypes, R"("blocks":144,"duration":0.0625)");
    EXPECT_EQ(finish(), 1) << lines();
    verify_streamed_frames(dir_ / "frames", kAllTypes, kStreamStart, kStreamStart, kStreamStart + 4);
}

TEST_F(StreamingEndToEnd, OneAndAHalfSecondBlocksOfEveryType) {
    start(kAllTypes, R"("blocks":9,"duration":1.5)");
    EXPECT_EQ(finish(), 1) << lines();
    verify_streamed_frames(dir_ / "frames", kAllTypes, kStreamStart, kStreamStart, kStreamStart + 8);
}

TEST_F(StreamingEndToEnd, GapEndsTheRunInOrder) {
    start(kFast, R"("blocks":13,"duration":1,"faults":[{"at":6,"kind":"gap"}])");
    EXPECT_EQ(finish(), 1) << lines();
    EXPECT_TRUE(printed("Expecting time 1400000006:0 got 1400000007:0")) << lines();
    EXPECT_TRUE(printed("Found a data jump in the morvane loop, aborting for now"));
    EXPECT_TRUE(printed("The last set of timestamps seen were [1400000001000000000, 1400000002000000000, "
                        "1400000003000000000, 1400000004000000000, 1400000005000000000]"));
    EXPECT_TRUE(printed("All services have closed down, exiting vorlex_main_loop"));
    EXPECT_TRUE(error_text().ends_with("Error: VorlexDataPipelineError(\"An general error was returned, MorvaneSource: "
                                       "data jump in the stream at gps 1400000007:0\")\n"))
        << error_text();
    // The frame before the gap is whole; the one it interrupts is not written.
    verify_streamed_frames(dir_ / "frames", kFast, kStreamStart, kStreamStart, kStreamStart);
    EXPECT_FALSE(fs::exists(dir_ / "frames" / fmt::format("X-X1_R-{}-4.gwf", kStreamStart + 4)));
}

TEST_F(StreamingEndToEnd, RedundantEndpointsRepeatBlocksThatAreSkipped) {
    // Two endpoints serve the same blocks; read in random order, each block
    // comes twice, the second time within the last five accepted ones.
    const std::string ticket = R"({"blocks":13,"duration":1,"pause_ms":20})";
    start(kFast, "", std::nullopt,
          fmt::format(R"([{{"locations":[],"ticket":{0}}},{{"locations":["@second"],"ticket":{0}}}])", ticket));
    EXPECT_EQ(finish(), 1) << lines();
    EXPECT_TRUE(printed("Found a block that is repeating the last time!!!! Skipping this input!!!")) << lines();
    EXPECT_FALSE(printed("Found a data jump in the morvane loop, aborting for now")) << lines();
    verify_streamed_frames(dir_ / "frames", kFast, kStreamStart, kStreamStart, kStreamStart + 8);
}

TEST_F(StreamingEndToEnd, SilentServiceStillStopsOnSigint) {
    start(kFast, R"("blocks":10,"duration":1,"faults":[{"at":3,"kind":"silent"}])");
    expect_sigint_stops_promptly("MorvaneSource entering free running loop");
}

TEST_F(StreamingEndToEnd, ServiceWithholdingItsAnswerStillStopsOnSigint) {
    service_options_ = {"--flight-info-delay-ms", "120000"};
    start(kFast, R"("blocks":3)");
    expect_sigint_stops_promptly("starring morvane loop, lookup metadata");
}

TEST_F(StreamingEndToEnd, ErrorItemsArePrintedAndTheStreamGoesOn) {
    // An endpoint without a ticket gives one error item and ends; the other
    // endpoint's blocks still come.
    start(kFast, "", std::nullopt,
          R"([{"locations":["@second"]},{"locations":[],"ticket":{"blocks":5,"duration":1}}])");
    EXPECT_EQ(finish(), 1) << lines();
    EXPECT_TRUE(printed("Error on receive ErrorMorvaneFlight(\"no flight ticket found\")")) << lines();
    EXPECT_TRUE(printed("MorvaneSource stream terminated early"));
    verify_streamed_frames(dir_ / "frames", kFast, kStreamStart, kStreamStart, kStreamStart);
}

TEST_F(StreamingEndToEnd, UndescribedChannelFailsTheDescription) {
    start({"X1:FAKE-FLOAT32_16", "X1:NOT-A-FAKE-CHANNEL"}, R"("blocks":3)");
    EXPECT_EQ(finish(), 1) << lines();
    EXPECT_TRUE(printed("found_error while describing channels: channel X1:NOT-A-FAKE-CHANNEL not described"))
        << lines();
    EXPECT_TRUE(printed("X1:FAKE-FLOAT32_16"));
    EXPECT_NE(error_text().find("channel X1:NOT-A-FAKE-CHANNEL not described"), std::string::npos) << error_text();
}

TEST_F(StreamingEndToEnd, UnreachableServiceFailsTheDescription) {
    start({"X1:FAKE-FLOAT32_16"}, R"("blocks":3)", "grpc://127.0.0.1:1");
    EXPECT_EQ(finish(), 1) << lines();
    EXPECT_TRUE(printed("found_error while describing channels: Morvane connection error transport error"))
        << lines();
}

// The README's command: raw frames, second trends and NDS1 live data from
// one stream. Two whole minutes of trend values are recomputed from the
// pattern; live blocks of the NDS1 types equal the pattern.
TEST_F(StreamingEndToEnd, SecondTrendsAndNdsLiveDataFromTheStream) {
    constexpr std::int64_t kMinute = 1'400'000'040;
    fs::create_directories(dir_ / "trends");
    outputs_ = {"--second-trend-frames", "--second-frame-dir", (dir_ / "trends").string(), "--second-frame-period",
                "1", "--nds", "--nds-port", "0"};
    // Slow enough for the NDS1 client to join while the stream flows.
    start(kAllTypes, fmt::format(R"("start":{},"blocks":150,"duration":1,"pause_ms":50)", kMinute));
    const auto listening = vorlex_->wait_for_line_containing("NDS1 Listening on 0.0.0.0:", 60s);
    ASSERT_TRUE(listening.has_value()) << lines();
    const auto port = static_cast<std::uint16_t>(std::stoi(listening->substr(listening->rfind(':') + 1)));
    // The server knows the channels once the first second has come in.
    ASSERT_TRUE(vorlex_->wait_for_line_containing("X-X1_R-", 60s).has_value()) << lines();

    std::vector<std::size_t> served;  // indexes of the channels whose types NDS1 carries
    std::string request = "start net-writer {";
    for (std::size_t c = 0; c < kAllTypes.size(); ++c) {
        if (pattern_big_endian(c, kAllTypes[c], 0, 1).empty()) continue;
        served.push_back(c);
        request += fmt::format(" \"{}\"", kAllTypes[c]);
    }
    auto connection = nds_client::Connection::open("127.0.0.1", port, 10s);
    ASSERT_TRUE(connection) << connection.error();
    ASSERT_TRUE(connection->send(request + " };\n"));
    auto accepted = connection->read_exact(16);
    ASSERT_TRUE(accepted) << accepted.error();
    EXPECT_EQ(accepted->substr(0, 12), "000000000000");
    for (int checked = 0; checked < 3;) {
        auto block = nds_client::read_block(*connection);
        ASSERT_TRUE(block) << block.error() << lines();
        if (block->is_reconfigure()) continue;
        std::string expected;
        for (std::size_t c : served) {
            const std::int32_t rate = rate_of(kAllTypes[c]);
            expected += pattern_big_endian(c, kAllTypes[c], rate * (block->gps - kMinute), rate * block->seconds);
        }
        EXPECT_TRUE(block->payload == expected) << "NDS1 block of GPS " << block->gps << " differs from the pattern";
        ++checked;
    }

    EXPECT_EQ(finish(), 1) << lines();  // the service's stream ends: the input failed
    verify_streamed_frames(dir_ / "frames", kAllTypes, kMinute, kMinute, kMinute + 144);
    verify_streamed_trends(dir_ / "trends", kAllTypes, kMinute, kMinute, kMinute + 60);
}

}  // namespace
}  // namespace vorlex::pelk_loop
