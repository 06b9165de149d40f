#pragma once
// The trend branches of the processing graph:
//   dq_sec_trend -> dq_sec_trend_acc -> dq_sec_trend_writer
//                -> dq_min_trend_s_accum -> dq_min_trender -> daq_min_trend_m_accum -> vorlex_min_trend_frame_writer
//                                                          -> dq_min_raw_trend_writer

#include <expected>
#include <vector>

#include "pipeline/error.hpp"
#include "pipeline/interfaces.hpp"
#include "vorlex/core/config_info.hpp"
#include "vorlex/input/input_loop_output.hpp"
#include "vorlex/metrics/metrics_registry.hpp"
#include "vorlex/trends/second_trend_point.hpp"
#include "vorlex/trends/trend_point.hpp"
#include "vorlex/trends/trend_series.hpp"
#include "vorlex/trends/trend_writers.hpp"

namespace vorlex::trends {

template <std::uint64_t N>
using TrendConsumers = std::vector<pipeline::InputPtr<trend_common::TrendOutput<N>>>;

// dq_sec_trend_acc -> dq_sec_trend_writer, registering the "SECOND" writer
// metrics. `frame_len_sec` is the checked period in seconds; frames that
// cannot be written are counted in `lost`.
std::expected<pipeline::InputPtr<trend_common::TrendOutput<1>>, pipeline::PipelineError>
build_sec_trend_pipeline(TrendFrameConfig config, std::uint64_t frame_len_sec, MetricsRegistry& registry,
                         TrendWriteLock lock, std::shared_ptr<LostFrames> lost);

// daq_min_trend_m_accum -> vorlex_min_trend_frame_writer, registering the
// "MINUTE" writer metrics.
std::expected<pipeline::InputPtr<trend_common::TrendOutput<60>>, pipeline::PipelineError>
build_min_trend_pipeline(TrendFrameConfig config, std::uint64_t frame_len_sec, MetricsRegistry& registry,
                         TrendWriteLock lock, std::shared_ptr<LostFrames> lost);

// dq_min_raw_trend_writer: takes every minute point and writes nothing.
pipeline::InputPtr<trend_common::TrendOutput<60>> build_min_raw_trend_sink();

// dq_min_trend_s_accum -> dq_min_trender -> the minute-point consumers.
std::expected<pipeline::InputPtr<trend_common::TrendOutput<1>>, pipeline::PipelineError> build_minute_chain(
    TrendConsumers<60> consumers);

// dq_sec_trend -> the second-point consumers.
std::expected<pipeline::InputPtr<input_loop::InputLoopOutput>, pipeline::PipelineError> build_sec_trend_node(
    TrendSource source, TrendConsumers<1> consumers);

}  // namespace vorlex::trends
