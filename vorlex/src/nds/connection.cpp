#include "vorlex/nds/connection.hpp"

#include <optional>
#include <tuple>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/cancellation_type.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>
#include <linux/sockios.h>
#include <sys/ioctl.h>

#include "vorlex/core/output.hpp"
#include "vorlex/nds/line_text.hpp"

namespace vorlex::nds {

namespace asio = boost::asio;
using boost::system::error_code;

namespace {

constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);

// Bytes written to the socket that the peer has not acknowledged yet.
std::optional<int> unacknowledged_bytes(asio::ip::tcp::socket& socket) {
    int bytes = 0;
    if (::ioctl(socket.native_handle(), SIOCOUTQ, &bytes) != 0) return std::nullopt;
    return bytes;
}

// True when the peer acknowledged bytes since `before` was looked at.
bool acknowledged_since(asio::ip::tcp::socket& socket, std::optional<int> before) {
    const auto now = unacknowledged_bytes(socket);
    return before && now && *now < *before;
}

}  // namespace

NdsConnection::NdsConnection(asio::ip::tcp::socket socket, std::shared_ptr<NdsSharedBuffer> shared,
                             std::uint64_t id)
    : socket_(std::move(socket)), shared_(std::move(shared)), id_(id) {
    error_code ignored;
    peer_ = socket_.remote_endpoint(ignored);
    // Replies are small writes that must not wait for more; a peer that has
    // vanished without a word is found by keepalive.
    socket_.set_option(asio::ip::tcp::no_delay(true), ignored);
    socket_.set_option(asio::socket_base::keep_alive(true), ignored);
    out_.reserve(kWriteBufferBytes);
}

void NdsConnection::log(std::string_view message) const { write_line(fmt::format("nds {}: {}", id_, message)); }

bool NdsConnection::take_buffered_line(std::string& line) {
    const std::string_view waiting(in_.data() + in_begin_, in_end_ - in_begin_);
    const std::size_t newline = waiting.find('\n');
    const std::size_t taken = newline == std::string_view::npos ? waiting.size() : newline + 1;
    line.append(waiting.substr(0, taken));
    in_begin_ += taken;
    return newline != std::string_view::npos;
}

asio::awaitable<LineRead> NdsConnection::read_line() {
    LineRead result{LineRead::Kind::Line, {}, {}};
    bool complete = false;
    while (!complete) {
        complete = take_buffered_line(result.line);
        if (!complete && input_ended_) break;
        if (result.line.size() > kMaxLineBytes) {
            result.kind = LineRead::Kind::TooLong;
            break;
        }
        if (complete) break;
        const auto read = co_await socket_.async_read_some(asio::buffer(in_), kTuple);
        const error_code error = std::get<0>(read);
        in_begin_ = 0;
        in_end_ = std::get<1>(read);
        if (error == asio::error::eof) {
            // A last line without a line feed still counts; the socket is
            // not read again, as a second read after the end may never
            // complete.
            input_ended_ = true;
            complete = true;
        } else if (error) {
            result.kind = LineRead::Kind::ReadError;
            result.error = error;
            complete = true;
        }
    }
    if (result.kind == LineRead::Kind::Line && result.line.empty() && input_ended_) {
        result.kind = LineRead::Kind::End;
    } else if (result.kind == LineRead::Kind::Line) {
        if (is_valid_utf8(result.line)) {
            result.line = std::string(trim_white_space(result.line));
        } else {
            result.kind = LineRead::Kind::NotUtf8;
        }
    }
    co_return result;
}

asio::awaitable<error_code> NdsConnection::flush() {
    asio::steady_timer deadline(co_await asio::this_coro::executor);
    std::size_t sent = 0;
    error_code result;
    while (sent < out_.size()) {
        const auto unacknowledged_before = unacknowledged_bytes(socket_);
        deadline.expires_after(kWriteProgressDeadline);
        // The deadline calls the write off with nothing written, so that it
        // can be started again; what a write that got in first handed over
        // still counts.
        auto [order, write_error, written, deadline_error] =
            co_await asio::experimental::make_parallel_group(
                socket_.async_write_some(asio::buffer(out_.data() + sent, out_.size() - sent), asio::deferred),
                deadline.async_wait(asio::deferred))
                .async_wait(asio::experimental::wait_for_one(asio::cancellation_type::total), asio::use_awaitable);
        sent += written;
        if (write_error != asio::error::operation_aborted) {
            if (write_error) {
                result = write_error;
                break;
            }
            continue;
        }
        // A client that reads more slowly than the stream can hold one write
        // back for long, as the kernel wakes a writer only once much of the
        // send buffer is free; its acknowledgements show that it still reads.
        if (acknowledged_since(socket_, unacknowledged_before)) continue;
        log(fmt::format("no write progress for {} s, closing", kWriteProgressDeadline.count()));
        result = asio::error::timed_out;
        break;
    }
    out_.clear();
    co_return result;
}

asio::awaitable<error_code> NdsConnection::send_reply(std::string_view code) {
    log(fmt::format("sending status code {}", code));
    out_ += code;
    co_return co_await flush();
}

}  // namespace vorlex::nds
