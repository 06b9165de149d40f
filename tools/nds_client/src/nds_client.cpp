/*
 * Implements the blocking client: a socket wrapper and the reply decoders built on it. Every read
 * first waits in poll for at most the set timeout. The listing, block and code readers consume
 * each reply in exactly the byte order the server sends it, so a short or extra read would
 * misalign every later field. Numbers in blocks are big-endian, read with be32 and be64.
 */
#include "nds_client/nds_client.hpp"

#include <bit>
#include <cerrno>
#include <complex>
#include <cstring>
#include <utility>

#include <fmt/format.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace nds_client {

namespace {
// read_available compares errors against this exact string to tell a time-out from a broken
// connection, so read_some must return this same value for every time-out.
const std::string kTimedOut = "timed out waiting for the server";
}  // namespace

// Tries each resolved address in turn and keeps the first socket that connects, reporting the last
// failure's text if none does. The connect call itself waits without the timeout, which is only
// set on the new connection.
std::expected<Connection, std::string> Connection::open(const std::string& host, std::uint16_t port,
                                                        std::chrono::milliseconds timeout) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(port);
    if (int error = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found); error != 0) {
        return std::unexpected(fmt::format("cannot resolve {}: {}", host, ::gai_strerror(error)));
    }
    std::string last_error = "no address";
    for (addrinfo* address = found; address != nullptr; address = address->ai_next) {
        int fd = ::socket(address->ai_family, address->ai_socktype | SOCK_CLOEXEC, address->ai_protocol);
        if (fd < 0) continue;
        if (::connect(fd, address->ai_addr, address->ai_addrlen) == 0) {
            ::freeaddrinfo(found);
            Connection connection(fd);
            connection.set_timeout(timeout);
            return connection;
        }
        last_error = std::strerror(errno);
        ::close(fd);
    }
    ::freeaddrinfo(found);
    return std::unexpected(fmt::format("cannot connect to {}:{}: {}", host, port, last_error));
}

// Leaves -1 in the source so its destructor closes nothing.
Connection::Connection(Connection&& other) noexcept : fd_(std::exchange(other.fd_, -1)), timeout_(other.timeout_) {}

// Swapping rather than closing hands this object's old descriptor to other, whose destructor then
// closes it.
Connection& Connection::operator=(Connection&& other) noexcept {
    std::swap(fd_, other.fd_);
    timeout_ = other.timeout_;
    return *this;
}

Connection::~Connection() { close(); }

void Connection::shutdown_sending() {
    if (fd_ >= 0) ::shutdown(fd_, SHUT_WR);
}

void Connection::close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

// Loops because send may take only part of the bytes, and retries the same bytes on EINTR.
// MSG_NOSIGNAL turns a write to a closed peer into an EPIPE error here, instead of a SIGPIPE that
// would end the process.
std::expected<void, std::string> Connection::send(std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t sent = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(fmt::format("send failed: {}", std::strerror(errno)));
        }
        bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
    return {};
}

std::expected<std::size_t, std::string> Connection::read_some(char* data, std::size_t size) {
    pollfd waiting{fd_, POLLIN, 0};
    // The timeout bounds this one wait; once poll reports readability, a recv that returns 0 means
    // the peer closed.
    int ready = ::poll(&waiting, 1, static_cast<int>(timeout_.count()));
    if (ready == 0) return std::unexpected(kTimedOut);
    if (ready < 0) return std::unexpected(fmt::format("poll failed: {}", std::strerror(errno)));
    ssize_t got = ::recv(fd_, data, size, 0);
    if (got < 0) return std::unexpected(fmt::format("receive failed: {}", std::strerror(errno)));
    return static_cast<std::size_t>(got);
}

std::expected<std::string, std::string> Connection::read_exact(std::size_t count) {
    std::string bytes(count, '\0');
    std::size_t have = 0;
    while (have < count) {
        auto got = read_some(bytes.data() + have, count - have);
        if (!got) return std::unexpected(got.error());
        if (*got == 0) return std::unexpected(fmt::format("the server closed the connection after {} of {} bytes", have, count));
        have += *got;
    }
    return bytes;
}

// Reads one byte per call so that nothing after the line feed is taken from the socket, which lets
// a later read_exact start exactly at the next field.
std::expected<std::string, std::string> Connection::read_line() {
    std::string line;
    for (;;) {
        char c = 0;
        auto got = read_some(&c, 1);
        if (!got) return std::unexpected(got.error());
        if (*got == 0) return std::unexpected("the server closed the connection within a line");
        line += c;
        if (c == '\n') return line;
    }
}

// Returns whatever has arrived in every case. closed is true when recv returned 0 or on any error
// other than the time-out, and false when the server merely sent nothing for a whole timeout.
std::string Connection::read_available(bool& closed) {
    std::string bytes;
    closed = false;
    char chunk[65536];
    for (;;) {
        auto got = read_some(chunk, sizeof chunk);
        if (!got) {
            // Anything but a time-out (a reset) ends the connection too.
            closed = got.error() != kTimedOut;
            return bytes;
        }
        if (*got == 0) {
            closed = true;
            return bytes;
        }
        bytes.append(chunk, *got);
    }
}

// Copies the first four bytes and reverses their order, so bytes 00 00 01 02 give 258 on a
// little-endian host; the view must hold at least four bytes.
std::uint32_t be32(std::string_view bytes) {
    std::uint32_t value = 0;
    std::memcpy(&value, bytes.data(), 4);
    return std::byteswap(value);
}

std::uint64_t be64(std::string_view bytes) {
    std::uint64_t value = 0;
    std::memcpy(&value, bytes.data(), 8);
    return std::byteswap(value);
}

namespace {

std::expected<void, std::string> expect_code(Connection& connection, std::string_view code) {
    auto got = connection.read_exact(4);
    if (!got) return std::unexpected(got.error());
    if (*got != code) return std::unexpected(fmt::format("the server answered {}", *got));
    return {};
}

// A zero-padded field without its padding.
std::string unpadded(std::string_view field) { return std::string(field.substr(0, field.find('\0'))); }

// std::stoul throws when the field does not start with a hex digit.
std::uint32_t hex_value(std::string_view digits) { return static_cast<std::uint32_t>(std::stoul(std::string(digits), nullptr, 16)); }

std::string without_newline(std::string line) {
    if (!line.empty() && line.back() == '\n') line.pop_back();
    return line;
}

}  // namespace

// Reply layout: 0000, then the count as 8 hex digits, then that many fixed 148-byte records.
std::expected<std::vector<ChannelInfo>, std::string> read_status_channels_2(Connection& connection) {
    if (auto ok = expect_code(connection, "0000"); !ok) return std::unexpected(ok.error());
    auto count = connection.read_exact(8);
    if (!count) return std::unexpected(count.error());
    std::vector<ChannelInfo> channels;
    for (std::uint32_t i = 0, n = hex_value(*count); i < n; ++i) {
        auto record = connection.read_exact(148);
        if (!record) return std::unexpected(record.error());
        const std::string_view r = *record;
        // Record offsets: the name is zero-padded in bytes 0 to 60; the rate is 8 hex digits at 60
        // and the type code 4 hex digits at 80; gain, slope and offset are 8 characters each at
        // 84, 92 and 100; the units are zero-padded in 108 to 148. Bytes 68 to 80 are not read.
        channels.push_back(ChannelInfo{unpadded(r.substr(0, 60)), hex_value(r.substr(60, 8)), hex_value(r.substr(80, 4)),
                                       std::string(r.substr(84, 8)), std::string(r.substr(92, 8)),
                                       std::string(r.substr(100, 8)), unpadded(r.substr(108, 40))});
    }
    return channels;
}

std::expected<std::vector<ChannelInfo>, std::string> read_status_channels_3(Connection& connection) {
    if (auto ok = expect_code(connection, "0000"); !ok) return std::unexpected(ok.error());
    auto count = connection.read_line();
    if (!count) return std::unexpected(count.error());
    std::vector<ChannelInfo> channels;
    for (long i = 0, n = std::stol(*count); i < n; ++i) {
        std::vector<std::string> lines;
        for (int k = 0; k < 9; ++k) {
            auto line = connection.read_line();
            if (!line) return std::unexpected(line.error());
            lines.push_back(without_newline(*line));
        }
        channels.push_back(ChannelInfo{lines[0], std::stoll(lines[1]), static_cast<std::uint32_t>(std::stoul(lines[2])),
                                       lines[6], lines[7], lines[8], lines[5]});
    }
    return channels;
}

// The header is five big-endian words: a length, then seconds, gps, nanoseconds and sequence.
std::expected<Block, std::string> read_block(Connection& connection) {
    auto header = connection.read_exact(20);
    if (!header) return std::unexpected(header.error());
    const std::string_view h = *header;
    const std::uint32_t length = be32(h.substr(0, 4));
    // The length counts the four words after it plus the payload, so 16 means an empty payload and
    // 1040 means 1024 payload bytes. A length under 16 would wrap the subtraction below.
    if (length < 16) return std::unexpected(fmt::format("block length {} is shorter than its header", length));
    Block block{be32(h.substr(4)), be32(h.substr(8)), be32(h.substr(12)), be32(h.substr(16)), {}};
    auto payload = connection.read_exact(length - 16);
    if (!payload) return std::unexpected(payload.error());
    block.payload = std::move(*payload);
    return block;
}

// Splits the payload into 12-byte entries of offset, slope and status. A trailing piece shorter
// than a full entry is dropped, so 30 bytes give two entries.
std::vector<ReconfigureEntry> reconfigure_entries(const Block& block) {
    std::vector<ReconfigureEntry> entries;
    for (std::size_t at = 0; at + 12 <= block.payload.size(); at += 12) {
        const std::string_view e = std::string_view(block.payload).substr(at, 12);
        entries.push_back(ReconfigureEntry{std::bit_cast<float>(be32(e)), std::bit_cast<float>(be32(e.substr(4))),
                                           be32(e.substr(8))});
    }
    return entries;
}

// The widths match how sample_text decodes each code: 16-, 32- and 64-bit signed integers, float,
// double, a pair of floats, and unsigned 32-bit. Any other code, 0 included, has no width.
std::optional<std::size_t> width_of_type_code(std::uint32_t code) {
    switch (code) {
        case 1: return 2;
        case 2: return 4;
        case 3: return 8;
        case 4: return 4;
        case 5: return 8;
        case 6: return 8;
        case 7: return 4;
        default: return std::nullopt;
    }
}

// Each case reads width_of_type_code's number of bytes from the front of bytes, so the caller must
// pass at least that many.
std::string sample_text(std::uint32_t code, std::string_view bytes) {
    switch (code) {
        case 1: return std::to_string(static_cast<std::int16_t>((std::uint8_t(bytes[0]) << 8) | std::uint8_t(bytes[1])));
        case 2: return std::to_string(static_cast<std::int32_t>(be32(bytes)));
        case 3: return std::to_string(static_cast<std::int64_t>(be64(bytes)));
        case 4: return fmt::format("{}", std::bit_cast<float>(be32(bytes)));
        case 5: return fmt::format("{}", std::bit_cast<double>(be64(bytes)));
        case 6:
            return fmt::format("({},{})", std::bit_cast<float>(be32(bytes)), std::bit_cast<float>(be32(bytes.substr(4))));
        case 7: return std::to_string(be32(bytes));
        // Any other code is read as an unsigned big-endian integer of however many bytes are
        // passed, so 00 01 00 gives 256. With more than 8 bytes, only the last 8 remain in value.
        default: {
            std::uint64_t value = 0;
            for (char c : bytes) value = (value << 8) | std::uint8_t(c);
            return std::to_string(value);
        }
    }
}

}  // namespace nds_client
