/*
 * Fans pipeline output out to NDS clients. Raw blocks, second trends and minute trends are each
 * wrapped into the BufferInput variant and fed to one buffer node. Its step rebroadcasts each item
 * on a bounded broadcast channel for that kind and, for raw blocks, stores the block's channel
 * list under a mutex for new requests. The buffer node emits a Unit per item into the nds_loop
 * sink that runs the server. The listener is bound before anything is wired, so a port that cannot
 * be bound fails the build.
 */
#include "vorlex/nds/shared_buffer.hpp"

#include <utility>

#include "pipeline/async_nodes.hpp"
#include "pipeline/wiring.hpp"
#include "vorlex/nds/server.hpp"

namespace vorlex::nds {

namespace {

using input_loop::InputLoopOutput;
using pipeline::Item;

using WrapResult = std::expected<Item<BufferInput>, pipeline::PipelineError>;

// A node that hands each item on as a `BufferInput` holding it.
template <typename T>
pipeline::NodePtr<T, BufferInput> wrapping_node(std::string name) {
    return pipeline::AsyncNode<T, BufferInput>::create(
        std::move(name), [](Item<T> item) -> pipeline::Awaitable<WrapResult> {
            co_return std::make_shared<const BufferInput>(std::move(item));
        });
}

}  // namespace

NdsSharedBuffer::NdsSharedBuffer()
    : raw(make_broadcast_channel<InputLoopOutput>(kRawCapacity)),
      second_trends(make_broadcast_channel<SecondTrendPoints>(kSecondTrendCapacity)),
      minute_trends(make_broadcast_channel<MinuteTrendPoints>(kMinuteTrendCapacity)),
      channel_list_(std::make_shared<const simple_frames::ChannelListSummary>()) {}

std::shared_ptr<const simple_frames::ChannelListSummary> NdsSharedBuffer::channel_list() const {
    // Copies the pointer under the lock, so a caller keeps a list that stays valid after a later
    // set_channel_list.
    std::lock_guard lock(mutex_);
    return channel_list_;
}

void NdsSharedBuffer::set_channel_list(std::shared_ptr<const simple_frames::ChannelListSummary> list) {
    std::lock_guard lock(mutex_);
    // After the swap the old list sits in the parameter, which is destroyed only after the lock is
    // released.
    channel_list_.swap(list);
}

void nds_shared_buffer_step(NdsSharedBuffer& shared, const BufferInput& input) {
    // A send without subscribers hands the item back; it is simply dropped.
    switch (input.index()) {
        case 0: {
            const auto& block = std::get<0>(input);
            // Stored before the broadcast, so channel_list() is never older than the latest raw
            // block sent.
            shared.set_channel_list(block->channel_list);
            (void)shared.raw.send(block);
            break;
        }
        case 1: (void)shared.second_trends.send(std::get<1>(input)); break;
        case 2: (void)shared.minute_trends.send(std::get<2>(input)); break;
    }
}

std::expected<NdsInputs, pipeline::PipelineError> build_nds_shared_buffer(const NDSConfig& config) {
    auto listener = NdsListener::bind(config.port);
    if (!listener) return std::unexpected(pipeline::PipelineError::general(listener.error()));
    auto shared = std::make_shared<NdsSharedBuffer>();

    std::vector<pipeline::InputPtr<pipeline::Unit>> server;
    server.push_back(pipeline::AsyncSink<pipeline::Unit>::with_input_queue(
        "nds_loop", [shared, listener = std::move(*listener)](pipeline::QueueReceiver<pipeline::Unit>& input,
                                                              pipeline::QueueDepth depth) {
            return start_nds_server(input, std::move(depth), shared, listener);
        }));
    auto buffer_node = pipeline::AsyncNode<BufferInput, pipeline::Unit>::create(
        "nds_shared_buffer",
        [shared](Item<BufferInput> input)
            -> pipeline::Awaitable<std::expected<Item<pipeline::Unit>, pipeline::PipelineError>> {
            nds_shared_buffer_step(*shared, *input);
            co_return std::make_shared<const pipeline::Unit>();
        });
    auto buffer = pipeline::connect_node(std::move(buffer_node), std::move(server));
    if (!buffer) return std::unexpected(std::move(buffer.error()));

    // The raw wrapper takes a shared output so that the second- and minute-trend wrappers below
    // can feed the same buffer input.
    auto raw = pipeline::connect_node_shared(wrapping_node<InputLoopOutput>("raw_to_shared_input"), std::move(*buffer));
    if (!raw) return std::unexpected(std::move(raw.error()));
    auto second = pipeline::connect_node_to_output(wrapping_node<SecondTrendPoints>("strend_to_shared_input"),
                                                   raw->shared_output);
    if (!second) return std::unexpected(std::move(second.error()));
    auto minute = pipeline::connect_node_to_output(wrapping_node<MinuteTrendPoints>("mtrend_to_shared_input"),
                                                   raw->shared_output);
    if (!minute) return std::unexpected(std::move(minute.error()));
    return NdsInputs{std::move(raw->input), std::move(*second), std::move(*minute)};
}

}  // namespace vorlex::nds
