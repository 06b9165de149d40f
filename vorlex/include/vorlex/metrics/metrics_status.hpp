#pragma once
// The daemon's own status, as the status node `dq_raw` publishes it for
// every second of input.

#include <cstdint>
#include <expected>
#include <span>
#include <vector>

#include "vorlex/core/errors.hpp"
#include "vorlex/metrics/metrics_cells.hpp"
#include "vorlex/metrics/metrics_registry.hpp"

namespace vorlex {

struct StatusMetrics {
    std::vector<ProgressCell> progress;
    FloatCell gps;
    IntCell uptime_seconds;
    IntCell channel_list_crc;
    TextCell run_number_cksum;

    // Publishes one second: each progress cell takes the second's position
    // in its output's frame (left unchanged for a maximum of 0), then the GPS
    // second, one more second of uptime, the channel-list checksum and the
    // channel-list digest in lower-case hexadecimal.
    void record(std::uint64_t gps_second, std::uint32_t list_crc, std::span<const std::uint8_t> digest) const;
};

// Registers the progress entries (leaving out those that fail), then "gps",
// "uptime_seconds", "channel_list_crc" and "run_number_cksum"; the first
// failure of those four is returned.
std::expected<StatusMetrics, VorlexError> register_status_metrics(MetricsRegistry& registry,
                                                                  const std::vector<ProgressEntry>& progress);

}  // namespace vorlex
