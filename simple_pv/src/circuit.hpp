#pragma once
// One client's TCP virtual circuit: its channels, subscriptions and buffers.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <unordered_map>
#include <vector>

#include "ca_protocol.hpp"
#include "file_descriptor.hpp"
#include "variable_table.hpp"

namespace simple_pv {

using Clock = std::chrono::steady_clock;

// Bounds that keep one client from costing more than a fixed amount of
// memory and time, however it behaves.
struct CircuitLimits {
    std::size_t max_payload = 16384;           // a larger client message ends the circuit
    std::size_t input_capacity = 65536;        // bytes buffered from the client
    std::size_t output_soft_limit = 65536;     // above it: no reading, monitors wait
    std::size_t max_channels = 8192;
    std::size_t max_subscriptions = 16384;
    std::size_t read_budget = 262144;          // bytes taken from the client per update
    Clock::duration stall_timeout = std::chrono::seconds(5);  // output pending, none taken
    // A connection that has created no channel by then is closed: idle
    // connections must not keep real clients out.
    Clock::duration channel_deadline = std::chrono::seconds(10);
};

class Circuit {
public:
    Circuit(FileDescriptor socket, CircuitLimits limits, Clock::time_point now);

    // Sends what is pending, reads and answers the client's requests, posts
    // changed values to its subscriptions and sends again. False when the
    // circuit is finished: closed by the client, broken, sending garbage, or
    // not taking any data for longer than the stall timeout, or without a
    // channel created by the channel deadline.
    bool serve(VariableTable& variables, Clock::time_point now);

    // Whether the client has no channel open now.
    bool without_channel() const { return channels_.empty(); }

private:
    struct Channel {
        std::uint32_t cid = 0;
        std::size_t variable = 0;
    };
    struct Subscription {
        std::uint32_t sid = 0;
        std::uint16_t data_type = 0;
        std::uint16_t mask = 0;
        std::uint64_t sent_value_version = 0;
        std::uint64_t sent_alarm_version = 0;
    };

    std::span<const std::uint8_t> pending_output() const;
    bool output_full() const { return pending_output().size() >= limits_.output_soft_limit; }
    bool receive(VariableTable& variables);
    // Answers the complete requests at the front of the input buffer; false
    // for a message the circuit cannot accept.
    bool handle_requests(VariableTable& variables);
    void post_monitors(const VariableTable& variables);
    bool send(Clock::time_point now);
    void handle(const ca::Header& h, std::span<const std::uint8_t> payload, VariableTable& variables);
    void create_channel(const ca::Header& h, std::span<const std::uint8_t> payload,
                        const VariableTable& variables);
    void clear_channel(const ca::Header& h);
    void read_notify(const ca::Header& h, const VariableTable& variables);
    void add_subscription(const ca::Header& h, std::span<const std::uint8_t> payload,
                          const VariableTable& variables);
    void cancel_subscription(const ca::Header& h);
    void write(const ca::Header& h, std::span<const std::uint8_t> payload, VariableTable& variables);
    void post_value(std::uint32_t subscription_id, Subscription& subscription, const Variable& variable);
    const Channel* channel(std::uint32_t sid) const;

    FileDescriptor socket_;
    CircuitLimits limits_;
    Clock::time_point opened_;
    bool created_a_channel_ = false;
    std::vector<std::uint8_t> input_;
    std::size_t input_used_ = 0;
    std::vector<std::uint8_t> output_;
    std::size_t output_sent_ = 0;
    Clock::time_point last_output_progress_;
    bool events_enabled_ = true;
    std::uint32_t next_sid_ = 1;
    std::unordered_map<std::uint32_t, Channel> channels_;
    std::map<std::uint32_t, Subscription> subscriptions_;
};

}  // namespace simple_pv
