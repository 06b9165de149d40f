/*
 * Runs the streaming source as a coroutine. It first asks the service to describe the listed
 * channels and builds the channel list from the answer. It then opens a data stream and forwards
 * each block to the outputs until the stream ends, the forwarder reports an end, or the stop flag
 * is set. Each request gets its own connection from request_streams, and every wait is either
 * raced against the stop flag or bounded by kStopCheck, so a stop is noticed within about that
 * period. A stop gives the result from stopped(); service failures become pipeline errors.
 */
#include "vorlex/streaming/morvane_source.hpp"

#include <chrono>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "morvane_client/client.hpp"
#include "morvane_client/endpoint_stream_map.hpp"
#include "morvane_client/merged_block_stream.hpp"
#include "morvane_client/protocol.hpp"
#include "pipeline/async_nodes.hpp"
#include "vorlex/core/output.hpp"
#include "vorlex/streaming/block_forwarder.hpp"
#include "vorlex/streaming/stream_channel_list.hpp"

namespace vorlex::pelk_loop {
namespace {

namespace asio = boost::asio;
using morvane_client::ClientError;
using pipeline::Awaitable;
using pipeline::PipelineError;

// How long the source waits for the service before it looks at its stop flag.
constexpr std::chrono::milliseconds kStopCheck{100};

using Described = std::expected<ChannelDescriptions, ClientError>;
using Streams = std::expected<morvane_client::EndpointStreamMap, ClientError>;

// Returns once the stop flag is set, looking at it every kStopCheck.
Awaitable<void> stop_seen(const pipeline::StopFlag& stop) {
    // The timer runs on the coroutine's own executor, so it can be raced alongside the service
    // call.
    asio::steady_timer timer(co_await asio::this_coro::executor);
    // The flag is tested before the first wait, so a flag that is already set returns at once.
    while (!stop->load()) {
        timer.expires_after(kStopCheck);
        co_await timer.async_wait(asio::use_awaitable);
    }
}

// The streams that answer an `Asked` request for the listed channels, over
// a connection of their own; nothing when the stop flag was seen while
// connecting or waiting for the service's answer.
template <typename Asked>
Awaitable<std::optional<Streams>> request_streams(const MorvaneSource& source, const pipeline::StopFlag& stop) {
    using namespace asio::experimental::awaitable_operators;
    Asked asked;
    asked.channels = source.channels;
    asked.replay_id = source.replay_id;
    // A named request: g++ 12 destroys a temporary inside co_await twice.
    morvane_client::Request request = std::move(asked);
    auto client = co_await morvane_client::Client::connect(source.server, stop);
    // Stop is checked before the connect result, so a stop during connecting discards even a
    // client that connected.
    if (stop->load()) co_return std::nullopt;
    if (!client) co_return Streams(std::unexpected(std::move(client.error())));
    // The || operator waits for whichever coroutine finishes first and cancels the other. Index 0
    // of the resulting variant holds the service's answer, and index 1 means stop_seen won.
    auto answered = co_await (client->get_stream(std::move(request)) || stop_seen(stop));
    if (answered.index() == 1) co_return std::nullopt;
    co_return std::move(std::get<0>(answered));
}

// The service's description of the listed channels, read to its end; nothing
// when the stop flag was seen first.
Awaitable<std::optional<Described>> describe_channels(const MorvaneSource& source, const pipeline::StopFlag& stop) {
    auto map = co_await request_streams<morvane_client::DescribeRequest>(source, stop);
    if (!map) co_return std::nullopt;
    if (!*map) co_return Described(std::unexpected(std::move(map->error())));
    ChannelDescriptions descriptions;
    for (;;) {
        // next_within gives up after kStopCheck with `waiting` set, which is what lets the loop
        // test the stop flag while the service is silent.
        auto next = co_await (*map)->next_within(kStopCheck);
        if (next.waiting) {
            if (stop->load()) co_return std::nullopt;
            continue;
        }
        // An empty item means the description stream has ended, so the map is complete.
        if (!next.item) co_return Described(std::move(descriptions));
        auto& batch = next.item->second;
        if (!batch) co_return Described(std::unexpected(std::move(batch.error())));
        auto rows = morvane_client::decode_channel_batch(*batch);
        if (!rows) co_return Described(std::unexpected(std::move(rows.error())));
        for (morvane_client::ChannelInfo& row : *rows) {
            // The name is copied before the row is moved into the map. With insert_or_assign, a
            // later row for the same channel replaces an earlier one.
            std::string name = row.channel;
            descriptions.insert_or_assign(std::move(name), std::move(row));
        }
    }
}

// The data stream of the listed channels; nothing when the stop flag was
// seen first.
Awaitable<std::optional<std::expected<morvane_client::MergedBlockStream, ClientError>>> open_stream(
    const MorvaneSource& source, const pipeline::StopFlag& stop) {
    auto map = co_await request_streams<morvane_client::StreamRequest>(source, stop);
    if (!map) co_return std::nullopt;
    if (!*map) co_return std::unexpected(std::move(map->error()));
    co_return morvane_client::MergedBlockStream(std::move(**map));
}

// Every stop path returns this value-initialized result.
SourceResult stopped() {
    write_line("MorvaneSource exiting due to done signal being seen");
    return {};
}

}  // namespace

Awaitable<SourceResult> run_morvane_source(const MorvaneSource& source,
                                           std::vector<pipeline::QueueSender<MorvaneBundle>> outputs,
                                           pipeline::StopFlag stop) {
    write_line("starring morvane loop, lookup metadata");
    auto described = co_await describe_channels(source, stop);
    // The outer optional is empty on stop; the inner expected carries service errors.
    if (!described) co_return stopped();
    if (!*described) co_return std::unexpected(description_failed((*described).error().display(), source.channels));
    auto channel_list = make_stream_channel_list(source.channels, **described);
    // A channel that was requested but not described, or that has a non-positive rate, fails here.
    if (!channel_list) co_return std::unexpected(description_failed(channel_list.error(), source.channels));
    // Only the channel list is needed from here on, so the descriptions are released before the
    // long loop.
    described.reset();

    write_line("MorvaneSource requesting the following channel list:");
    for (const std::string& name : source.channels) write_line("\t" + name);

    // The data request uses a new connection, separate from the one used for the description.
    auto stream = co_await open_stream(source, stop);
    if (!stream) co_return stopped();
    if (!*stream) {
        write_line(fmt::format("MorvaneSource failed to open stream: {}", stream->error()));
        co_return std::unexpected(PipelineError::startup_error());
    }
    write_line("MorvaneSource entering free running loop");
    BlockForwarder forwarder(std::move(*channel_list), std::move(outputs));
    for (;;) {
        auto next = co_await (*stream)->next_within(kStopCheck);
        if (!next.waiting) {
            if (!next.item) {
                write_line("MorvaneSource stream terminated early");
                co_return std::unexpected(PipelineError::general("MorvaneSource stream terminated early"));
            }
            // A value from forward ends the source, and that value becomes its result.
            if (auto end = forwarder.forward(std::move(*next.item))) co_return std::move(*end);
        }
        // The flag is checked after every block as well as every timeout, so a steady stream still
        // stops promptly.
        if (stop->load()) co_return stopped();
    }
}

pipeline::SourcePtr<MorvaneBundle> make_morvane_source(MorvaneSource source) {
    return pipeline::AsyncSource<MorvaneBundle>::create(
        "morvane_source",
        [source = std::move(source)](std::vector<pipeline::QueueSender<MorvaneBundle>> outputs,
                                     pipeline::StopFlag stop) -> Awaitable<SourceResult> {
            // The lambda owns the moved settings, and each run reads them by reference.
            return run_morvane_source(source, std::move(outputs), std::move(stop));
        });
}

}  // namespace vorlex::pelk_loop
