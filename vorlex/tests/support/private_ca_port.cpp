#include "support/private_ca_port.hpp"

#include <cstdlib>
#include <stdexcept>
#include <string>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace vorlex::testing {

namespace {

// Binds a socket of `type` to `port` on loopback (0: any); returns the bound
// port, or 0 when the bind failed. The socket is closed again.
int bind_port(int type, int port) {
    int fd = ::socket(AF_INET, type, 0);
    if (fd < 0) return 0;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    socklen_t length = sizeof address;
    int bound = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), length) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
        bound = ntohs(address.sin_port);
    }
    ::close(fd);
    return bound;
}

}  // namespace

void use_private_ca_port() {
    for (int attempt = 0; attempt < 50; ++attempt) {
        int port = bind_port(SOCK_STREAM, 0);
        if (port != 0 && bind_port(SOCK_DGRAM, port) == port) {
            ::setenv("EPICS_CAS_SERVER_PORT", std::to_string(port).c_str(), 1);
            return;
        }
    }
    throw std::runtime_error("no port free for both TCP and UDP");
}

}  // namespace vorlex::testing
