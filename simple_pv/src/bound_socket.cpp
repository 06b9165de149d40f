/*
 * Opens the server's IPv4 sockets. bind_socket makes a non-blocking, close-on-exec socket bound to
 * every interface; a TCP socket also listens. On failure it returns an error text naming the
 * protocol, the port and the system's reason. local_port reads back the port a socket was bound
 * to, which gives the real number when the system chose it.
 */
#include "bound_socket.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

namespace simple_pv {

std::expected<FileDescriptor, std::string> bind_socket(int type, std::uint16_t port) {
    const char* kind = type == SOCK_STREAM ? "TCP" : "UDP";
    FileDescriptor socket(::socket(AF_INET, type | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!socket.valid()) return std::unexpected(fmt::format("{} socket: {}", kind, std::strerror(errno)));
    const int on = 1;
    // The result is not checked, so a failure here only shows up as a bind error.
    setsockopt(socket.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    address.sin_port = htons(port);
    if (bind(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        (type == SOCK_STREAM && listen(socket.get(), SOMAXCONN) != 0)) {
        return std::unexpected(fmt::format("{} port {}: {}", kind, port, std::strerror(errno)));
    }
    return socket;
}

std::uint16_t local_port(const FileDescriptor& socket) {
    sockaddr_in address{};
    socklen_t size = sizeof address;
    // If getsockname fails, address stays zeroed and the result is 0.
    getsockname(socket.get(), reinterpret_cast<sockaddr*>(&address), &size);
    return ntohs(address.sin_port);
}

}  // namespace simple_pv
