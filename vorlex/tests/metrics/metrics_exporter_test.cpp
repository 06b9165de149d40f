// The "epics" exporter, read by EPICS's own client library.

#include "vorlex/metrics/metrics_exporter.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <optional>
#include <sstream>
#include <thread>

#include "simple_pv_testing/ca_session.hpp"
#include "simple_pv_testing/raw_client.hpp"
#include "vorlex/metrics/metrics_pv_server.hpp"

namespace vorlex {
namespace {

using namespace std::chrono_literals;
using namespace ca_client;
using simple_pv_testing::CaSession;
using simple_pv_testing::EventLog;

// getline drops each newline, so a trailing newline adds no empty line and a last line without one
// still counts.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Runs the exporter on its own thread with its output captured.
class ExporterTest : public ::testing::Test {
protected:
    ExporterTest() {
        // The loopback port must be chosen before any session or exporter starts. Every PV name is
        // built from the prefix set here.
        port_ = simple_pv_testing::free_port();
        simple_pv_testing::use_loopback_port(port_);
        config_.epics_prefix = "X2:DAQ-NEW";
    }

    // A failed assertion returns before `stop()`: end the exporter here, or
    // the running thread's destructor would end the whole test binary.
    ~ExporterTest() override {
        if (thread_.joinable()) stop();
    }

    // Capture begins before the thread starts so the exporter's first line is caught. The thread
    // takes the registry channel's receiver, and the fixture keeps only a receiver of an unrelated
    // channel. config_ is passed by reference, so it must outlive the thread, which it does as a
    // fixture member.
    void start() {
        ::testing::internal::CaptureStdout();
        auto receiver = channel_.second;
        channel_.second = make_unbounded_channel<MetricRegistration>().second;
        thread_ = std::thread(epics_metrics_loop, done_, std::cref(config_), std::move(receiver));
    }

    // Must follow start(), because it ends the stdout capture that start() began.
    std::vector<std::string> stop() {
        done_->store(true);
        thread_.join();
        return lines_of(::testing::internal::GetCapturedStdout());
    }

    // Polls a numeric get until it reads `expected`; the exporter serves ten times a second.
    template <typename T>
    bool reads(CaSession& session, chanId channel, long type, T expected) {
        // Polls every 20 ms for up to 3 s.
        const auto deadline = std::chrono::steady_clock::now() + 3s;
        while (std::chrono::steady_clock::now() < deadline) {
            T value{};
            if (session.get(type, channel, &value) && value == expected) return true;
            std::this_thread::sleep_for(20ms);
        }
        return false;
    }

    // Writes a text through libca; the status the server answered.
    static int put_text(chanId channel, const char* text) {
        // The text is cut to 39 bytes so the 40-byte buffer stays NUL-terminated. A put that
        // cannot be issued, or that gets no callback event, reports -1.
        char value[40] = {};
        std::strncpy(value, text, sizeof value - 1);
        EventLog writes;
        if (ca_array_put_callback(kString, 1, channel, value, EventLog::record, &writes) != kNormal) return -1;
        ca_flush_io();
        const auto events = writes.wait_for(1);
        return events.empty() ? -1 : events[0].status;
    }

    std::uint16_t port_ = 0;
    ConfigInfo config_;
    std::pair<RegistrationSender, RegistrationReceiver> channel_ = make_unbounded_channel<MetricRegistration>();
    // Held in an optional so a test can destroy the registry and drop its copy of the sender.
    std::optional<MetricsRegistry> registry_{std::in_place, std::vector{channel_.first}};
    // Shared with the exporter thread, which reads it to know when to shut down.
    std::shared_ptr<std::atomic<bool>> done_ = std::make_shared<std::atomic<bool>>(false);
    std::thread thread_;
};

TEST_F(ExporterTest, ServesEveryKindUnderThePrefix) {
    // Registered before start(), so the exporter finds these registrations waiting on its channel.
    auto uptime = int_metric(*registry_, "uptime_seconds", -2147483648, 2147483647).value();
    auto gps = float_metric(*registry_, "gps", 0.0).value();
    auto checksum = string_metric(*registry_, "run_number_cksum").value();
    ASSERT_TRUE(int_metric(*registry_, "UPTIME_SECONDS", 0, 1));  // the same variable: dropped
    // The registry accepts a name with an embedded NUL, but the exporter then fails to create that
    // PV; its expected log line is 47 bytes including the NUL.
    ASSERT_TRUE(int_metric(*registry_, std::string("bad\0name", 8), 0, 1));
    uptime->store(5);
    gps->store(1234567890.0);
    checksum->store("00ab");
    start();
    {
        CaSession session;
        chanId uptime_channel = session.connect("X2:DAQ-NEW_UPTIME_SECONDS");
        chanId gps_channel = session.connect("X2:DAQ-NEW_GPS");
        chanId checksum_channel = session.connect("X2:DAQ-NEW_RUN_NUMBER_CKSUM");
        ASSERT_TRUE(uptime_channel && gps_channel && checksum_channel);
        EXPECT_TRUE(reads(session, uptime_channel, kLong, std::int32_t{5}));
        uptime->store(6);
        EXPECT_TRUE(reads(session, uptime_channel, kLong, std::int32_t{6}));
        EXPECT_TRUE(reads(session, gps_channel, kDouble, 1234567890.0));
        EXPECT_EQ(session.get_string(kString, checksum_channel), "00ab");

        // Clients may write the text variable, with valid UTF-8 only.
        EXPECT_EQ(put_text(checksum_channel, "caf\xc3\xa9"), kNormal);
        // A write that is accepted changes the metric itself, not just the PV.
        EXPECT_EQ(checksum->load(), "caf\xc3\xa9");
        EXPECT_NE(put_text(checksum_channel, "\xff\xfe"), kNormal);
        EXPECT_EQ(checksum->load(), "caf\xc3\xa9");
    }
    // Stopped only after the session's scope closes, so the client has disconnected by then.
    const auto lines = stop();
    const std::vector<std::string> expected = {
        "Starting epics loop, done = false",
        "Created server",
        "Starting EPICS Server with prefix X2:DAQ-NEW",
        "Created metrics PV X2:DAQ-NEW_UPTIME_SECONDS",
        "Created metrics PV X2:DAQ-NEW_GPS",
        "Created metrics PV X2:DAQ-NEW_RUN_NUMBER_CKSUM",
        std::string("Unable to create metrics PV X2:DAQ-NEW_BAD\0NAME", 47),
        "Epics metrics backend shutdown, done = true",
        "Dropped server",
    };
    EXPECT_EQ(lines, expected);
}

TEST_F(ExporterTest, KeepsServingAfterTheLastRegistryIsReleased) {
    auto uptime = int_metric(*registry_, "uptime_seconds", 0, 100).value();
    // Replacing the fixture's sender and resetting the registry releases both holders of the
    // exporter channel's sender. The uptime handle stays alive, so stores still reach the PV.
    channel_.first = make_unbounded_channel<MetricRegistration>().first;
    registry_.reset();  // the channel closes: no new variables from now on
    start();
    {
        CaSession session;
        chanId channel = session.connect("X2:DAQ-NEW_UPTIME_SECONDS");
        ASSERT_NE(channel, nullptr);
        std::this_thread::sleep_for(1200ms);  // past the next look at the channel
        uptime->store(9);
        EXPECT_TRUE(reads(session, channel, kLong, std::int32_t{9}));
    }
    const auto lines = stop();
    const std::vector<std::string> expected = {
        "Starting epics loop, done = false",
        "Created server",
        "Starting EPICS Server with prefix X2:DAQ-NEW",
        "Created metrics PV X2:DAQ-NEW_UPTIME_SECONDS",
        "Epics metrics backend had error Disconnected on source, serving the registered metrics until "
        "shutdown",
        "Epics metrics backend shutdown, done = true",
        "Dropped server",
    };
    EXPECT_EQ(lines, expected);
}

// The done flag is looked at before the registrations: those still queued
// when it is set are never added.
TEST_F(ExporterTest, RegistrationsQueuedWhenDoneIsSetAreNotAdded) {
    ASSERT_TRUE(int_metric(*registry_, "uptime_seconds", 0, 100));
    done_->store(true);
    // The flag is set before start, which the first expected log line reports.
    start();
    EXPECT_EQ(stop(), (std::vector<std::string>{
                          "Starting epics loop, done = true",
                          "Created server",
                          "Starting EPICS Server with prefix X2:DAQ-NEW",
                          "Epics metrics backend shutdown, done = true",
                          "Dropped server",
                      }));
}

TEST_F(ExporterTest, APrefixWithANulByteEndsTheExporterSilently) {
    // The explicit length keeps the NUL inside the prefix. The exporter thread then ends by
    // itself, so the test joins it directly; the destructor later finds it not joinable.
    config_.epics_prefix = std::string("X2\0DAQ", 6);
    start();
    thread_.join();  // ends without the done flag
    EXPECT_EQ(lines_of(::testing::internal::GetCapturedStdout()),
              std::vector<std::string>{"Starting epics loop, done = false"});
}

TEST_F(ExporterTest, AClientThatNeverReadsDoesNotSlowTheOthers) {
    auto uptime = int_metric(*registry_, "uptime_seconds", -2147483648, 2147483647).value();
    start();
    {
        CaSession session;
        chanId channel = session.connect("X2:DAQ-NEW_UPTIME_SECONDS");
        ASSERT_NE(channel, nullptr);

        // A client with a tiny receive buffer subscribes and floods reads it never takes.
        simple_pv_testing::RawClient stuck(port_, 4096);
        stuck.send(simple_pv_testing::message(0, 0, 13, 0, 0));
        stuck.send(simple_pv_testing::message(18, 0, 0, 1, 13,
                                              simple_pv_testing::name_payload("X2:DAQ-NEW_UPTIME_SECONDS")));
        std::vector<std::uint8_t> burst;
        for (int i = 0; i < 512; ++i) {
            // Each burst holds 512 read messages that the stuck client never takes replies for;
            // try_send pushes them each round.
            const auto read = simple_pv_testing::message(15, kCtrlDouble, 1, 1, static_cast<std::uint32_t>(i));
            burst.insert(burst.end(), read.begin(), read.end());
        }

        EventLog monitor;
        evid subscription = nullptr;
        ASSERT_EQ(ca_create_subscription(kTimeLong, 0, channel, kMaskValue, EventLog::record, &monitor,
                                         &subscription),
                  kNormal);
        ca_flush_io();
        // One event arrives before the loop starts. By the end, at least 15 must have reached this
        // client even though the stuck one never reads.
        ASSERT_EQ(monitor.wait_for(1).size(), 1u);
        // The value changes every 20 ms for two seconds; ten updates a second
        // post about twenty changes.
        const auto end = std::chrono::steady_clock::now() + 2s;
        while (std::chrono::steady_clock::now() < end) {
            uptime->add(1);
            stuck.try_send(burst);
            std::this_thread::sleep_for(20ms);
        }
        EXPECT_GE(monitor.wait_for(1).size(), 15u);
    }
    stop();
}

}  // namespace
}  // namespace vorlex
