#pragma once
// The ten status cells of one frame writer.

#include <cstdint>
#include <expected>
#include <string_view>

#include "simple_frames/frame_file.hpp"

#include "vorlex/core/errors.hpp"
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

// Shows a written frame: its size, channels, GPS start, period, prefix, file
// name, whole seconds the write took, checksum prefix and run number.
void record_written_frame(const WriterStatusMetrics& metrics, const simple_frames::FrameWriteResult& file,
                          std::uint32_t write_seconds);

// Shows a frame that could not be written: -1 in the seven numeric cells
// other than STATE; prefix and file name keep the last written frame.
void record_lost_frame(const WriterStatusMetrics& metrics);

}  // namespace vorlex
