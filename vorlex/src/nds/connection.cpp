#include "vorlex/nds/connection.hpp"

#include <variant>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "vorlex/core/output.hpp"
#include "vorlex/nds/line_text.hpp"

namespace vorlex::nds {

namespace asio = boost::asio;
using namespace boost::asio::experimental::awaitable_operators;
using boost::system::error_code;

namespace {

constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);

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
        deadline.expires_after(kWriteProgressDeadline);
        auto done = co_await (socket_.async_write_some(asio::buffer(out_.data() + sent, out_.size() - sent), kTuple) ||
                              deadline.async_wait(kTuple));
        if (done.index() == 1) {
            log(fmt::format("no write progress for {} s, closing", kWriteProgressDeadline.count()));
            result = asio::error::timed_out;
            break;
        }
        auto [error, written] = std::get<0>(done);
        if (error) {
            result = error;
            break;
        }
        sent += written;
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
