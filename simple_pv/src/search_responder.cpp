/*
 * Answers UDP name searches. serve drains up to 256 waiting datagrams without blocking;
 * search_reply walks each datagram's messages, remembers the client's version message and, for
 * each name the table holds, appends a search reply naming the TCP port. Names not held get a "not
 * found" only when the search asked for one, and any datagram sent back starts with a version
 * message.
 */
#include "search_responder.hpp"

#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>

#include "bound_socket.hpp"
#include "ca_protocol.hpp"

namespace simple_pv {

namespace {

// Large enough for any UDP payload, so no datagram is cut.
constexpr std::size_t kMaxDatagram = 65536;
// Keeps a flood of searches from holding up the rest of an update.
constexpr int kMaxDatagramsPerServe = 256;
// Tells the client to take the server address from the reply's source.
constexpr std::uint32_t kUseSourceAddress = 0xFFFFFFFF;

}  // namespace

std::vector<std::uint8_t> search_reply(std::span<const std::uint8_t> datagram,
                                       const VariableTable& variables, std::uint16_t tcp_port) {
    std::vector<std::uint8_t> replies;
    ca::Header version{.command = ca::kVersion, .data_count = ca::kMinorVersion};
    std::size_t offset = 0;
    // Stops when no header parses from what is left; a message whose payload runs past the end
    // drops it and everything after it.
    while (const auto parsed = ca::parse_header(datagram.subspan(offset), false)) {
        const ca::Header& h = parsed->header;
        const std::size_t end = offset + parsed->size + h.payload_size;
        if (end > datagram.size()) break;  // truncated: ignore the rest
        const auto payload = datagram.subspan(offset + parsed->size, h.payload_size);
        offset = end;
        if (h.command == ca::kVersion) {
            // Echo the client's sequence number so it can time the round trip.
            version.data_type = h.data_type & 1;
            version.parameter1 = h.parameter1;
            continue;
        }
        if (h.command != ca::kSearch) continue;
        const auto name = ca::payload_text(payload);
        if (name && variables.find(*name)) {
            // The eight-byte payload carries the server's minor version in its second byte.
            std::uint8_t minor[8] = {0, ca::kMinorVersion};
            ca::append_message(replies,
                               {.command = ca::kSearch, .data_type = tcp_port,
                                .parameter1 = kUseSourceAddress, .parameter2 = h.parameter1},
                               minor);
        } else if (h.data_type == ca::kSearchDoReply) {
            ca::append_message(replies, {.command = ca::kNotFound, .data_type = ca::kSearchDoReply,
                                         .data_count = h.data_count, .parameter1 = h.parameter1,
                                         .parameter2 = h.parameter2});
        }
    }
    // Nothing found and nothing asked for: no reply, not even the version message.
    if (replies.empty()) return replies;
    std::vector<std::uint8_t> datagram_out;
    ca::append_message(datagram_out, version);
    datagram_out.insert(datagram_out.end(), replies.begin(), replies.end());
    return datagram_out;
}

std::expected<SearchResponder, std::string> SearchResponder::open(std::uint16_t port) {
    auto socket = bind_socket(SOCK_DGRAM, port);
    if (!socket) return std::unexpected(socket.error());
    SearchResponder responder(std::move(*socket));
    responder.buffer_.resize(kMaxDatagram);
    return responder;
}

void SearchResponder::serve(const VariableTable& variables, std::uint16_t tcp_port) {
    for (int i = 0; i < kMaxDatagramsPerServe; ++i) {
        sockaddr_in from{};
        socklen_t from_size = sizeof from;
        const ssize_t received = recvfrom(socket_.get(), buffer_.data(), buffer_.size(), MSG_DONTWAIT,
                                          reinterpret_cast<sockaddr*>(&from), &from_size);
        if (received < 0) {
            // An interrupted call is retried but still counts toward the per-call bound.
            if (errno == EINTR) continue;
            return;  // nothing more now (or a transient error): try again next update
        }
        const auto reply = search_reply(std::span(buffer_.data(), static_cast<std::size_t>(received)),
                                        variables, tcp_port);
        // A datagram with nothing to answer gets no reply.
        if (reply.empty()) continue;
        // A lost reply is repeated by the client's next search.
        sendto(socket_.get(), reply.data(), reply.size(), MSG_DONTWAIT | MSG_NOSIGNAL,
               reinterpret_cast<const sockaddr*>(&from), from_size);
    }
}

}  // namespace simple_pv
