/*
 * Wraps one libca client context for tests. CaSession creates the context with preemptive
 * callbacks in its constructor and destroys it in its destructor, so every channel and get must
 * fall within its lifetime. connect and get block in ca_pend_io until the server answers or the
 * time-out passes. EventLog::record is given to libca as a callback with the log as its user
 * pointer; since callbacks run on libca's own threads, it appends under the mutex and wakes
 * wait_for.
 */
#include "simple_pv_testing/ca_session.hpp"

#include <stdexcept>

namespace simple_pv_testing {

using namespace ca_client;

void EventLog::record(event_handler_args args) {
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

std::vector<Event> EventLog::wait_for(std::size_t count, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, timeout, [&] { return events_.size() >= count; });
    return events_;
}

CaSession::CaSession() {
    if (ca_context_create(kEnablePreemptiveCallbacks) != kNormal) {
        throw std::runtime_error("no libca context");
    }
}

CaSession::~CaSession() { ca_context_destroy(); }

chanId CaSession::connect(const std::string& name, double timeout) {
    chanId channel = nullptr;
    if (ca_create_channel(name.c_str(), nullptr, nullptr, 0, &channel) != kNormal) return nullptr;
    // With no connection callback given, ca_pend_io waits for the channel to connect; on failure
    // the channel is cleared so it does not go on searching.
    if (ca_pend_io(timeout) != kNormal) {
        ca_clear_channel(channel);
        return nullptr;
    }
    return channel;
}

bool CaSession::get(long type, chanId channel, void* record) {
    return ca_array_get(type, 1, channel, record) == kNormal && ca_pend_io(kIoTimeout) == kNormal;
}

std::string CaSession::get_string(long type, chanId channel) {
    if (type == kString) {
        char text[40] = {};
        get(type, channel, text);
        // A STRING value of full length fills all 40 bytes with no terminator, so strnlen bounds
        // the length.
        return std::string(text, strnlen(text, sizeof text));
    }
    if (type == kTimeString) return get<TimeString>(type, channel).value;
    // The Gr and Ctrl string forms land here and are read with the Sts layout.
    return get<StsString>(type, channel).value;
}

}  // namespace simple_pv_testing
