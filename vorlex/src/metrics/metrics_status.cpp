/*
 * Registers the status metrics and fills them from each block's GPS second and channel-list
 * summary. register_status_metrics must succeed before record is used, since record dereferences
 * every cell it sets.
 */
#include "vorlex/metrics/metrics_status.hpp"

#include <limits>

#include "vorlex/input/run_number_protocol.hpp"

namespace vorlex {

void StatusMetrics::record(std::uint64_t gps_second, std::uint32_t list_crc,
                           std::span<const std::uint8_t> digest) const {
    for (const ProgressCell& entry : progress) {
        // The maximum counts as unsigned 32-bit; 0 would divide by zero.
        const auto frame_length = static_cast<std::uint32_t>(entry.maximum);
        if (frame_length == 0) continue;
        // Progress is the position within the frame. For example, GPS 1000000005 with maximum 4
        // stores 1.
        entry.cell->store(static_cast<std::int32_t>(gps_second % frame_length));
    }
    gps->store(static_cast<double>(gps_second));
    // Counts one per recorded block, not by the clock.
    uptime_seconds->add(1);
    // The CRC keeps its bits, so values above 2^31-1 show as negative.
    channel_list_crc->store(static_cast<std::int32_t>(list_crc));
    run_number_cksum->store(run_number_protocol::hex_encode(digest));
}

std::expected<StatusMetrics, VorlexError> register_status_metrics(MetricsRegistry& registry,
                                                                  const std::vector<ProgressEntry>& progress) {
    constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();
    constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
    StatusMetrics metrics;
    metrics.progress = register_progress_metrics(registry, progress);
    // Stops at the first failure; progress metrics and any metrics registered earlier stay in the
    // registry.
    auto gps = float_metric(registry, "gps", 0.0);
    if (!gps) return std::unexpected(gps.error());
    metrics.gps = std::move(*gps);
    auto uptime = int_metric(registry, "uptime_seconds", kMin, kMax);
    if (!uptime) return std::unexpected(uptime.error());
    metrics.uptime_seconds = std::move(*uptime);
    auto crc = int_metric(registry, "channel_list_crc", kMin, kMax);
    if (!crc) return std::unexpected(crc.error());
    metrics.channel_list_crc = std::move(*crc);
    auto checksum = string_metric(registry, "run_number_cksum");
    if (!checksum) return std::unexpected(checksum.error());
    metrics.run_number_cksum = std::move(*checksum);
    return metrics;
}

}  // namespace vorlex
