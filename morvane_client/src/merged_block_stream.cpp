/*
 * Turns the keyed batches of an EndpointStreamMap into decoded blocks, dropping a block whose time
 * equals the last one passed on from the same endpoint key.
 */
#include "morvane_client/merged_block_stream.hpp"

#include "morvane_client/log.hpp"

namespace morvane_client {

namespace asio = boost::asio;

asio::awaitable<std::optional<BlockItem>> MergedBlockStream::next() {
    co_return (co_await next_until(std::nullopt)).item;
}

asio::awaitable<TimedNext<BlockItem>> MergedBlockStream::next_within(std::chrono::milliseconds max_wait) {
    co_return co_await next_until(std::chrono::steady_clock::now() + max_wait);
}

asio::awaitable<TimedNext<BlockItem>> MergedBlockStream::next_until(
    std::optional<std::chrono::steady_clock::time_point> deadline) {
    for (;;) {
        TimedNext<KeyedBatch> polled = co_await map_.next_until(deadline);
        // The deadline ran out with no batch; the same deadline also bounds the retries after a
        // dropped duplicate.
        if (polled.waiting) co_return TimedNext<BlockItem>::nothing_yet();
        if (!polled.item) co_return TimedNext<BlockItem>::end();
        auto [key, block] = decode_data_batch(std::move(*polled.item));
        // A batch that fails to decode is handed on as the error.
        if (!block) co_return TimedNext<BlockItem>::of(std::move(block));
        const auto last = last_time_.find(key);
        // Only the last time per key is kept, so a repeat is caught only right after its twin from
        // that endpoint.
        if (last != last_time_.end() && last->second == block->time) {
            log(LogLevel::Warn, "morvane::client", "dropping duplicate block at time {}s{}ns from endpoint {}",
                block->time / kNanosecondsPerSecond, block->time % kNanosecondsPerSecond, key);
            continue;
        }
        last_time_.insert_or_assign(std::move(key), block->time);
        co_return TimedNext<BlockItem>::of(std::move(block));
    }
}

}  // namespace morvane_client
