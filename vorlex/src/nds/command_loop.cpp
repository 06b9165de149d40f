/*
 * Drives one NDS client connection. Each line read is logged with control bytes escaped,
 * recognised, and answered with a four-character status code and sometimes a payload. Answers are
 * written through the connection's output buffer and flush. The loop ends on end of input, a read
 * or write error, a bad line, quit, authorize, or a writer stream asking to close. An empty error
 * code means a normal end.
 */
#include "command_loop.hpp"

#include <boost/asio/error.hpp>
#include <fmt/format.h>

#include "vorlex/nds/line_text.hpp"
#include "live_stream.hpp"
#include "vorlex/nds/status_listing.hpp"

namespace vorlex::nds {

namespace asio = boost::asio;
using boost::system::error_code;

namespace {

// Answers a status listing from one snapshot of the channel list.
asio::awaitable<error_code> send_status_listing(NdsConnection& connection, int format,
                                                const std::optional<std::string>& name) {
    // One snapshot is used for the whole answer.
    const auto snapshot = connection.shared().channel_list();
    auto listing = status_listing(format, name, snapshot->channels);
    // When no listing is produced, code 000d is sent with no payload.
    if (!listing) co_return co_await connection.send_reply("000d");
    // Some listings carry code 0000 before the payload; others start with the payload itself,
    // which is queued in out() and written by one flush.
    if (listing->with_code) {
        if (auto error = co_await connection.send_reply("0000")) co_return error;
    }
    connection.out() += listing->payload;
    co_return co_await connection.flush();
}

asio::awaitable<error_code> send_code_and_value(NdsConnection& connection, std::string_view value) {
    if (auto error = co_await connection.send_reply("0000")) co_return error;
    connection.out() += value;
    co_return co_await connection.flush();
}

}  // namespace

asio::awaitable<error_code> nds_connection_loop(NdsConnection& connection) {
    using Kind = NdsCommand::Kind;
    for (;;) {
        auto read = co_await connection.read_line();
        // Only a complete line falls through; every other read result ends the loop here.
        switch (read.kind) {
            case LineRead::Kind::Line: break;
            case LineRead::Kind::End: co_return error_code{};
            case LineRead::Kind::ReadError: co_return read.error;
            case LineRead::Kind::NotUtf8:
                connection.log("received a line that is not UTF-8, closing");
                co_return asio::error::invalid_argument;
            case LineRead::Kind::TooLong:
                connection.log(fmt::format("received a line longer than {} bytes, closing", kMaxLineBytes));
                co_return asio::error::message_size;
        }
        connection.log(fmt::format("received from client '{}'", escape_control_bytes(read.line)));
        const NdsCommand command = recognise_command(read.line);
        error_code error;
        switch (command.kind) {
            case Kind::Version:
                connection.log("version command");
                // Version and revision answer with 0000 followed by their own four-character
                // value.
                error = co_await send_code_and_value(connection, "000c");
                break;
            case Kind::Revision:
                connection.log("revision command");
                error = co_await send_code_and_value(connection, "0002");
                break;
            case Kind::Quit:
                connection.log("quit command");
                // quit gets 0000 and then ends the loop with the result of that write.
                co_return co_await connection.send_reply("0000");
            // authorize ends the connection at once with no reply, and so does any line recognised
            // as Close.
            case Kind::Close: co_return error_code{};
            // Ignored lines get no reply at all.
            case Kind::Ignore: break;
            case Kind::Unrecognised: error = co_await connection.send_reply("0019"); break;
            case Kind::StatusChannels2: error = co_await send_status_listing(connection, 2, command.channel); break;
            case Kind::StatusChannels3: error = co_await send_status_listing(connection, 3, command.channel); break;
            case Kind::StartWriter: {
                auto outcome = co_await start_net_writer(connection, command.requests);
                // A stream that asks to close ends the loop normally. Any other outcome's error is
                // checked below, and an empty one goes back to reading commands.
                if (outcome.kind == StreamOutcome::Kind::Close) co_return error_code{};
                error = outcome.error;
                break;
            }
        }
        // Any write failure from the answer ends the loop with that error.
        if (error) co_return error;
    }
}

}  // namespace vorlex::nds
