/*
 * Registers and fills the per-writer frame status metrics. Each name is the prefix, an underscore
 * and a fixed suffix, so prefix "w1" gives "w1_STATE", while an empty prefix gives the bare
 * suffix. record_written_frame copies a frame's results into the cells, and record_lost_frame
 * marks them with -1. Both dereference every cell, so registration must have succeeded.
 */
#include "vorlex/metrics/metrics_writer_status.hpp"

#include <limits>
#include <optional>
#include <string>

namespace vorlex {

std::expected<WriterStatusMetrics, VorlexError> writer_status_metrics(MetricsRegistry& registry,
                                                                      std::string_view prefix) {
    const std::string head = prefix.empty() ? std::string() : std::string(prefix) + "_";
    constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
    constexpr double kLowest = std::numeric_limits<double>::lowest();
    // Int metrics range from -1, the lost marker, to the int32 maximum. Float metrics use the
    // lowest double as their low bound.
    auto int_cell = [&](const char* name) { return int_metric(registry, head + name, -1, kMax); };
    auto float_cell = [&](const char* name) { return float_metric(registry, head + name, kLowest); };
    auto text_cell = [&](const char* name) { return string_metric(registry, head + name); };

    WriterStatusMetrics m;
    std::optional<VorlexError> failure;
    // Registers in order and stops at the first error.
    auto take = [&failure](auto& into, auto registration) {
        if (failure) return;
        auto cell = registration();
        if (cell) {
            into = std::move(*cell);
        } else {
            failure = cell.error();
        }
    };
    take(m.state, [&] { return int_cell("STATE"); });
    take(m.frame_size, [&] { return float_cell("FRAME_SIZE"); });
    take(m.chans_saved, [&] { return int_cell("CHANS_SAVED"); });
    take(m.frame_gps, [&] { return float_cell("FRAME_GPS"); });
    take(m.frame_period, [&] { return int_cell("FRAME_PERIOD"); });
    take(m.frame_prefix, [&] { return text_cell("FRAME_PREFIX"); });
    take(m.filename, [&] { return text_cell("FILENAME"); });
    take(m.write_sec, [&] { return int_cell("WRITE_SEC"); });
    take(m.frame_check_sum_trunc, [&] { return float_cell("FRAME_CHECK_SUM_TRUNC"); });
    take(m.configuration_number, [&] { return int_cell("CONFIGURATION_NUMBER"); });
    if (failure) return std::unexpected(*failure);
    return m;
}

}  // namespace vorlex

namespace vorlex {

void record_written_frame(const WriterStatusMetrics& metrics, const simple_frames::FrameWriteResult& file,
                          std::uint32_t write_seconds) {
    metrics.write_sec->store(static_cast<std::int32_t>(write_seconds));
    metrics.frame_size->store(static_cast<double>(file.file_size));
    // The cast through uint32 keeps the low 32 bits, so counts from 2^31 upward come out negative.
    metrics.chans_saved->store(static_cast<std::int32_t>(static_cast<std::uint32_t>(file.channel_count)));
    metrics.frame_gps->store(static_cast<double>(file.gps));
    metrics.frame_period->store(static_cast<std::int32_t>(static_cast<std::uint32_t>(file.duration)));
    metrics.frame_prefix->store(file.prefix);
    metrics.filename->store(file.file_name);
    // The digest's first four bytes read unsigned.
    metrics.frame_check_sum_trunc->store(
        static_cast<double>(static_cast<std::uint32_t>(file.checksum_prefix)));
    metrics.configuration_number->store(file.run);
}

// state, frame_prefix and filename are left untouched and keep their last values.
void record_lost_frame(const WriterStatusMetrics& metrics) {
    metrics.write_sec->store(-1);
    metrics.frame_size->store(-1.0);
    metrics.chans_saved->store(-1);
    metrics.frame_gps->store(-1.0);
    metrics.frame_period->store(-1);
    metrics.frame_check_sum_trunc->store(-1.0);
    metrics.configuration_number->store(-1);
}

}  // namespace vorlex
