#include "server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fmt/format.h>

namespace simple_pv {

namespace {

std::optional<std::uint16_t> port_from_environment(const char* variable) {
    const char* text = std::getenv(variable);
    if (text == nullptr || *text == '\0') return std::nullopt;
    unsigned value = 0;
    const auto [end, error] = std::from_chars(text, text + std::strlen(text), value);
    if (error != std::errc{} || *end != '\0' || value == 0 || value > 0xFFFF) {
        fmt::print(stderr, "simple_pv: ignoring {}={}: not a port number\n", variable, text);
        return std::nullopt;
    }
    return static_cast<std::uint16_t>(value);
}

std::expected<FileDescriptor, std::string> bind_listener(std::uint16_t port) {
    FileDescriptor socket(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!socket.valid()) return std::unexpected(fmt::format("TCP socket: {}", std::strerror(errno)));
    const int on = 1;
    setsockopt(socket.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    address.sin_port = htons(port);
    if (bind(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        listen(socket.get(), SOMAXCONN) != 0) {
        return std::unexpected(fmt::format("TCP port {}: {}", port, std::strerror(errno)));
    }
    return socket;
}

std::uint16_t local_port(int socket) {
    sockaddr_in address{};
    socklen_t size = sizeof address;
    getsockname(socket, reinterpret_cast<sockaddr*>(&address), &size);
    return ntohs(address.sin_port);
}

}  // namespace

std::uint16_t configured_server_port() {
    if (const auto port = port_from_environment("EPICS_CAS_SERVER_PORT")) return *port;
    if (const auto port = port_from_environment("EPICS_CA_SERVER_PORT")) return *port;
    return ca::kDefaultPort;
}

std::expected<std::unique_ptr<Server>, std::string> Server::create(std::string prefix,
                                                                   std::uint16_t port,
                                                                   CircuitLimits limits) {
    auto search = SearchResponder::open(port);
    if (!search) return std::unexpected(search.error());
    // The search replies name the TCP port, so another server holding it is
    // no obstacle: take any free port instead.
    auto listener = bind_listener(port);
    if (!listener) {
        fmt::print(stderr, "simple_pv: {}; accepting connections on another port\n", listener.error());
        listener = bind_listener(0);
    }
    if (!listener) return std::unexpected(listener.error());
    const std::uint16_t tcp_port = local_port(listener->get());
    return std::make_unique<Server>(std::move(prefix), std::move(*search), std::move(*listener),
                                    tcp_port, limits);
}

Server::Server(std::string prefix, SearchResponder search, FileDescriptor listener,
               std::uint16_t tcp_port, CircuitLimits limits)
    : prefix_(std::move(prefix)),
      search_(std::move(search)),
      listener_(std::move(listener)),
      tcp_port_(tcp_port),
      limits_(limits) {}

bool Server::add(std::string_view name, ValueSource source, Limits limits, bool writable) {
    return variables_.add(Variable(prefix_ + std::string(name), source, limits, writable));
}

void Server::update() {
    const auto now = Clock::now();
    variables_.sample_all(epics_now());
    search_.serve(variables_, tcp_port_);
    accept_clients(now);
    std::erase_if(circuits_, [&](const std::unique_ptr<Circuit>& circuit) {
        return !circuit->serve(variables_, now);
    });
}

void Server::accept_clients(Clock::time_point now) {
    for (int i = 0; i < kMaxAcceptsPerUpdate; ++i) {
        FileDescriptor client(accept4(listener_.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
        if (!client.valid()) return;
        if (circuits_.size() >= kMaxCircuits) continue;  // closed at once
        const int on = 1;
        setsockopt(client.get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        setsockopt(client.get(), SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
        circuits_.push_back(std::make_unique<Circuit>(std::move(client), limits_, now));
    }
}

}  // namespace simple_pv
