#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <vector>

#include "ifo_stream/data_store.hpp"
#include "pipeline/error.hpp"
#include "pipeline/queue.hpp"
#include "pipeline/records.hpp"
#include "simple_frames/channel_list_summary.hpp"
#include "vorlex/core/config_info.hpp"
#include "vorlex/core/errors.hpp"
#include "vorlex/input/data_block_or_run_number.hpp"
#include "vorlex/input/dcu_metrics.hpp"
#include "vorlex/metrics/metrics_registry.hpp"

// The front-end source "dq_input": turns every GPS second that the data
// store publishes into one data block, and asks for a run number for every
// channel configuration it puts in force.
namespace vorlex::input_loop {

using Outputs = std::vector<pipeline::QueueSender<zuv_loop::DataBlockOrRunNumber>>;
using LoopResult = std::expected<void, pipeline::PipelineError>;

// How long the loop waits for the front ends.
struct InputLoopTiming {
    // Looks for the first channel list, one interval apart.
    int channel_list_looks = 30;
    std::chrono::milliseconds channel_list_interval{1000};
    // Front ends that publish no second for this long have stopped.
    std::chrono::milliseconds second_timeout{10000};
};

// Runs until the stop flag is seen (success), a send fails
// (`PipelineShutdown`) or the input fails (`GeneralError` with the reason).
LoopResult input_loop(const ConfigInfo& config, Outputs outputs, pipeline::StopFlag stop,
                      std::shared_ptr<MetricsRegistry> registry, InputLoopTiming timing = {});

// Configuration check points follow second g when g + 1 is a multiple of
// this: the raw-frame period, or 60 without raw frames or with a period of 0.
std::uint64_t check_interval(const ConfigInfo& config);

struct LoadedChannelList {
    std::shared_ptr<const simple_frames::ChannelListSummary> summary;
    ModelNames model_names;
};

// Summarises the store's channel list, again while the store's configuration
// checksum differs from the summary's; a list without channels is
// `VorlexNoChannelsConfigured`.
std::expected<LoadedChannelList, VorlexError> get_channel_list_and_checksum(
    const ifo_stream::DataStore& store, simple_frames::RunNumberHashVersion version);

// Selects the summary's channels; without `gps` the stream starts with the
// newest second, with it at the second after it.
std::expected<ifo_stream::DataStream, VorlexError> get_stream(
    const ifo_stream::DataStore& store, const simple_frames::ChannelListSummary& summary,
    std::optional<std::uint32_t> gps);

// Sends a request for `cell` keyed by `digest` to every output.
LoopResult initiate_run_number_request(const std::vector<std::uint8_t>& digest,
                                       SharedRunNumberCell cell, const Outputs& outputs);

// The checks every second must pass: it holds channel records, and it is the
// second after the previous one (`previous_gps` 0 before the first).
LoopResult check_second(bool has_records, std::uint64_t gps, std::uint64_t previous_gps);

}  // namespace vorlex::input_loop
