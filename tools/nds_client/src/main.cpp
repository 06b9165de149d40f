// vorlex-nds-client: asks an NDS1 server for its version, lists its channels,
// watches channels live, or sends any command and shows the reply.

#include <algorithm>
#include <bit>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>
#include <fmt/format.h>

#include "nds_client/nds_client.hpp"

namespace {

using nds_client::ChannelInfo;
using nds_client::Connection;

// Connection settings shared by every subcommand. The timeout is given in seconds and turned into
// milliseconds when connecting.
struct Options {
    std::string host = "127.0.0.1";
    std::uint16_t port = 8088;
    double timeout_seconds = 10;
};

// Prints to standard error and returns exit status 1, so each caller can end with return
// fail(...).
int fail(const std::string& message) {
    std::fprintf(stderr, "Error: %s\n", message.c_str());
    return 1;
}

// Converts seconds to whole milliseconds by truncation: 2.5 gives 2500 ms and 0.0004 gives 0. That
// limit then bounds each later read.
std::expected<Connection, std::string> connect(const Options& options) {
    return Connection::open(options.host, options.port,
                            std::chrono::milliseconds(static_cast<long>(options.timeout_seconds * 1000)));
}

// Sends one command and reads an 8-byte reply: a 4-character code that must be 0000, then 4
// characters that are returned as they are. Any other code becomes an error naming both the
// command and the code.
std::expected<std::string, std::string> ask_value(Connection& connection, std::string_view command) {
    if (auto sent = connection.send(fmt::format("{}\n", command)); !sent) return std::unexpected(sent.error());
    auto reply = connection.read_exact(8);
    if (!reply) return std::unexpected(reply.error());
    if (reply->substr(0, 4) != "0000") return std::unexpected(fmt::format("{} answered {}", command, reply->substr(0, 4)));
    return reply->substr(4);
}

// A float field as a listing gives it: 8 hex digits (format 2) or text.
std::string float_field(const std::string& field, int format) {
    if (format == 3) return field;
    // Format 2 carries the float's bit pattern as hex: 3F800000 parses to 0x3F800000, which
    // bit_cast turns into 1. std::stoul throws on a field that does not start with a hex digit.
    return fmt::format("{}", std::bit_cast<float>(static_cast<std::uint32_t>(std::stoul(field, nullptr, 16))));
}

int run_version(const Options& options) {
    auto connection = connect(options);
    if (!connection) return fail(connection.error());
    auto version = ask_value(*connection, "version;");
    if (!version) return fail(version.error());
    auto revision = ask_value(*connection, "revision;");
    if (!revision) return fail(revision.error());
    // Both values arrive as 4 hex digits, so 000B prints as 11.
    std::printf("version %u revision %u\n", static_cast<unsigned>(std::stoul(*version, nullptr, 16)),
                static_cast<unsigned>(std::stoul(*revision, nullptr, 16)));
    (void)connection->send("quit;\n");
    return 0;
}

// Sends the listing request and decodes the reply with the reader for that format. Only 2 and 3
// reach here, because the option's check rejects any other value.
int run_list(const Options& options, int format) {
    auto connection = connect(options);
    if (!connection) return fail(connection.error());
    if (auto sent = connection->send(fmt::format("status channels {};\n", format)); !sent) return fail(sent.error());
    auto channels = format == 2 ? nds_client::read_status_channels_2(*connection)
                                : nds_client::read_status_channels_3(*connection);
    if (!channels) return fail(channels.error());
    std::printf("%zu channels\n", channels->size());
    std::printf("%-40s %8s %4s %12s %12s %12s  %s\n", "name", "rate", "type", "gain", "slope", "offset", "units");
    for (const auto& c : *channels) {
        std::printf("%-40s %8lld %4u %12s %12s %12s  %s\n", c.name.c_str(), static_cast<long long>(c.rate), c.type_code,
                    float_field(c.gain, format).c_str(), float_field(c.slope, format).c_str(),
                    float_field(c.offset, format).c_str(), c.units.c_str());
    }
    (void)connection->send("quit;\n");
    return 0;
}

// The bytes per sample of each watched channel; a type code that stands for
// several widths is worked out from the block length when it is the only one.
std::vector<std::size_t> sample_widths(const std::vector<ChannelInfo>& watched, std::size_t payload) {
    // The first pass gives width 0 to each type code with no fixed width. known sums width times
    // rate over the fixed-width channels, and unknown counts the rest.
    std::vector<std::size_t> widths;
    std::size_t known = 0;
    std::size_t unknown = 0;
    for (const auto& c : watched) {
        auto width = nds_client::width_of_type_code(c.type_code);
        widths.push_back(width.value_or(0));
        if (width) known += *width * static_cast<std::size_t>(c.rate);
        else ++unknown;
    }
    // Only a lone unknown channel can be solved: it gets the leftover bytes divided by its rate.
    // Example: a type 4 channel at rate 16 takes 64 bytes, so in a 128-byte payload a code 0
    // channel at rate 32 gets (128 - 64) / 32 = 2. With two unknowns, a zero rate or too short a
    // payload, the width stays 0.
    for (std::size_t i = 0; i < watched.size(); ++i) {
        if (widths[i] == 0 && unknown == 1 && watched[i].rate > 0 && payload >= known) {
            widths[i] = (payload - known) / static_cast<std::size_t>(watched[i].rate);
        }
    }
    return widths;
}

// Channels lie back to back in the payload, in watched order, each taking width times rate bytes.
// at walks that layout and shows at most samples values from the start of each channel's run.
void print_data_block(const nds_client::Block& block, const std::vector<ChannelInfo>& watched, std::size_t samples) {
    std::printf("data gps %u sequence %u, %zu bytes\n", block.gps, block.sequence, block.payload.size());
    const auto widths = sample_widths(watched, block.payload.size());
    std::size_t at = 0;
    for (std::size_t i = 0; i < watched.size(); ++i) {
        const std::size_t bytes = widths[i] * static_cast<std::size_t>(watched[i].rate);
        std::string shown;
        for (std::size_t k = 0; widths[i] > 0 && k < samples && k < static_cast<std::size_t>(watched[i].rate); ++k) {
            shown += ' ';
            shown += nds_client::sample_text(watched[i].type_code, std::string_view(block.payload).substr(at + k * widths[i], widths[i]));
        }
        std::printf("  %s:%s%s\n", watched[i].name.c_str(), shown.c_str(), widths[i] == 0 ? " (sample width unknown)" : " ...");
        at += bytes;
    }
}

// Looks up each name in a format 2 listing to learn its rate and type code, then asks for a live
// stream of those channels in the given order. A name the server does not list ends the command
// before any stream is requested.
int run_watch(const Options& options, const std::vector<std::string>& names, long blocks, std::size_t samples) {
    auto connection = connect(options);
    if (!connection) return fail(connection.error());
    if (auto sent = connection->send("status channels 2;\n"); !sent) return fail(sent.error());
    auto listed = nds_client::read_status_channels_2(*connection);
    if (!listed) return fail(listed.error());
    std::vector<ChannelInfo> watched;
    std::string request = "start net-writer {";
    for (const auto& name : names) {
        auto found = std::find_if(listed->begin(), listed->end(), [&](const ChannelInfo& c) { return c.name == name; });
        if (found == listed->end()) return fail(fmt::format("the server lists no channel {}", name));
        watched.push_back(*found);
        request += fmt::format("\"{}\" ", name);
    }
    request += "};\n";
    if (auto sent = connection->send(request); !sent) return fail(sent.error());
    // The server answers with a 4-character code, then 12 bytes, of which the first 8 are printed
    // as the writer.
    auto accepted = connection->read_exact(4);
    if (!accepted) return fail(accepted.error());
    if (*accepted != "0000") return fail(fmt::format("the request was refused with {}", *accepted));
    auto writer = connection->read_exact(12);
    if (!writer) return fail(writer.error());
    std::printf("writer %s\n", writer->substr(0, 8).c_str());
    // When blocks is 0 or less, the loop runs until a read fails. Only data blocks count toward
    // the limit; reconfigure blocks do not.
    for (long seen = 0; blocks <= 0 || seen < blocks;) {
        auto block = nds_client::read_block(*connection);
        if (!block) return fail(block.error());
        if (block->is_reconfigure()) {
            const auto entries = nds_client::reconfigure_entries(*block);
            std::printf("reconfigure\n");
            // Entries are matched to channels by position, so the ith entry shows under the ith
            // watched name, and any surplus on either side is skipped.
            for (std::size_t i = 0; i < entries.size() && i < watched.size(); ++i) {
                std::printf("  %s: offset %g slope %g status 0x%x\n", watched[i].name.c_str(), entries[i].offset,
                            entries[i].slope, entries[i].status);
            }
        } else {
            print_data_block(*block, watched, samples);
            ++seen;
        }
        // Flushes after each block so that piped output appears as the blocks arrive.
        std::fflush(stdout);
    }
    (void)connection->send("quit;\n");
    return 0;
}

// Shows a reply byte for byte: printable text as it is, other bytes as \xNN.
int run_send(const Options& options, const std::string& command) {
    // Adds a line feed to the command and collects every byte until the server closes or stays
    // silent for a whole timeout.
    auto connection = connect(options);
    if (!connection) return fail(connection.error());
    if (auto sent = connection->send(command + "\n"); !sent) return fail(sent.error());
    bool closed = false;
    const std::string reply = connection->read_available(closed);
    std::string shown;
    for (char c : reply) {
        const auto byte = static_cast<unsigned char>(c);
        // The backslash is escaped too, as \x5c, so every \x in the output stands for one escaped
        // byte.
        if (byte >= 0x20 && byte < 0x7F && c != '\\') {
            shown += c;
        } else {
            shown += fmt::format("\\x{:02x}", byte);
        }
    }
    // The exit status is 0 either way; the last line tells whether the server closed or went
    // silent.
    std::printf("%s\n%s\n", shown.c_str(), closed ? "(connection closed by the server)" : "(no more bytes)");
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{"NDS1 client: version, channel listings, live data, any command"};
    // Exactly one subcommand must be given, which is why the dispatch below can fall through to
    // send as its last case.
    app.require_subcommand(1);
    Options options;
    app.add_option("--host", options.host, "server host")->capture_default_str();
    app.add_option("--port", options.port, "server port")->capture_default_str();
    app.add_option("--timeout", options.timeout_seconds, "seconds to wait for each reply")->capture_default_str();

    auto* version = app.add_subcommand("version", "protocol version and revision");
    int format = 2;
    auto* list = app.add_subcommand("list", "list the channels");
    list->add_option("--format", format, "listing format, 2 or 3")->check(CLI::IsMember({2, 3}))->capture_default_str();
    std::vector<std::string> names;
    long blocks = 0;
    std::size_t samples = 4;
    auto* watch = app.add_subcommand("watch", "stream channels live and show their first samples");
    watch->add_option("names", names, "channel names")->required();
    watch->add_option("--blocks", blocks, "data blocks to show, 0 for no end")->capture_default_str();
    watch->add_option("--samples", samples, "samples shown per channel and block")->capture_default_str();
    std::string command;
    auto* send = app.add_subcommand("send", "send one command line and show the reply bytes");
    send->add_option("command", command, "the command, e.g. 'status channels 3;'")->required();

    // On a parse error or a help request, this macro returns from main with CLI11's exit code.
    CLI11_PARSE(app, argc, argv);
    if (*version) return run_version(options);
    if (*list) return run_list(options, format);
    if (*watch) return run_watch(options, names, blocks, samples);
    return run_send(options, command);
}
