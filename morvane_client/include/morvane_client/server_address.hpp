#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "morvane_client/client_error.hpp"

namespace morvane_client {

// Where a gRPC channel goes: the host (an IPv6 literal keeps its brackets)
// and the port.
struct ServerTarget {
    std::string host;
    std::uint16_t port = 0;

    // The target text for gRPC: IP literals directly, names through the
    // resolver (which would otherwise send even literals to DNS).
    std::string grpc_target() const;
    bool operator==(const ServerTarget&) const = default;
};

// The address from MORVANE_SERVER when it is set and valid UTF-8, else
// "http://localhost:31206".
std::string default_server_url();

// An address beginning with "grpc://" has every "grpc://" in it replaced by
// "https://"; any other address is returned unchanged.
std::string rewrite_grpc_scheme(std::string_view address);

// The target of an address "scheme://host[:port][/...]". BadUrl for a text
// that is no URI: empty, with blanks, control or non-ASCII characters, a bad
// scheme, host or port. ErrorMorvaneConnection "transport error" for a URI
// without scheme (such as "host:port"). Without a port: 443 for "https",
// 80 otherwise.
std::expected<ServerTarget, ClientError> parse_server_address(std::string_view address);

}  // namespace morvane_client
