/*
 * Sets up and drives a Channel Access server from one thread. create opens the UDP search
 * responder and a TCP listener; update then, in order, samples every variable, answers searches,
 * accepts new clients and serves each circuit, dropping those whose serve returns false. New
 * clients beyond max_circuits_ displace the oldest circuit without a channel, or are closed at
 * once.
 */
#include "server.hpp"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fmt/format.h>

#include "bound_socket.hpp"

namespace simple_pv {

namespace {

std::optional<std::uint16_t> port_from_environment(const char* variable) {
    const char* text = std::getenv(variable);
    if (text == nullptr || *text == '\0') return std::nullopt;
    unsigned value = 0;
    const auto [end, error] = std::from_chars(text, text + std::strlen(text), value);
    // Rejects "abc", "5064x", "0" and "70000"; a value too large for unsigned also fails
    // from_chars.
    if (error != std::errc{} || *end != '\0' || value == 0 || value > 0xFFFF) {
        fmt::print(stderr, "simple_pv: ignoring {}={}: not a port number\n", variable, text);
        return std::nullopt;
    }
    return static_cast<std::uint16_t>(value);
}

}  // namespace

std::uint16_t configured_server_port() {
    // The server-specific variable wins over the general one.
    if (const auto port = port_from_environment("EPICS_CAS_SERVER_PORT")) return *port;
    if (const auto port = port_from_environment("EPICS_CA_SERVER_PORT")) return *port;
    return ca::kDefaultPort;
}

std::expected<std::unique_ptr<Server>, std::string> Server::create(std::string prefix, std::uint16_t port,
                                                                   CircuitLimits limits,
                                                                   std::size_t max_circuits) {
    auto search = SearchResponder::open(port);
    if (!search) return std::unexpected(search.error());
    // The search replies name the TCP port, so another server holding it is
    // no obstacle: take any free port instead.
    auto listener = bind_socket(SOCK_STREAM, port);
    if (!listener) {
        fmt::print(stderr, "simple_pv: {}; accepting connections on another port\n", listener.error());
        // Port 0 lets the system pick a free port, and local_port reads back which one.
        listener = bind_socket(SOCK_STREAM, 0);
    }
    if (!listener) return std::unexpected(listener.error());
    const std::uint16_t tcp_port = local_port(*listener);
    return std::make_unique<Server>(std::move(prefix), std::move(*search), std::move(*listener), tcp_port,
                                    limits, max_circuits);
}

Server::Server(std::string prefix, SearchResponder search, FileDescriptor listener, std::uint16_t tcp_port,
               CircuitLimits limits, std::size_t max_circuits)
    : prefix_(std::move(prefix)),
      search_(std::move(search)),
      listener_(std::move(listener)),
      tcp_port_(tcp_port),
      limits_(limits),
      max_circuits_(max_circuits) {}

bool Server::add(std::string_view name, ValueSource source, Limits limits, bool writable) {
    return variables_.add(Variable(prefix_ + std::string(name), source, limits, writable));
}

void Server::update() {
    // One time for every circuit in this update, so their deadlines are judged alike.
    const auto now = Clock::now();
    // Sampling first means searches and circuits see this update's values and versions.
    variables_.sample_all(epics_now());
    search_.serve(variables_, tcp_port_);
    accept_clients(now);
    // Removing a circuit destroys it, and its FileDescriptor closes the connection.
    std::erase_if(circuits_, [&](const std::unique_ptr<Circuit>& circuit) {
        return !circuit->serve(variables_, now);
    });
}

void Server::accept_clients(Clock::time_point now) {
    for (int i = 0; i < kMaxAcceptsPerUpdate; ++i) {
        FileDescriptor client(accept4(listener_.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
        // No connection waiting, or accept failed: try again next update.
        if (!client.valid()) return;
        // The client's FileDescriptor goes out of scope and closes it, but the attempt still
        // counts toward kMaxAcceptsPerUpdate.
        if (circuits_.size() >= max_circuits_ && !make_room()) continue;  // closed at once
        const int on = 1;
        // No Nagle delay for small replies, and keepalive probes to notice a vanished peer.
        setsockopt(client.get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        setsockopt(client.get(), SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
        circuits_.push_back(std::make_unique<Circuit>(std::move(client), limits_, now));
    }
}

bool Server::make_room() {
    // circuits_ is in accept order, so the first match is the oldest.
    const auto idle =
        std::find_if(circuits_.begin(), circuits_.end(),
                     [](const std::unique_ptr<Circuit>& circuit) { return circuit->without_channel(); });
    if (idle == circuits_.end()) return false;
    circuits_.erase(idle);
    return true;
}

}  // namespace simple_pv
