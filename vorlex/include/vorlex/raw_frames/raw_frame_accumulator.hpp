#pragma once
// dq_raw_accum: turns the stream of one-second blocks into complete raw
// frames of `period` seconds, each starting at a multiple of the period.

#include <cstdint>
#include <deque>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "pipeline/error.hpp"
#include "pipeline/queue.hpp"
#include "simple_frames/detector.hpp"
#include "simple_frames/frame_data.hpp"
#include "simple_frames/raw_frame.hpp"
#include "simple_frames/status_vector.hpp"
#include "vorlex/core/config_info.hpp"
#include "vorlex/input/input_loop_output.hpp"
#include "vorlex/raw_frames/raw_frame_items.hpp"
#include "vorlex/input/run_number_set.hpp"

namespace vorlex {

// The frame being filled.
struct CurrentRawFrame {
    simple_frames::FrameData frame;
    // Identity of the channel list the frame was made for.
    std::uint64_t config_generation = 0;
    std::int32_t config_crc = 0;
    // Printed when the frame is handed on.
    std::uint32_t channel_list_crc = 0;
    // GPS start second.
    std::uint64_t start = 0;
    // Which seconds of the frame have arrived.
    std::vector<bool> filled;
};

struct RawFrameAccumulator {
    std::string frame_prefix;
    FrameDirectory frame_dir;
    simple_frames::StatusVectorPolicy status_vectors = simple_frames::StatusVectorPolicy::FastChannelsOnly;
    // Run numbers of the seconds taken into the current frame; none before
    // the first one.
    std::optional<RunNumberSet> run_numbers;
    std::optional<simple_frames::DetectorInfo> detector;
    std::optional<CurrentRawFrame> current;
    // Frame length in seconds, at least 1.
    std::uint64_t period = 1;
    bool waiting_for_start = true;
    // A second read whole has arrived: the first second usually lacks the
    // cycles before the data store started, and no frame may begin with it.
    bool seen_whole_second = false;
    // Seconds before this one belong to frames already handed on.
    std::uint64_t next_free_gps = 0;
    // Frames finished by one second but not yet handed on: a second that
    // ends one frame early and completes its own finishes two.
    std::deque<pipeline::Item<raw_data::SharedRawFrameBundle>> finished;
};

using RawAccumulateResult =
    std::expected<std::optional<pipeline::Item<raw_data::SharedRawFrameBundle>>, pipeline::PipelineError>;

// Takes one second into the current frame. Returns a frame to hand on,
// nothing yet, or the error that ends the node (the frame being filled is
// then dropped).
RawAccumulateResult raw_frame_accumulate(RawFrameAccumulator& state,
                                         const input_loop::InputLoopOutput& second);

}  // namespace vorlex
