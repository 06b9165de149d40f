#pragma once

// One NDS1 client connection: its socket with a line reader and a buffered
// writer, the shared buffer, its number and the next writer number.

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/system/error_code.hpp>

#include "vorlex/nds/shared_buffer.hpp"

namespace vorlex::nds {

// A command line longer than this closes the connection.
inline constexpr std::size_t kMaxLineBytes = 4 * 1024 * 1024;
// The writer goes out to the socket once this much is buffered, besides at
// the end of every reply and block.
inline constexpr std::size_t kWriteBufferBytes = 256 * 1024;
// A write still pending after this long closes the connection, unless the
// socket took bytes meanwhile: the peer acknowledged some of what it holds.
inline constexpr std::chrono::seconds kWriteProgressDeadline{10};

// What reading one line gave.
struct LineRead {
    enum class Kind : std::uint8_t { Line, End, ReadError, NotUtf8, TooLong };
    Kind kind = Kind::End;
    std::string line;  // Line: without white space at either end
    boost::system::error_code error;
};

class NdsConnection {
public:
    NdsConnection(boost::asio::ip::tcp::socket socket, std::shared_ptr<NdsSharedBuffer> shared, std::uint64_t id);

    std::uint64_t id() const noexcept { return id_; }
    NdsSharedBuffer& shared() const noexcept { return *shared_; }
    const boost::asio::ip::tcp::endpoint& peer() const noexcept { return peer_; }

    // "nds {id}: {message}" on standard output.
    void log(std::string_view message) const;

    // The next line, read up to and including its line feed (or the end of
    // the input) and trimmed.
    boost::asio::awaitable<LineRead> read_line();

    // The bytes the next flush sends; append to it freely, and flush once
    // it holds kWriteBufferBytes.
    std::string& out() noexcept { return out_; }
    boost::asio::awaitable<boost::system::error_code> flush();
    // Logs "sending status code {}", writes the code and flushes.
    boost::asio::awaitable<boost::system::error_code> send_reply(std::string_view code);

    // The writer number for the next accepted data request.
    std::uint32_t take_writer_id() noexcept { return next_writer_id_++; }

private:
    // Moves buffered bytes up to and including a line feed into `line`;
    // true when the line feed was among them.
    bool take_buffered_line(std::string& line);

    boost::asio::ip::tcp::socket socket_;
    boost::asio::ip::tcp::endpoint peer_;
    std::shared_ptr<NdsSharedBuffer> shared_;
    std::uint64_t id_;
    std::uint32_t next_writer_id_ = 0;
    std::array<char, 8192> in_{};
    std::size_t in_begin_ = 0;
    std::size_t in_end_ = 0;
    bool input_ended_ = false;
    std::string out_;
};

}  // namespace vorlex::nds
