#pragma once
// The ten status cells of one frame writer.

#include <expected>
#include <string_view>

#include "vorlex/startup/errors.hpp"
#include "vorlex/metrics/metrics_cells.hpp"
#include "vorlex/metrics/metrics_registry.hpp"

namespace vorlex {

// In registration order; each is named by the writer's prefix followed by
// the name in the comment.
struct WriterStatusMetrics {
    IntCell state;                    // STATE, -1 to 2147483647
    FloatCell frame_size;             // FRAME_SIZE
    IntCell chans_saved;              // CHANS_SAVED
    FloatCell frame_gps;              // FRAME_GPS
    IntCell frame_period;             // FRAME_PERIOD
    TextCell frame_prefix;            // FRAME_PREFIX
    TextCell filename;                // FILENAME
    IntCell write_sec;                // WRITE_SEC
    FloatCell frame_check_sum_trunc;  // FRAME_CHECK_SUM_TRUNC
    IntCell configuration_number;     // CONFIGURATION_NUMBER
};

// Registers the ten cells under `prefix` ("" for the raw writers, "SECOND",
// "MINUTE"); a prefix that is not empty is joined to the names with "_".
// Returns the first registration error.
std::expected<WriterStatusMetrics, VorlexError> writer_status_metrics(MetricsRegistry& registry,
                                                                      std::string_view prefix);

}  // namespace vorlex
