#pragma once
// Answers Channel Access name searches (UDP) for the variables a server has.

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "file_descriptor.hpp"
#include "variable_table.hpp"

namespace simple_pv {

// The reply datagram for one search datagram; empty when nothing is to be
// said (no name known, and no search that asks for a "not found").
std::vector<std::uint8_t> search_reply(std::span<const std::uint8_t> datagram,
                                       const VariableTable& variables, std::uint16_t tcp_port);

class SearchResponder {
public:
    static std::expected<SearchResponder, std::string> open(std::uint16_t port);

    // Answers the datagrams waiting now, a bounded number per call.
    void serve(const VariableTable& variables, std::uint16_t tcp_port);

private:
    explicit SearchResponder(FileDescriptor socket) : socket_(std::move(socket)) {}

    FileDescriptor socket_;
    std::vector<std::uint8_t> buffer_;
};

}  // namespace simple_pv
