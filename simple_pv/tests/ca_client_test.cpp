// End to end through the C interface, with EPICS's own client library.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ca_client.hpp"
#include "simple_pv/simple_pv.h"
#include "test_support.hpp"

namespace {

using namespace ca_client;
using namespace std::chrono_literals;

constexpr double kIoTimeout = 5.0;
constexpr std::uint32_t kEpicsEpochOffset = 631152000;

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
    if (std::string_view(text) == "refuse") return 0;
    auto* cell = static_cast<TextCell*>(data);
    std::lock_guard lock(cell->mutex);
    cell->text = text;
    return 1;
}

// What a callback of libca delivered.
struct Event {
    int status = 0;
    long type = 0;
    std::vector<char> bytes;
};

class EventLog {
public:
    static void record(event_handler_args args) {
        auto* log = static_cast<EventLog*>(args.usr);
        Event e{args.status, args.type, {}};
        if (args.dbr != nullptr && args.status == kNormal) {
            const auto* p = static_cast<const char*>(args.dbr);
            e.bytes.assign(p, p + 128);  // covers every record the tests read
        }
        std::lock_guard lock(log->mutex_);
        log->events_.push_back(std::move(e));
        log->changed_.notify_all();
    }

    // Waits until at least `count` events arrived; returns them.
    std::vector<Event> wait_for(std::size_t count, std::chrono::milliseconds timeout = 5s) {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, timeout, [&] { return events_.size() >= count; });
        return events_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Event> events_;
};

template <typename Record>
Record record_of(const Event& e) {
    Record r;
    std::memcpy(&r, e.bytes.data(), sizeof r);
    return r;
}

class CaEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        simple_pv_test::use_loopback_port(simple_pv_test::free_port());
        server_ = simple_pv_server_create("TST:", nullptr, 0);
        ASSERT_NE(server_, nullptr);
        ASSERT_EQ(simple_pv_server_add_int32(server_, {"_COUNT", &count_, 0, 100, -5, 90, 0}), 1);
        ASSERT_EQ(simple_pv_server_add_float64(server_, {"_TEMP", &temperature_, 1, 50, -50, 40, -40}), 1);
        ASSERT_EQ(simple_pv_server_add_string(server_, {"_TEXT", &text_, get_text, set_text, 0}), 1);
        updater_ = std::jthread([this](std::stop_token stop) {
            while (!stop.stop_requested()) {
                simple_pv_server_update(server_);
                std::this_thread::sleep_for(2ms);
            }
        });
        ASSERT_EQ(ca_context_create(kEnablePreemptiveCallbacks), kNormal);
    }

    void TearDown() override {
        ca_context_destroy();
        updater_ = {};
        simple_pv_server_destroy(&server_);
        EXPECT_EQ(server_, nullptr);
    }

    chanId connect(const char* name) {
        chanId channel = nullptr;
        EXPECT_EQ(ca_create_channel(name, nullptr, nullptr, 0, &channel), kNormal);
        EXPECT_EQ(ca_pend_io(kIoTimeout), kNormal) << name;
        return channel;
    }

    template <typename Record>
    Record get(long type, chanId channel) {
        Record record{};
        EXPECT_EQ(ca_array_get(type, 1, channel, &record), kNormal);
        EXPECT_EQ(ca_pend_io(kIoTimeout), kNormal);
        return record;
    }

    std::string get_string(long type, chanId channel) {
        if (type == kString) {
            char text[40] = {};
            EXPECT_EQ(ca_array_get(type, 1, channel, text), kNormal);
            EXPECT_EQ(ca_pend_io(kIoTimeout), kNormal);
            return text;
        }
        return type == kTimeString ? get<TimeString>(type, channel).value : get<StsString>(type, channel).value;
    }

    void set_count(std::int32_t value) { std::atomic_ref(count_).store(value); }

    simple_pv_handle server_ = nullptr;
    alignas(4) std::int32_t count_ = 42;
    alignas(8) double temperature_ = 12.5;
    TextCell text_;
    std::jthread updater_;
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
    EXPECT_EQ(get<std::int32_t>(kLong, channel), 12);
    EXPECT_EQ(get_string(kString, channel), "12.500");
}

TEST_F(CaEndToEnd, TextInEveryForm) {
    chanId channel = connect("TST:_TEXT");
    for (long type : {kString, kStsString, kTimeString, kGrString, kCtrlString}) {
        EXPECT_EQ(get_string(type, channel), "hello") << type;
    }
    EventLog log;
    ASSERT_EQ(ca_array_get_callback(kLong, 1, channel, EventLog::record, &log), kNormal);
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
    ASSERT_EQ(log.wait_for(1).size(), 1u);
    EXPECT_EQ(record_of<TimeLong>(log.wait_for(1)[0]).value, 42);

    set_count(43);
    auto events = log.wait_for(2);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(record_of<TimeLong>(events[1]).value, 43);

    std::this_thread::sleep_for(100ms);  // many updates, no change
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
    ASSERT_EQ(ca_create_subscription(kTimeString, 0, channel, kMaskValue, EventLog::record, &monitor,
                                     &subscription),
              kNormal);

    EventLog writes;
    char text[40] = "world";
    ASSERT_EQ(ca_array_put_callback(kString, 1, channel, text, EventLog::record, &writes), kNormal);
    ca_flush_io();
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
    EXPECT_EQ(get_string(kString, channel), "world");
}

TEST_F(CaEndToEnd, NumericVariablesRefuseWrites) {
    chanId channel = connect("TST:_COUNT");
    const std::int32_t value = 7;
    EXPECT_NE(ca_array_put(kLong, 1, channel, &value), kNormal);
    EXPECT_EQ(get<std::int32_t>(kLong, channel), 42);
}

TEST_F(CaEndToEnd, UnknownNamesNeverConnect) {
    for (const char* name : {"TST:_NOPE", "_COUNT", "TST:_COUNTX"}) {
        chanId channel = nullptr;
        ASSERT_EQ(ca_create_channel(name, nullptr, nullptr, 0, &channel), kNormal);
        EXPECT_EQ(ca_pend_io(0.3), kTimeout) << name;
        EXPECT_NE(ca_state(channel), kConnected) << name;
        ca_clear_channel(channel);
    }
}

}  // namespace
