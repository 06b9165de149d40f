#pragma once

// A small blocking NDS1 client: connect, send command lines, read replies
// with a time limit on every read, and decode both channel listings and the
// live stream's blocks.

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nds_client {

class Connection {
public:
    static std::expected<Connection, std::string> open(const std::string& host, std::uint16_t port,
                                                       std::chrono::milliseconds timeout);
    Connection(Connection&& other) noexcept;
    Connection& operator=(Connection&& other) noexcept;
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    ~Connection();

    // Every later read waits at most this long for its next bytes.
    void set_timeout(std::chrono::milliseconds timeout) noexcept { timeout_ = timeout; }

    std::expected<void, std::string> send(std::string_view bytes);
    // Exactly `count` bytes; an error for the end of the input or a time-out.
    std::expected<std::string, std::string> read_exact(std::size_t count);
    // Up to and including the next line feed.
    std::expected<std::string, std::string> read_line();
    // Whatever arrives until the peer closes or nothing comes for the time
    // limit; `closed` tells which.
    std::string read_available(bool& closed);
    // Tells the server no more bytes come (the end of its input).
    void shutdown_sending();
    // Stops reading without closing: the peer's writes then back up.
    void close();

private:
    explicit Connection(int fd) : fd_(fd) {}
    std::expected<std::size_t, std::string> read_some(char* data, std::size_t size);

    int fd_ = -1;
    std::chrono::milliseconds timeout_{10000};
};

// One channel of a status listing.
struct ChannelInfo {
    std::string name;
    std::int64_t rate = 0;
    std::uint32_t type_code = 0;
    std::string gain;   // format 2: 8 hex digits of the float; format 3: its text
    std::string slope;
    std::string offset;
    std::string units;
};

// Reads the reply of "status channels 2;" (code, count, 148-byte records).
std::expected<std::vector<ChannelInfo>, std::string> read_status_channels_2(Connection& connection);
// Reads the reply of "status channels 3;" without a name (code, count, nine lines each).
std::expected<std::vector<ChannelInfo>, std::string> read_status_channels_3(Connection& connection);

// One block of the live stream.
struct Block {
    std::uint32_t seconds = 0;  // 0xFFFFFFFF: a reconfigure block
    std::uint32_t gps = 0;
    std::uint32_t nanoseconds = 0;
    std::uint32_t sequence = 0;
    std::string payload;

    bool is_reconfigure() const noexcept { return seconds == 0xFFFFFFFF; }
};

struct ReconfigureEntry {
    float offset = 0;
    float slope = 0;
    std::uint32_t status = 0;
};

std::expected<Block, std::string> read_block(Connection& connection);
std::vector<ReconfigureEntry> reconfigure_entries(const Block& block);

std::uint32_t be32(std::string_view bytes);
std::uint64_t be64(std::string_view bytes);

// Bytes per sample for a type code; nothing for code 0, which stands for
// several types of different widths.
std::optional<std::size_t> width_of_type_code(std::uint32_t code);

// One big-endian sample of a type code as text (code 0 is read as
// unsigned of the given width).
std::string sample_text(std::uint32_t code, std::string_view bytes);

}  // namespace nds_client
