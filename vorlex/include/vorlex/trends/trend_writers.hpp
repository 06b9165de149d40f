#pragma once
// The trend frame writers dq_sec_trend_writer and
// vorlex_min_trend_frame_writer: each trend frame becomes one frame file
// with five sub-channels per channel, written under the trend write lock.

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "pipeline/error.hpp"
#include "simple_frames/frame_file.hpp"
#include "simple_frames/trend_frame.hpp"
#include "vorlex/core/config_info.hpp"
#include "vorlex/core/errors.hpp"
#include "vorlex/core/lost_frames.hpp"
#include "vorlex/metrics/metrics_writer_status.hpp"
#include "vorlex/trends/trend_series.hpp"

namespace vorlex::trends {

// Held by the second- and minute-trend writers for the whole of one frame
// write, so that the two never write at the same time.
using TrendWriteLock = std::shared_ptr<std::mutex>;

// ".min", ".max", ".n", ".rms", ".mean" of one channel, in that order.
std::vector<simple_frames::TrendChannel> expand_trend_channels(const std::string& name,
                                                               const trend_common::TrendSeries& series);

// Writes the frame under its temporary name, then its final name, with its
// MD5 file; the frame's vectors are freed as they go out. Prints
// "write_trend_frame<N> called". When a stored file holds the final name the
// result keeps temp_path: the new frame and its MD5 file stay whole under
// their temporary names, the stored ones are untouched
// (simple_frames::write_frame_file_and_rename).
template <std::uint64_t N>
std::expected<simple_frames::FrameWriteResult, VorlexError> write_trend_frame(
    const TrendFrameConfig& config, const trend_common::TrendFrameInfo<N>& frame);

// Runs one write with STATE 1 around it and records its outcome in the
// writer's status variables (-1 in the numeric ones for a failure); a frame
// kept under its temporary name leaves them as they were, as a raw frame
// does. Returns the write's result.
std::expected<simple_frames::FrameWriteResult, VorlexError> act_and_record_frame_summary(
    WriterStatusMetrics& metrics,
    const std::function<std::expected<simple_frames::FrameWriteResult, VorlexError>()>& write);

// What one trend writer keeps for its whole life.
struct TrendWriterState {
    std::string node_name;
    TrendFrameConfig config;
    WriterStatusMetrics metrics;
    TrendWriteLock lock;
    // The frames this output could not write, for the run's exit status.
    std::shared_ptr<LostFrames> lost;
};

// The sink body: writes one frame under the lock. A frame that cannot be
// written is reported on its line, in the metrics and in the lost-frame
// tally, and the writer goes on with the next one: a full trend disk must not
// stop raw acquisition. A frame whose final name is taken is not lost: one
// line "<node>: <final> already exists and is kept; the new frame stays under
// <temp>" says so.
template <std::uint64_t N>
std::expected<void, pipeline::PipelineError> trend_writer_sink(TrendWriterState& state,
                                                               const trend_common::TrendFrameInfo<N>& frame);

}  // namespace vorlex::trends
