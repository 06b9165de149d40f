#pragma once
// A Channel Access server: the name-search responder, the TCP listener and
// every client circuit, all driven by update() on the caller's thread.

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "circuit.hpp"
#include "file_descriptor.hpp"
#include "search_responder.hpp"
#include "variable_table.hpp"

namespace simple_pv {

// The search port from EPICS_CAS_SERVER_PORT, else EPICS_CA_SERVER_PORT, else 5064.
std::uint16_t configured_server_port();

class Server {
public:
    static constexpr std::size_t kMaxCircuits = 512;
    static constexpr int kMaxAcceptsPerUpdate = 32;

    // At most `max_circuits` connections are served; at the limit the oldest
    // one without a channel gives way to a new one.
    static std::expected<std::unique_ptr<Server>, std::string> create(
        std::string prefix, std::uint16_t port, CircuitLimits limits = {},
        std::size_t max_circuits = kMaxCircuits);

    Server(std::string prefix, SearchResponder search, FileDescriptor listener, std::uint16_t tcp_port,
           CircuitLimits limits, std::size_t max_circuits);

    // Publishes the variable as prefix + name; false when that name is taken.
    bool add(std::string_view name, ValueSource source, Limits limits, bool writable);

    void update();

    std::uint16_t tcp_port() const { return tcp_port_; }
    std::size_t circuit_count() const { return circuits_.size(); }

private:
    void accept_clients(Clock::time_point now);
    // Closes the oldest circuit without a channel; false when every one has.
    bool make_room();

    std::string prefix_;
    VariableTable variables_;
    SearchResponder search_;
    FileDescriptor listener_;
    std::uint16_t tcp_port_;
    CircuitLimits limits_;
    std::size_t max_circuits_;
    // In the order they were accepted.
    std::vector<std::unique_ptr<Circuit>> circuits_;
};

}  // namespace simple_pv
