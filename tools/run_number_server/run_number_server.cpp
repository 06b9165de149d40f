// vorlex-run-number-server: a run-number server for tests.
//
// Listens on 127.0.0.1, checks every 68-byte request (version word 1, digest
// length, lower-case hexadecimal digest, zero padding) and answers each with
// a positive run number derived from the digest, so the same digest always
// gets the same number. With --mode it misbehaves instead:
//   wrong-version  replies with version word 2
//   short-reply    sends only the first 5 bytes of the reply, then closes
//   silence        reads the request and never answers
//   close          closes each connection as soon as it is accepted
// Prints "listening on 127.0.0.1:PORT" first, then one line per connection.
#include <array>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include <CLI/CLI.hpp>
#include <boost/asio.hpp>
#include <fmt/core.h>

namespace asio = boost::asio;
using asio::ip::tcp;

namespace {

enum class Mode { Normal, WrongVersion, ShortReply, Silence, Close };

// A request is the 2-byte version word, the 2-byte digest length, then a 64-byte digest field: 2 +
// 2 + 64 = 68.
constexpr std::size_t kRequestSize = 68;
constexpr std::size_t kDigestField = 64;
// Completion token that hands back the error code in a tuple instead of throwing, so a client that
// drops out ends only its own coroutine.
constexpr auto kNoThrow = asio::as_tuple(asio::use_awaitable);

template <typename... Args>
void say(fmt::format_string<Args...> format, Args&&... args) {
    fmt::print(format, std::forward<Args>(args)...);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

// What is wrong with a request, or nothing.
std::optional<std::string> check_request(const std::array<std::uint8_t, kRequestSize>& request,
                                         std::string& digest) {
    // Both words are little-endian: bytes 01 00 give version 1, and 28 00 give digest length 40.
    unsigned version = request[0] | (request[1] << 8);
    unsigned length = request[2] | (request[3] << 8);
    if (version != 1) {
        return fmt::format("version word {}", version);
    }
    if (length > kDigestField) {
        return fmt::format("digest length {}", length);
    }
    // Only the first `length` bytes of the field form the digest; with length 40 that is bytes 4
    // to 43, and bytes 44 to 67 must then be zero.
    digest.assign(reinterpret_cast<const char*>(request.data() + 4), length);
    for (char c : digest) {
        // Upper-case hexadecimal is rejected, so a digest has one accepted spelling and therefore
        // one run number.
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
            return fmt::format("digest text is not lower-case hexadecimal");
        }
    }
    for (std::size_t i = 4 + length; i < kRequestSize; ++i) {
        if (request[i] != 0) {
            return fmt::format("padding byte {} is not zero", i);
        }
    }
    return std::nullopt;
}

// FNV-1a over the digest text, kept positive and non-zero.
std::int32_t run_number_for(std::string_view digest) {
    std::uint32_t hash = 2166136261u;
    for (char c : digest) {
        // 32-bit FNV-1a step: xor in the byte, then multiply by the prime; the product wraps
        // modulo 2^32 because `hash` is unsigned.
        hash = (hash ^ static_cast<std::uint8_t>(c)) * 16777619u;
    }
    // Dropping the top bit keeps the value in 0 to 2147483647; a hash of 0x80000000 masks to 0 and
    // becomes 1, so the result is always at least 1.
    std::int32_t number = static_cast<std::int32_t>(hash & 0x7fffffff);
    return number == 0 ? 1 : number;
}

std::array<std::uint8_t, 8> encode_reply(std::uint16_t version, std::int32_t run_number) {
    auto value = static_cast<std::uint32_t>(run_number);
    // Version little-endian, two zero bytes, then the run number little-endian: version 1 and
    // number 0x01020304 encode as 01 00 00 00 04 03 02 01.
    return {static_cast<std::uint8_t>(version & 0xff), static_cast<std::uint8_t>(version >> 8), 0, 0,
            static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
            static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 24)};
}

asio::awaitable<void> serve(tcp::socket socket, Mode mode, std::optional<std::int32_t> fixed) {
    // Returning destroys the socket, which the coroutine owns by value, so the client sees the
    // connection close before anything is read.
    if (mode == Mode::Close) {
        say("closed connection at once");
        co_return;
    }
    std::array<std::uint8_t, kRequestSize> request{};
    // async_read completes only after all 68 bytes or an error; on an early close `read` tells how
    // many bytes arrived.
    auto [read_error, read] = co_await asio::async_read(socket, asio::buffer(request), kNoThrow);
    if (read_error) {
        say("incomplete request: {} of {} bytes", read, kRequestSize);
        co_return;
    }
    std::string digest;
    if (std::optional<std::string> problem = check_request(request, digest)) {
        say("bad request: {}", *problem);
        co_return;
    }
    // A --run-number value is sent as given, without the positive, non-zero adjustment;
    // run_number_for still runs because value_or takes its argument eagerly.
    std::int32_t number = fixed.value_or(run_number_for(digest));
    std::array<std::uint8_t, 8> reply = encode_reply(mode == Mode::WrongVersion ? 2 : 1, number);
    std::size_t reply_size = reply.size();
    switch (mode) {
        case Mode::Silence: {
            say("request {} left unanswered", digest);
            // Hold the connection until the client gives up.
            std::array<std::uint8_t, 1> sink{};
            // This one-byte read finishes only when the client sends more or closes; its result is
            // ignored and the connection ends with it.
            co_await asio::async_read(socket, asio::buffer(sink), kNoThrow);
            co_return;
        }
        case Mode::ShortReply:
            // Five bytes are the version word, the two zero bytes and the lowest byte of the run
            // number, so the reply is cut inside the number.
            reply_size = 5;
            break;
        default:
            break;
    }
    co_await asio::async_write(socket, asio::buffer(reply.data(), reply_size), kNoThrow);
    say("request {} answered {} with {} bytes", digest, number, reply_size);
}

asio::awaitable<void> listen(tcp::acceptor acceptor, Mode mode, std::optional<std::int32_t> fixed) {
    for (;;) {
        // An accept error ends the loop; each accepted socket moves into its own detached
        // coroutine, so connections are served concurrently on the one thread running the context.
        auto [error, socket] = co_await acceptor.async_accept(kNoThrow);
        if (error) {
            co_return;
        }
        asio::co_spawn(acceptor.get_executor(), serve(std::move(socket), mode, fixed), asio::detached);
    }
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{"Run-number server for tests"};
    std::uint16_t port = 0;
    Mode mode = Mode::Normal;
    std::optional<std::int32_t> fixed;
    // With port 0 the system picks the port, which is why the listening line prints the bound port
    // instead of this value.
    app.add_option("--port", port, "TCP port on 127.0.0.1 (0 picks a free one)");
    // CheckedTransformer maps each --mode name to its Mode and rejects any other text at parse
    // time.
    app.add_option("--mode", mode, "How to answer")
        ->transform(CLI::CheckedTransformer(std::map<std::string, Mode>{
            {"normal", Mode::Normal},
            {"wrong-version", Mode::WrongVersion},
            {"short-reply", Mode::ShortReply},
            {"silence", Mode::Silence},
            {"close", Mode::Close}}));
    app.add_option("--run-number", fixed, "Answer every request with this number");
    // Returns from main with CLI11's exit code on bad arguments or --help.
    CLI11_PARSE(app, argc, argv);

    asio::io_context context;
    tcp::acceptor acceptor(context);
    tcp::endpoint endpoint(asio::ip::address_v4::loopback(), port);
    boost::system::error_code error;
    // Each step runs only if every earlier one succeeded, so the first failure's error_code
    // reaches the single message below.
    acceptor.open(endpoint.protocol(), error);
    if (!error) {
        // Set before bind so a port left in TIME_WAIT by an earlier run can be bound again.
        acceptor.set_option(tcp::acceptor::reuse_address(true), error);
    }
    if (!error) {
        acceptor.bind(endpoint, error);
    }
    if (!error) {
        acceptor.listen(asio::socket_base::max_listen_connections, error);
    }
    if (error) {
        fmt::print(stderr, "cannot listen on 127.0.0.1:{}: {}\n", port, error.message());
        return 1;
    }
    // Printed before the context runs, so a test can read the port from the first line;
    // connections wait in the listen backlog meanwhile.
    say("listening on 127.0.0.1:{}", acceptor.local_endpoint().port());

    asio::signal_set signals(context, SIGINT, SIGTERM);
    // SIGINT or SIGTERM stops the context, so run returns and main exits with 0 without waiting
    // for open connections.
    signals.async_wait([&](const boost::system::error_code&, int) { context.stop(); });
    asio::co_spawn(context, listen(std::move(acceptor), mode, fixed), asio::detached);
    // Blocks this thread, which runs the accept loop and every connection's coroutine.
    context.run();
    return 0;
}
