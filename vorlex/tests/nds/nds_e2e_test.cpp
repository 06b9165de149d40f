// The NDS1 server end to end: the front-end simulator writes shared memory,
// the real daemon writes raw frames and serves NDS1 clients on a real port,
// and every streamed sample is checked against the simulator's documented
// pattern.
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include "fe_sim/pattern.hpp"
#include "ifo_stream/channel_config.hpp"
#include "nds_client/nds_client.hpp"
#include "support/child_process.hpp"
#include "support/private_ca_port.hpp"
#include "vorlex/nds/status_listing.hpp"

namespace vorlex::nds {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using vorlex::testing::ChildProcess;

// Directory of the built programs, set at build time.
const std::string kBin = VORLEX_BIN_DIR;

// The samples of one second as the stream carries them: big-endian, a
// complex value as its two floats.
std::string big_endian(const ifo_stream::SampleBuffer& samples) {
    // Reverses each sample's bytes in place in the host byte order of sample_bytes; a Complex32
    // value is reversed as two 4-byte floats, so {1, -2} gives 3f800000 c0000000 rather than one
    // 8-byte swap.
    const auto type = ifo_stream::sample_type(samples);
    const std::size_t word = type == ifo_stream::DataType::Complex32 ? 4 : ifo_stream::data_type_width(type);
    const auto raw = ifo_stream::sample_bytes(samples);
    std::string out(raw.size(), '\0');
    for (std::size_t at = 0; at < raw.size(); at += word) {
        for (std::size_t k = 0; k < word; ++k) out[at + k] = static_cast<char>(raw[at + word - 1 - k]);
    }
    return out;
}

// Whether `got` differs from `expected` only where it holds zero bytes: the
// cycles a data store polling on a busy machine missed read as zeros.
bool differs_only_by_zeros(const std::string& got, const std::string& expected) {
    // Equal strings also count as differing only by zeros; a size difference never does.
    if (got.size() != expected.size()) return false;
    for (std::size_t i = 0; i < got.size(); ++i) {
        // A byte may disagree only where the received byte is zero; any other mismatch fails.
        if (got[i] != expected[i] && got[i] != '\0') return false;
    }
    return true;
}

class NdsEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        vorlex::testing::use_private_ca_port();
        const std::string test = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        // The directory name carries the pid and test name so tests and parallel runs do not share
        // files.
        dir_ = fs::temp_directory_path() / fmt::format("nds_e2e_{}_{}", ::getpid(), test);
        fs::remove_all(dir_);
        fs::create_directories(dir_ / "frames");
        // The shared-memory name uses the pid and the length of the test name; TearDown unlinks
        // it.
        buffer_ = fmt::format("vx_nds_{}_{}", ::getpid(), test.size());
        // 4 rates by 11 types on each of 2 front ends: every type at every
        // rate, 0 included (listed, and streamed as no bytes).
        ChildProcess generate(kBin + "/vorlex-fe-sim", {"generate", "--dir", (dir_ / "config").string(), "--dcus", "2",
                                                        "--channels", "88", "--rates", "16,64,256,0", "--types", "all"});
        // The generator's first output line is the path of the master channel file used by the
        // simulator and the daemon.
        auto master = generate.read_line(30s);
        ASSERT_TRUE(master.has_value());
        ASSERT_EQ(generate.wait(30s), 0);
        master_ = *master;
        auto list = ifo_stream::load_channel_config(master_);
        ASSERT_TRUE(list.has_value());
        // These channels, in file order, are what listings and streamed blocks are compared
        // against.
        channels_ = list->channels;
    }

    void TearDown() override {
        ::shm_unlink(("/" + buffer_).c_str());
        // On failure the directory, with its logs and frames, is kept for inspection.
        if (!HasFailure()) fs::remove_all(dir_);
    }

    ChildProcess start_simulator() {
        // The shell sends the simulator's output to a log file; exec replaces the shell so a
        // signal to this child reaches the simulator itself.
        return ChildProcess("/bin/sh", {"-c", fmt::format("exec {}/vorlex-fe-sim run --master {} --buffer {} --size-mb 16 "
                                                          "--rate 4 > {} 2>&1",
                                                          kBin, master_, buffer_, (dir_ / "fe-sim.log").string())});
    }

    std::vector<std::string> vorlex_args(std::uint16_t port) const {
        // Port 0 lets the system choose a free port, read back later by listening_port; the source
        // reads the shared buffer and the master channel file.
        return {"--ruk", "--raw-frames", "--period", "4", "--frame-dir", (dir_ / "frames").string(), "--nds",
                "--nds-port", std::to_string(port), "--source",
                fmt::format("mbuf://{}?size_mb=16;file://{}", buffer_, master_)};
    }

    static std::optional<std::uint16_t> listening_port(ChildProcess& vorlex) {
        auto line = vorlex.wait_for_line_containing("NDS1 Listening on 0.0.0.0:", 30s);
        if (!line) return std::nullopt;
        // The port is the number after the last colon of the listening line.
        return static_cast<std::uint16_t>(std::stoi(line->substr(line->rfind(':') + 1)));
    }

    fs::path dir_;
    std::string buffer_;
    std::string master_;
    std::vector<ifo_stream::IFOChannel> channels_;
};

// The client tool's output lines, or nothing when it failed.
std::optional<std::vector<std::string>> run_client(const std::vector<std::string>& args) {
    ChildProcess client(kBin + "/vorlex-nds-client", args);
    // Reads every output line until the tool's output ends, so lines() holds them all before the
    // exit status is checked.
    while (client.read_line(30s)) {
    }
    if (client.wait(30s) != 0) return std::nullopt;
    return client.lines();
}

TEST_F(NdsEndToEnd, ServesTheSimulatorsChannelsWhileWritingFramesAndStopsOnSigint) {
    ChildProcess front_end = start_simulator();
    ChildProcess vorlex(kBin + "/vorlex", vorlex_args(0), (dir_ / "vorlex.err").string());
    auto port = listening_port(vorlex);
    ASSERT_TRUE(port.has_value());
    // A line naming a raw frame shows that data is flowing before any client connects.
    ASSERT_TRUE(vorlex.wait_for_line_containing("X-X1_R-", 60s).has_value()) << "no raw frame written";

    // The tool, as a user runs it.
    auto version = run_client({"--port", std::to_string(*port), "version"});
    ASSERT_TRUE(version.has_value());
    EXPECT_EQ(*version, std::vector<std::string>{"version 12 revision 2"});
    auto listed = run_client({"--port", std::to_string(*port), "list"});
    ASSERT_TRUE(listed.has_value());
    // The list output has two more lines than channels; 88 is 2 front ends * 4 rates * 11 types.
    ASSERT_EQ(listed->size(), 2 + channels_.size());
    EXPECT_EQ(listed->front(), "88 channels");
    const auto& watched_channel = channels_.front();
    auto watched = run_client({"--port", std::to_string(*port), "watch", "--blocks", "1", "--samples", "2",
                               watched_channel.name});
    ASSERT_TRUE(watched.has_value());
    // The watch output is five lines: writer number, reconfigure, one line not checked here, the
    // data block's GPS line and the channel's samples.
    ASSERT_EQ(watched->size(), 5U);
    EXPECT_EQ((*watched)[0], "writer 00000000");
    EXPECT_EQ((*watched)[1], "reconfigure");
    EXPECT_TRUE((*watched)[3].starts_with("data gps ")) << (*watched)[3];
    EXPECT_TRUE((*watched)[4].starts_with("  " + watched_channel.name + ": ")) << (*watched)[4];

    // Both listings agree with the channel files.
    auto connection = nds_client::Connection::open("127.0.0.1", *port, 10s);
    ASSERT_TRUE(connection) << connection.error();
    ASSERT_TRUE(connection->send("status channels 2;\n"));
    auto two = nds_client::read_status_channels_2(*connection);
    ASSERT_TRUE(two) << two.error();
    ASSERT_TRUE(connection->send("status channels 3;\n"));
    auto three = nds_client::read_status_channels_3(*connection);
    ASSERT_TRUE(three) << three.error();
    ASSERT_EQ(two->size(), channels_.size());
    ASSERT_EQ(three->size(), channels_.size());
    for (std::size_t i = 0; i < channels_.size(); ++i) {
        const auto& c = channels_[i];
        EXPECT_EQ((*two)[i].name, c.name);
        EXPECT_EQ((*two)[i].rate, c.data_rate);
        EXPECT_EQ((*two)[i].type_code, nds_type_code(c.data_type));
        // The gain is compared as the eight hex digits of the float's bit pattern.
        EXPECT_EQ((*two)[i].gain, fmt::format("{:08x}", std::bit_cast<std::uint32_t>(c.signal_gain)));
        EXPECT_EQ((*two)[i].units, c.units);
        EXPECT_EQ((*three)[i].name, c.name);
        EXPECT_EQ((*three)[i].offset, float_text(c.signal_offset));
    }

    // Every channel, streamed: each data block equals the pattern.
    std::string request = "start net-writer {";
    for (const auto& c : channels_) request += fmt::format(" \"{}\"", c.name);
    ASSERT_TRUE(connection->send(request + " };\n"));
    auto accepted = connection->read_exact(16);
    ASSERT_TRUE(accepted) << accepted.error();
    // The first 12 of the 16 accepted bytes are the "0000" code and writer number "00000000".
    EXPECT_EQ(accepted->substr(0, 12), "000000000000");
    auto reconfigure = nds_client::read_block(*connection);
    ASSERT_TRUE(reconfigure && reconfigure->is_reconfigure());
    // The first seconds may lack cycles written before the daemon read them.
    std::optional<std::uint32_t> sequence;
    int missed_cycles = 0;
    // Runs until three data blocks have been compared; skipped blocks do not count.
    for (int checked = 0; checked < 3;) {
        auto block = nds_client::read_block(*connection);
        ASSERT_TRUE(block) << block.error();
        // A reconfigure block can arrive mid-stream and carries no samples to check.
        if (block->is_reconfigure()) continue;
        if (sequence) {
            // Data blocks must carry consecutive sequence numbers, skipped ones included.
            EXPECT_EQ(block->sequence, *sequence + 1);
        }
        sequence = block->sequence;
        // Sequences 0 and 1 are only counted, never compared, since their seconds may be
        // incomplete.
        if (block->sequence < 2) continue;
        std::string expected;
        // Expected bytes follow the request order, which is channel file order; channels of rate 0
        // add no bytes.
        for (const auto& c : channels_) expected += big_endian(fe_sim::expected_samples(c, block->gps));
        ASSERT_EQ(block->payload.size(), expected.size());
        // Up to two blocks that differ only by zero bytes are passed over; a third such block, or
        // any other difference, fails the check.
        if (block->payload != expected && differs_only_by_zeros(block->payload, expected) && ++missed_cycles <= 2) {
            continue;
        }
        EXPECT_TRUE(block->payload == expected) << "block of GPS " << block->gps << " differs from the pattern";
        ++checked;
    }

    // SIGINT with one client streaming and one idle: an orderly stop.
    auto idle = nds_client::Connection::open("127.0.0.1", *port, 10s);
    ASSERT_TRUE(idle);
    ASSERT_TRUE(idle->send("version;\n"));
    // The idle connection still answers: 0000000c is version 12 in hex.
    EXPECT_EQ(idle->read_exact(8), "0000000c");
    vorlex.signal(SIGINT);
    // Both the streaming and the idle client are open when SIGINT arrives, and the daemon must
    // still report all services closed.
    EXPECT_TRUE(vorlex.wait_for_line_containing("All services have closed down", 60s).has_value());
    // Drains the remaining output so the child can exit before its status is taken.
    while (vorlex.read_line(10s)) {
    }
    EXPECT_EQ(vorlex.wait(30s), 0);
    front_end.signal(SIGINT);
    front_end.wait(10s);

}

TEST_F(NdsEndToEnd, APortInUseFailsTheStartBeforeAnyDataIsTakenIn) {
    boost::asio::io_context context;
    // Binding port 0 on all addresses gets a free port and keeps it taken while the daemon tries
    // to listen on it.
    boost::asio::ip::tcp::acceptor taken(context, {boost::asio::ip::address_v4::any(), 0});
    const std::uint16_t port = taken.local_endpoint().port();
    ChildProcess vorlex(kBin + "/vorlex", vorlex_args(port), (dir_ / "vorlex.err").string());
    while (vorlex.read_line(30s)) {
    }
    // Exit status 1 marks a failed start, unlike the 0 of an orderly stop.
    EXPECT_EQ(vorlex.wait(30s), 1);
    std::ifstream err(dir_ / "vorlex.err");
    const std::string error_text((std::istreambuf_iterator<char>(err)), std::istreambuf_iterator<char>());
    // The whole standard-error text must match exactly, with the taken port in it.
    EXPECT_EQ(error_text, fmt::format("Error: VorlexDataPipelineError(\"An general error was returned, NDS1 server "
                                      "cannot listen on 0.0.0.0:{}: Address already in use\")\n",
                                      port));
    bool opened_input = false;
    // No "Opening data stream" line shows that the input was never opened before listening failed.
    for (const auto& line : vorlex.lines()) opened_input |= line.find("Opening data stream") != std::string::npos;
    EXPECT_FALSE(opened_input);
    EXPECT_NE(std::find(vorlex.lines().begin(), vorlex.lines().end(), "conv_err got error: Address already in use"),
              vorlex.lines().end());
}

TEST_F(NdsEndToEnd, AClientThatConnectsAndLeavesLeavesTwoLines) {
    ChildProcess front_end = start_simulator();
    ChildProcess vorlex(kBin + "/vorlex", vorlex_args(0), (dir_ / "vorlex.err").string());
    auto port = listening_port(vorlex);
    ASSERT_TRUE(port.has_value());
    { auto passing = nds_client::Connection::open("127.0.0.1", *port, 10s); }
    // Waiting for the closing line ensures the server has logged the whole connection before
    // SIGINT.
    ASSERT_TRUE(vorlex.wait_for_line_containing("nds 0: Closing", 30s).has_value());
    vorlex.signal(SIGINT);
    while (vorlex.read_line(30s)) {
    }
    EXPECT_EQ(vorlex.wait(60s), 0);
    front_end.signal(SIGINT);
    front_end.wait(10s);
    std::vector<std::string> connection_lines;
    for (const auto& line : vorlex.lines()) {
        // The first connection is numbered 0, so only its lines are gathered.
        if (line.starts_with("nds 0: ")) connection_lines.push_back(line);
    }
    ASSERT_EQ(connection_lines.size(), 2U);
    // The client port varies, so the first line is matched with a pattern rather than compared
    // exactly.
    EXPECT_TRUE(std::regex_match(connection_lines[0], std::regex(R"(nds 0: New connection from 127\.0\.0\.1:\d+)")));
    EXPECT_EQ(connection_lines[1], "nds 0: Closing");
}

}  // namespace
}  // namespace vorlex::nds
