#pragma once
// Helpers for tests that talk Channel Access: a free loopback port, the client
// environment that points libca at it, and raw Channel Access sockets.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace simple_pv_testing {

// A port that is free for both UDP and TCP right now.
std::uint16_t free_port();

// Points servers and libca clients of this process at 127.0.0.1:port.
void use_loopback_port(std::uint16_t port);

// Big-endian Channel Access message bytes.
std::vector<std::uint8_t> message(std::uint16_t command, std::uint16_t data_type, std::uint16_t count,
                                  std::uint32_t p1, std::uint32_t p2,
                                  std::span<const std::uint8_t> payload = {});
std::vector<std::uint8_t> name_payload(const std::string& name);

struct Message {
    std::uint16_t command, payload_size, data_type, count;
    std::uint32_t p1, p2;
    std::vector<std::uint8_t> payload;
};

// Splits a byte stream into whole messages (16-byte headers only).
std::vector<Message> split_messages(std::span<const std::uint8_t> bytes);

// A blocking TCP client socket on 127.0.0.1 with a receive time-out.
class RawClient {
public:
    explicit RawClient(std::uint16_t port, int receive_buffer = 0);
    RawClient(const RawClient&) = delete;
    RawClient& operator=(const RawClient&) = delete;
    ~RawClient();

    void send(std::span<const std::uint8_t> bytes);
    // Sends without waiting; the number of bytes taken.
    std::size_t try_send(std::span<const std::uint8_t> bytes);
    // Reads until `count` messages arrived or `timeout_ms` passed.
    std::vector<Message> receive(std::size_t count, int timeout_ms = 2000);
    // True when the server closed the connection within `timeout_ms`.
    bool closed_by_server(int timeout_ms);
    int fd() const { return fd_; }

private:
    int fd_ = -1;
    std::vector<std::uint8_t> pending_;
};

}  // namespace simple_pv_testing
