/*
 * Serves a start net-writer request. The requested channels are resolved against the shared
 * channel list. A refusal gets reply "0019" and returns to the command loop. An accepted request
 * gets "0000", the writer id in hex, a zero word and an initial reconfigure block. stream_blocks
 * then subscribes to the raw broadcast channel and handles each block in turn: it reindexes when
 * the list's CRC differs from the request version, marks entries whose series no longer fit, sends
 * a reconfigure block if either step changed anything, then sends the data block and advances the
 * sequence number.
 */
#include "live_stream.hpp"

#include <memory>
#include <string>

#include <fmt/format.h>

#include "vorlex/nds/data_request.hpp"
#include "vorlex/nds/status_listing.hpp"

namespace vorlex::nds {

namespace asio = boost::asio;
using boost::system::error_code;

namespace {

using input_loop::InputLoopOutput;

StreamOutcome failed(error_code error) { return StreamOutcome{StreamOutcome::Kind::Failed, error}; }

void log_lookups(const NdsConnection& connection, const DataRequest& request) {
    for (const auto& line : lookup_lines(request)) connection.log(line);
}

asio::awaitable<error_code> send_reconfigure_block(NdsConnection& connection, const DataRequest& request) {
    append_reconfigure_block(connection.out(), request);
    co_return co_await connection.flush();
}

// A block without a channel list is treated as carrying an empty one; the static keeps the
// returned reference valid.
const std::shared_ptr<const simple_frames::ChannelListSummary>& list_of(const InputLoopOutput& block) {
    static const auto kEmpty = std::make_shared<const simple_frames::ChannelListSummary>();
    return block.channel_list ? block.channel_list : kEmpty;
}

// Entries whose place in this block holds no series of their type and rate
// are sent as absent from now on; true when any changed.
bool drop_unfit_entries(const NdsConnection& connection, DataRequest& request, const InputLoopOutput& block) {
    // Once reset, an entry stays absent even if a later block fits again, until a CRC change
    // reindexes it.
    bool changed = false;
    const std::size_t available = block.channels ? block.channels->size() : 0;
    for (auto& entry : request.entries) {
        if (!entry.position) continue;
        // This check keeps every remaining position inside block.channels, which send_data_block
        // then indexes without checking.
        if (*entry.position < available && samples_fit(entry, (*block.channels)[*entry.position])) continue;
        connection.log(fmt::format("channel {} has no {} series of rate {} in block {}, sending zeros",
                                   entry.channel.name, ifo_stream::data_type_name(entry.channel.data_type),
                                   entry.channel.data_rate, block.gps));
        entry.position.reset();
        changed = true;
    }
    return changed;
}

asio::awaitable<error_code> send_data_block(NdsConnection& connection, const DataRequest& request,
                                            const InputLoopOutput& block) {
    append_data_block_header(connection.out(), request, block.gps);
    for (const auto& entry : request.entries) {
        const ifo_stream::ChannelSamples* samples = entry.position ? &(*block.channels)[*entry.position] : nullptr;
        append_entry_samples(connection.out(), entry, samples);
        // Flushes whenever the buffer reaches kWriteBufferBytes, so the buffer need not grow to a
        // whole block before writing.
        if (connection.out().size() < kWriteBufferBytes) continue;
        if (auto error = co_await connection.flush()) co_return error;
    }
    co_return co_await connection.flush();
}

// Streams until the connection fails or the channel ends the stream.
asio::awaitable<StreamOutcome> stream_blocks(NdsConnection& connection, DataRequest request) {
    // Subscribing only here means blocks broadcast before the initial reconfigure block was sent
    // are not seen.
    auto receiver = connection.shared().raw.subscribe();
    for (;;) {
        auto received = co_await receiver.recv();
        if (!received) {
            connection.log(fmt::format("Error receiving input block from system, {}", received.error().text()));
            // A client that fell behind is let go, so that it sees the end
            // and can ask again, rather than waiting for data that never comes.
            if (received.error().kind == BroadcastRecvError::Kind::Lagged) co_return StreamOutcome{StreamOutcome::Kind::Close, {}};
            // Other receive errors return to the command loop instead of closing the connection.
            co_return StreamOutcome{};
        }
        const InputLoopOutput& block = **received;
        bool reconfigure = false;
        if (list_of(block)->channel_list_crc != request.version) {
            connection.log("reindexing channels for request");
            // The index is built from this block's own list, so positions match this block's
            // channel vector.
            reindex(request, ChannelIndex(list_of(block)));
            log_lookups(connection, request);
            reconfigure = true;
        }
        // Runs after any reindex, so positions just restored are checked against this block as
        // well.
        if (drop_unfit_entries(connection, request, block)) reconfigure = true;
        if (reconfigure) {
            connection.log("sending reconfigure block");
            if (auto error = co_await send_reconfigure_block(connection, request)) co_return failed(error);
        }
        if (auto error = co_await send_data_block(connection, request, block)) co_return failed(error);
        // The sequence advances only after a data block was fully written.
        ++request.sequence;
    }
}

}  // namespace

asio::awaitable<StreamOutcome> start_net_writer(NdsConnection& connection, const std::vector<ChannelRequest>& requests) {
    auto request = make_data_request(requests, ChannelIndex(connection.shared().channel_list()));
    if (!request) {
        // Any refusal, not only a too-large one, gets reply 0019 and returns NextCommand, so the
        // connection stays open.
        if (request.error() == RequestRefusal::BlockTooLarge) {
            connection.log("request refused: its data blocks would exceed 4 GiB");
        }
        if (auto error = co_await connection.send_reply("0019")) co_return failed(error);
        co_return StreamOutcome{};
    }
    if (auto error = co_await connection.send_reply("0000")) co_return failed(error);
    append_hex_u32(connection.out(), connection.take_writer_id());
    append_u32_be(connection.out(), 0);
    connection.log("sending initial reconfigure block");
    log_lookups(connection, *request);
    if (auto error = co_await send_reconfigure_block(connection, *request)) co_return failed(error);
    co_return co_await stream_blocks(connection, std::move(*request));
}

}  // namespace vorlex::nds
