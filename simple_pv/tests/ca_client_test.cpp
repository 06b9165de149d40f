// End to end through the C interface, with EPICS's own client library.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "simple_pv/simple_pv.h"
#include "simple_pv_testing/ca_session.hpp"
#include "simple_pv_testing/raw_client.hpp"

namespace {

using namespace ca_client;
using simple_pv_testing::EventLog;
using simple_pv_testing::record_of;
using namespace std::chrono_literals;

// Seconds from the Unix epoch to the EPICS epoch; subtracting it from time(nullptr) gives EPICS
// time-stamp seconds.
constexpr std::uint32_t kEpicsEpochOffset = 631152000;

// Used both by the server's get and set callbacks, which run on the update thread, and by the test
// thread, so the text is guarded by the mutex.
struct TextCell {
    std::mutex mutex;
    std::string text = "hello";
};

simple_pv_string_value_t get_text(void* data) {
    auto* cell = static_cast<TextCell*>(data);
    std::lock_guard lock(cell->mutex);
    return string_value_create(cell->text.c_str());
}

int set_text(void* data, const char* text) {
    // Returning 0 rejects the write; the write test expects the client to see a put failure and
    // the text to stay as it was.
    if (std::string_view(text) == "refuse") return 0;
    auto* cell = static_cast<TextCell*>(data);
    std::lock_guard lock(cell->mutex);
    cell->text = text;
    return 1;
}

class CaEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        // The port variables are set first so that the server and the libca context, both created
        // afterwards, use this test's free port.
        simple_pv_testing::use_loopback_port(simple_pv_testing::free_port());
        server_ = simple_pv_server_create("TST:", nullptr, 0);
        ASSERT_NE(server_, nullptr);
        // The last four numbers are limits the tests read back: for _COUNT an upper alarm of 100,
        // lower alarm -5, upper warning 90 and lower warning 0.
        ASSERT_EQ(simple_pv_server_add_int32(server_, {"_COUNT", &count_, 0, 100, -5, 90, 0}), 1);
        ASSERT_EQ(simple_pv_server_add_float64(server_, {"_TEMP", &temperature_, 1, 50, -50, 40, -40}), 1);
        ASSERT_EQ(simple_pv_server_add_string(server_, {"_TEXT", &text_, get_text, set_text, 0}), 1);
        // The server is updated only here, every 2 ms, until the jthread is asked to stop; values
        // the test sets reach clients through these updates.
        updater_ = std::jthread([this](std::stop_token stop) {
            while (!stop.stop_requested()) {
                simple_pv_server_update(server_);
                std::this_thread::sleep_for(2ms);
            }
        });
        // The libca context comes last, once the server is already serving.
        session_.emplace();
    }

    void TearDown() override {
        // Ends the libca context first, then assigning an empty jthread asks the updater to stop
        // and joins it, so no update runs while the server is destroyed.
        session_.reset();
        updater_ = {};
        simple_pv_server_destroy(&server_);
        // simple_pv_server_destroy takes the handle's address and is expected to set it to null.
        EXPECT_EQ(server_, nullptr);
    }

    chanId connect(const char* name) {
        chanId channel = session_->connect(name);
        EXPECT_NE(channel, nullptr) << name;
        return channel;
    }

    template <typename Record>
    Record get(long type, chanId channel) {
        Record record{};
        // Unlike CaSession::get, a failed get is recorded as a test failure; the zeroed record is
        // still returned.
        EXPECT_TRUE(session_->get(type, channel, &record)) << type;
        return record;
    }

    std::string get_string(long type, chanId channel) { return session_->get_string(type, channel); }

    // The updater thread reads count_ while the test writes it, so the store goes through
    // atomic_ref.
    void set_count(std::int32_t value) { std::atomic_ref(count_).store(value); }

    simple_pv_handle server_ = nullptr;
    // alignas gives the field the alignment std::atomic_ref needs.
    alignas(4) std::int32_t count_ = 42;
    alignas(8) double temperature_ = 12.5;
    TextCell text_;
    std::jthread updater_;
    std::optional<simple_pv_testing::CaSession> session_;
};

TEST_F(CaEndToEnd, ChannelsReportNativeTypeCountAndRights) {
    struct Case {
        const char* name;
        short type;
        unsigned writable;
    };
    for (const Case& c : {Case{"TST:_COUNT", kLong, 0}, Case{"TST:_TEMP", kDouble, 0},
                          Case{"TST:_TEXT", kString, 1}}) {
        chanId channel = connect(c.name);
        EXPECT_EQ(ca_state(channel), kConnected) << c.name;
        EXPECT_EQ(ca_field_type(channel), c.type) << c.name;
        EXPECT_EQ(ca_element_count(channel), 1u) << c.name;
        EXPECT_EQ(ca_read_access(channel), 1u) << c.name;
        EXPECT_EQ(ca_write_access(channel), c.writable) << c.name;
    }
}

TEST_F(CaEndToEnd, IntegerInEveryForm) {
    chanId channel = connect("TST:_COUNT");
    EXPECT_EQ(get<std::int32_t>(kLong, channel), 42);
    EXPECT_EQ(get<StsLong>(kStsLong, channel).value, 42);
    const auto time = get<TimeLong>(kTimeLong, channel);
    EXPECT_EQ(time.value, 42);
    // The time stamp must lie within 5 seconds of the wall clock, in EPICS seconds.
    const auto now = static_cast<std::uint32_t>(std::time(nullptr)) - kEpicsEpochOffset;
    EXPECT_NEAR(time.stamp.seconds, now, 5);
    const auto ctrl = get<CtrlLong>(kCtrlLong, channel);
    EXPECT_EQ(ctrl.value, 42);
    EXPECT_EQ(ctrl.upper_alarm, 100);
    EXPECT_EQ(ctrl.lower_alarm, -5);
    EXPECT_EQ(ctrl.upper_warning, 90);
    EXPECT_EQ(ctrl.lower_warning, 0);
    EXPECT_EQ(ctrl.upper_control, 100);
    EXPECT_EQ(get<double>(kDouble, channel), 42.0);
    EXPECT_EQ(get_string(kString, channel), "42");

    set_count(101);  // above the alarm limit
    // Gives the 2 ms updater time to see the new value and raise the alarm before the read.
    std::this_thread::sleep_for(20ms);
    const auto alarmed = get<StsLong>(kStsLong, channel);
    EXPECT_EQ(alarmed.value, 101);
    EXPECT_EQ(alarmed.status, 3);    // HIHI
    EXPECT_EQ(alarmed.severity, 2);  // MAJOR
}

TEST_F(CaEndToEnd, DoubleInEveryForm) {
    chanId channel = connect("TST:_TEMP");
    EXPECT_EQ(get<double>(kDouble, channel), 12.5);
    EXPECT_EQ(get<StsDouble>(kStsDouble, channel).value, 12.5);
    EXPECT_EQ(get<TimeDouble>(kTimeDouble, channel).value, 12.5);
    const auto gr = get<GrDouble>(kGrDouble, channel);
    EXPECT_EQ(gr.value, 12.5);
    EXPECT_EQ(gr.precision, 3);
    EXPECT_EQ(gr.upper_display, 50.0);
    EXPECT_EQ(gr.lower_warning, -40.0);
    const auto ctrl = get<CtrlDouble>(kCtrlDouble, channel);
    EXPECT_EQ(ctrl.value, 12.5);
    EXPECT_EQ(ctrl.lower_control, -50.0);
    // As an integer 12.5 reads as 12; as text it shows the precision of 3, so 12.500.
    EXPECT_EQ(get<std::int32_t>(kLong, channel), 12);
    EXPECT_EQ(get_string(kString, channel), "12.500");
}

TEST_F(CaEndToEnd, TextInEveryForm) {
    chanId channel = connect("TST:_TEXT");
    for (long type : {kString, kStsString, kTimeString, kGrString, kCtrlString}) {
        EXPECT_EQ(get_string(type, channel), "hello") << type;
    }
    EventLog log;
    // A callback get rather than a blocking one, so the per-request status reaches the log.
    ASSERT_EQ(ca_array_get_callback(kLong, 1, channel, EventLog::record, &log), kNormal);
    // Sends the queued request out, since wait_for only waits.
    ca_flush_io();
    const auto events = log.wait_for(1);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].status, 114);  // a text is not a number
}

TEST_F(CaEndToEnd, MonitorSeesEachChangeAndNothingElse) {
    chanId channel = connect("TST:_COUNT");
    EventLog log;
    evid subscription = nullptr;
    ASSERT_EQ(ca_create_subscription(kTimeLong, 0, channel, kMaskValue | kMaskAlarm, EventLog::record, &log,
                                     &subscription),
              kNormal);
    ca_flush_io();
    // The subscription delivers the current value as its first event, before any change.
    ASSERT_EQ(log.wait_for(1).size(), 1u);
    EXPECT_EQ(record_of<TimeLong>(log.wait_for(1)[0]).value, 42);

    set_count(43);
    auto events = log.wait_for(2);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(record_of<TimeLong>(events[1]).value, 43);

    std::this_thread::sleep_for(100ms);  // many updates, no change
    // A zero time-out checks the count without waiting: still only two events.
    EXPECT_EQ(log.wait_for(3, 0ms).size(), 2u);

    set_count(44);
    events = log.wait_for(3);
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(record_of<TimeLong>(events[2]).value, 44);
    EXPECT_EQ(ca_clear_subscription(subscription), kNormal);
}

TEST_F(CaEndToEnd, TextWritesGoThroughTheSetCallback) {
    chanId channel = connect("TST:_TEXT");
    EventLog monitor;
    evid subscription = nullptr;
    // The monitor's first event carries the initial "hello", so the written text arrives as the
    // second.
    ASSERT_EQ(ca_create_subscription(kTimeString, 0, channel, kMaskValue, EventLog::record, &monitor,
                                     &subscription),
              kNormal);

    EventLog writes;
    char text[40] = "world";
    ASSERT_EQ(ca_array_put_callback(kString, 1, channel, text, EventLog::record, &writes), kNormal);
    ca_flush_io();
    // The put callback's event status tells whether the server's set callback took the write.
    ASSERT_EQ(writes.wait_for(1).size(), 1u);
    EXPECT_EQ(writes.wait_for(1)[0].status, kNormal);
    {
        std::lock_guard lock(text_.mutex);
        EXPECT_EQ(text_.text, "world");
    }
    EXPECT_EQ(get_string(kString, channel), "world");
    const auto seen = monitor.wait_for(2);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_STREQ(record_of<TimeString>(seen[1]).value, "world");

    char refused[40] = "refuse";
    ASSERT_EQ(ca_array_put_callback(kString, 1, channel, refused, EventLog::record, &writes), kNormal);
    ca_flush_io();
    ASSERT_EQ(writes.wait_for(2).size(), 2u);
    EXPECT_EQ(writes.wait_for(2)[1].status, 160);  // ECA_PUTFAIL
    // A refused write leaves the stored text unchanged.
    EXPECT_EQ(get_string(kString, channel), "world");
}

TEST_F(CaEndToEnd, NumericVariablesRefuseWrites) {
    chanId channel = connect("TST:_COUNT");
    const std::int32_t value = 7;
    // Both numeric variables report no write access in the first test, so the put is not normal
    // and the value stays 42.
    EXPECT_NE(ca_array_put(kLong, 1, channel, &value), kNormal);
    EXPECT_EQ(get<std::int32_t>(kLong, channel), 42);
}

TEST_F(CaEndToEnd, UnknownNamesNeverConnect) {
    // A missing prefix or an extra suffix must not match; only the exact prefixed name connects.
    for (const char* name : {"TST:_NOPE", "_COUNT", "TST:_COUNTX"}) {
        chanId channel = nullptr;
        // Creating the channel succeeds locally; only the wait for it to connect fails.
        ASSERT_EQ(ca_create_channel(name, nullptr, nullptr, 0, &channel), kNormal);
        EXPECT_EQ(ca_pend_io(0.3), kTimeout) << name;
        EXPECT_NE(ca_state(channel), kConnected) << name;
        ca_clear_channel(channel);
    }
}

}  // namespace
