#pragma once
// A libca client context for one test, with synchronous gets and a log of
// what its callbacks delivered.

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "simple_pv_testing/ca_client.hpp"

namespace simple_pv_testing {

// What one libca callback delivered.
struct Event {
    int status = 0;
    long type = 0;
    std::vector<char> bytes;  // the record, when the status is normal
};

template <typename Record>
Record record_of(const Event& e) {
    Record r{};
    std::memcpy(&r, e.bytes.data(), std::min(sizeof r, e.bytes.size()));
    return r;
}

// Collects the events of libca callbacks given `EventLog::record` and the log.
class EventLog {
public:
    static void record(event_handler_args args);

    // Waits until at least `count` events arrived; returns all so far.
    std::vector<Event> wait_for(std::size_t count,
                                std::chrono::milliseconds timeout = std::chrono::seconds(5));

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Event> events_;
};

// Creates a libca context with preemptive callbacks; destroys it at the end.
class CaSession {
public:
    static constexpr double kIoTimeout = 5.0;

    CaSession();
    CaSession(const CaSession&) = delete;
    CaSession& operator=(const CaSession&) = delete;
    ~CaSession();

    // Connects a channel; nullptr when it did not connect in time.
    chanId connect(const std::string& name, double timeout = kIoTimeout);

    // One synchronous get of `type`; false when it failed.
    bool get(long type, chanId channel, void* record);

    template <typename Record>
    Record get(long type, chanId channel) {
        Record record{};
        get(type, channel, &record);
        return record;
    }

    // The text of any STRING form.
    std::string get_string(long type, chanId channel);
};

}  // namespace simple_pv_testing
