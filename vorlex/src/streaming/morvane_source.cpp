#include "vorlex/streaming/morvane_source.hpp"

#include <chrono>

#include <fmt/format.h>

#include "morvane_client/client.hpp"
#include "morvane_client/endpoint_stream_map.hpp"
#include "morvane_client/merged_block_stream.hpp"
#include "morvane_client/protocol.hpp"
#include "pipeline/async_nodes.hpp"
#include "vorlex/startup/output.hpp"
#include "vorlex/streaming/block_forwarder.hpp"
#include "vorlex/streaming/stream_channel_list.hpp"

namespace vorlex::pelk_loop {
namespace {

using morvane_client::ClientError;
using pipeline::Awaitable;
using pipeline::PipelineError;

// How long the source waits for the service before it looks at its stop flag.
constexpr std::chrono::milliseconds kStopCheck{100};

using Described = std::expected<ChannelDescriptions, ClientError>;

// The service's description of the listed channels, read to its end; nothing
// when the stop flag was seen while the service was silent.
Awaitable<std::optional<Described>> describe_channels(const MorvaneSource& source, const pipeline::StopFlag& stop) {
    auto client = co_await morvane_client::Client::connect(source.server);
    if (!client) co_return Described(std::unexpected(std::move(client.error())));
    // A named request: g++ 12 destroys a braced temporary inside co_await twice.
    morvane_client::DescribeRequest request;
    request.channels = source.channels;
    request.replay_id = source.replay_id;
    auto map = co_await client->get_stream(std::move(request));
    if (!map) co_return Described(std::unexpected(std::move(map.error())));
    ChannelDescriptions descriptions;
    for (;;) {
        auto next = co_await map->next_within(kStopCheck);
        if (next.waiting) {
            if (stop->load()) co_return std::nullopt;
            continue;
        }
        if (!next.item) co_return Described(std::move(descriptions));
        auto& batch = next.item->second;
        if (!batch) co_return Described(std::unexpected(std::move(batch.error())));
        auto rows = morvane_client::decode_channel_batch(*batch);
        if (!rows) co_return Described(std::unexpected(std::move(rows.error())));
        for (morvane_client::ChannelInfo& row : *rows) {
            std::string name = row.channel;
            descriptions.insert_or_assign(std::move(name), std::move(row));
        }
    }
}

// The data stream of the listed channels, over a connection of its own.
Awaitable<std::expected<morvane_client::MergedBlockStream, ClientError>> open_stream(const MorvaneSource& source) {
    auto client = co_await morvane_client::Client::connect(source.server);
    if (!client) co_return std::unexpected(std::move(client.error()));
    morvane_client::StreamRequest request;
    request.channels = source.channels;
    request.replay_id = source.replay_id;
    auto map = co_await client->get_stream(std::move(request));
    if (!map) co_return std::unexpected(std::move(map.error()));
    co_return morvane_client::MergedBlockStream(std::move(*map));
}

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
    if (!described) co_return stopped();
    if (!*described) co_return std::unexpected(description_failed((*described).error().display(), source.channels));
    auto channel_list = make_stream_channel_list(source.channels, **described);
    if (!channel_list) co_return std::unexpected(description_failed(channel_list.error(), source.channels));
    described.reset();

    write_line("MorvaneSource requesting the following channel list:");
    for (const std::string& name : source.channels) write_line("\t" + name);

    auto stream = co_await open_stream(source);
    if (!stream) {
        write_line(fmt::format("MorvaneSource failed to open stream: {}", stream.error()));
        co_return std::unexpected(PipelineError::startup_error());
    }
    write_line("MorvaneSource entering free running loop");
    BlockForwarder forwarder(std::move(*channel_list), std::move(outputs));
    for (;;) {
        auto next = co_await stream->next_within(kStopCheck);
        if (!next.waiting) {
            if (!next.item) {
                write_line("MorvaneSource stream terminated early");
                co_return std::unexpected(PipelineError::general("MorvaneSource stream terminated early"));
            }
            if (auto end = forwarder.forward(std::move(*next.item))) co_return std::move(*end);
        }
        if (stop->load()) co_return stopped();
    }
}

pipeline::SourcePtr<MorvaneBundle> make_morvane_source(MorvaneSource source) {
    return pipeline::AsyncSource<MorvaneBundle>::create(
        "morvane_source",
        [source = std::move(source)](std::vector<pipeline::QueueSender<MorvaneBundle>> outputs,
                                     pipeline::StopFlag stop) -> Awaitable<SourceResult> {
            return run_morvane_source(source, std::move(outputs), std::move(stop));
        });
}

}  // namespace vorlex::pelk_loop
