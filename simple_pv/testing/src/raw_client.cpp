/*
 * Gives tests raw Channel Access over loopback sockets. free_port and use_loopback_port pick a
 * test port and point the EPICS client and server environment variables at it. message and
 * name_payload build big-endian request bytes, and split_messages parses 16-byte headers back out.
 * RawClient owns one blocking TCP socket: receive appends what arrives to pending_, returns every
 * whole message held and keeps a trailing partial message for the next call, while
 * closed_by_server discards data until the peer closes or resets.
 */
#include "simple_pv_testing/raw_client.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <stdexcept>

namespace simple_pv_testing {

namespace {

sockaddr_in loopback(std::uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    return address;
}

// Binds on INADDR_ANY rather than loopback alone, so a port held on any local address counts as
// taken.
bool can_bind(int type, std::uint16_t port) {
    const int fd = socket(AF_INET, type, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    address.sin_port = htons(port);
    const bool ok = bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    return ok;
}

void put16(std::vector<std::uint8_t>& out, std::uint16_t v) {
    out.push_back(static_cast<std::uint8_t>(v >> 8));
    out.push_back(static_cast<std::uint8_t>(v));
}

void put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    put16(out, static_cast<std::uint16_t>(v >> 16));
    put16(out, static_cast<std::uint16_t>(v));
}

std::uint16_t get16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] << 8 | p[1]); }
std::uint32_t get32(const std::uint8_t* p) { return std::uint32_t{get16(p)} << 16 | get16(p + 2); }

}  // namespace

std::uint16_t free_port() {
    for (int attempt = 0; attempt < 100; ++attempt) {
        const int fd = socket(AF_INET, SOCK_DGRAM, 0);
        // Port 0 lets the kernel choose a free ephemeral port, which getsockname then reads back.
        sockaddr_in address = loopback(0);
        bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
        socklen_t size = sizeof address;
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
        close(fd);
        const std::uint16_t port = ntohs(address.sin_port);
        // The probe socket is closed first, so the port must bind again for both UDP and TCP; a
        // port failing either check is skipped and another chosen, up to 100 times.
        if (can_bind(SOCK_DGRAM, port) && can_bind(SOCK_STREAM, port)) return port;
    }
    throw std::runtime_error("no free port");
}

void use_loopback_port(std::uint16_t port) {
    const std::string text = std::to_string(port);
    // Restricts client searches to loopback and sets both the client and the server port, so
    // servers and clients in this process meet on the test port rather than the standard one.
    setenv("EPICS_CA_ADDR_LIST", "127.0.0.1", 1);
    setenv("EPICS_CA_AUTO_ADDR_LIST", "NO", 1);
    setenv("EPICS_CA_SERVER_PORT", text.c_str(), 1);
    setenv("EPICS_CAS_SERVER_PORT", text.c_str(), 1);
}

std::vector<std::uint8_t> message(std::uint16_t command, std::uint16_t data_type, std::uint16_t count,
                                  std::uint32_t p1, std::uint32_t p2,
                                  std::span<const std::uint8_t> payload) {
    std::vector<std::uint8_t> out;
    // Header order: command, payload size, data type, count, then the two 32-bit parameters; the
    // size comes from the payload, so callers never pass it.
    put16(out, command);
    put16(out, static_cast<std::uint16_t>(payload.size()));
    put16(out, data_type);
    put16(out, count);
    put32(out, p1);
    put32(out, p2);
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

std::vector<std::uint8_t> name_payload(const std::string& name) {
    std::vector<std::uint8_t> out(name.begin(), name.end());
    // Pads to the next multiple of 8 with at least one zero byte to end the name: 10 characters
    // give (10 + 8) & ~7 = 16, six zeros; 8 characters also give 16, eight zeros.
    out.resize((name.size() + 8) & ~std::size_t{7}, 0);
    return out;
}

std::vector<Message> split_messages(std::span<const std::uint8_t> bytes) {
    std::vector<Message> messages;
    std::size_t at = 0;
    // Stops at a partial header or, just below, a partial payload, leaving those bytes unparsed;
    // callers find the bytes used by summing 16 plus each payload size.
    while (bytes.size() - at >= 16) {
        const std::uint8_t* p = bytes.data() + at;
        Message m{get16(p), get16(p + 2), get16(p + 4), get16(p + 6), get32(p + 8), get32(p + 12), {}};
        if (bytes.size() - at - 16 < m.payload_size) break;
        m.payload.assign(p + 16, p + 16 + m.payload_size);
        at += 16 + m.payload_size;
        messages.push_back(std::move(m));
    }
    return messages;
}

RawClient::RawClient(std::uint16_t port, int receive_buffer) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    if (receive_buffer > 0) {
        // Set before connect so the small buffer holds for the whole connection; tests use it to
        // make the server's sends back up quickly.
        setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
    }
    sockaddr_in address = loopback(port);
    if (connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        close(fd_);
        throw std::runtime_error("connect failed");
    }
}

RawClient::~RawClient() { close(fd_); }

void RawClient::send(std::span<const std::uint8_t> bytes) {
    // MSG_NOSIGNAL turns a write to a closed peer into an error instead of SIGPIPE; a short write
    // also counts as failure.
    if (::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(bytes.size())) {
        throw std::runtime_error("send failed");
    }
}

std::size_t RawClient::try_send(std::span<const std::uint8_t> bytes) {
    const ssize_t sent = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    // With MSG_DONTWAIT a full send buffer gives -1, reported as 0 bytes taken; a partial send
    // reports only the bytes queued.
    return sent > 0 ? static_cast<std::size_t>(sent) : 0;
}

std::vector<Message> RawClient::receive(std::size_t count, int timeout_ms) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    // pending_ is parsed on each pass, so messages left over from an earlier call count toward
    // count.
    while (split_messages(pending_).size() < count) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd p{fd_, POLLIN, 0};
        // poll waits only for the time left, keeping the whole wait within timeout_ms; a time-out
        // or error ends the loop with whatever was parsed.
        if (poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
        std::uint8_t buffer[4096];
        const ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
        // Zero means the server closed the connection; that or an error stops reading.
        if (n <= 0) break;
        pending_.insert(pending_.end(), buffer, buffer + n);
    }
    auto messages = split_messages(pending_);
    std::size_t used = 0;
    for (const auto& m : messages) used += 16 + m.payload_size;
    // Only whole messages are erased, so a partial tail waits for the next call; more than count
    // messages come back when they arrived together.
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(used));
    return messages;
}

bool RawClient::closed_by_server(int timeout_ms) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    std::uint8_t buffer[65536];
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd p{fd_, POLLIN, 0};
        // Short 20 ms polls keep the deadline checked; received data is thrown away since only the
        // close matters.
        if (poll(&p, 1, 20) <= 0) continue;
        const ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
        // Zero bytes is an orderly close and ECONNRESET an abortive one; both count as closed by
        // the server.
        if (n == 0 || (n < 0 && errno == ECONNRESET)) return true;
    }
    return false;
}

}  // namespace simple_pv_testing
