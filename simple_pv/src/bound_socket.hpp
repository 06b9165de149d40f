#pragma once
// Non-blocking IPv4 sockets bound to a port on every interface.

#include <cstdint>
#include <expected>
#include <string>

#include "file_descriptor.hpp"

namespace simple_pv {

// A socket of `type` (SOCK_DGRAM or SOCK_STREAM) bound with SO_REUSEADDR,
// which lets several servers share the search port as EPICS servers do; a
// stream socket also listens. The error names the port and the reason.
std::expected<FileDescriptor, std::string> bind_socket(int type, std::uint16_t port);

// The port a bound socket has.
std::uint16_t local_port(const FileDescriptor& socket);

}  // namespace simple_pv
