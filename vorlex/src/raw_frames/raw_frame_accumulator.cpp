/*
 * Gathers one-second inputs into raw frames of a fixed number of seconds and hands finished frames
 * on as shared bundles. raw_frame_accumulate is called once per second with the
 * RawFrameAccumulator it keeps. It waits for a whole second and then a period boundary, opens a
 * frame with new_current_frame and copies each second into its slot with copy_second. finish_frame
 * closes the frame when its last slot is filled or a later second arrives. Finished frames queue
 * in state.finished, and next_finished hands out at most one per call.
 */
#include "vorlex/raw_frames/raw_frame_accumulator.hpp"

#include <algorithm>
#include <cstring>
#include <memory>
#include <span>

#include <fmt/format.h>

#include "vorlex/core/errors.hpp"
#include "vorlex/core/output.hpp"
#include "vorlex/raw_frames/frame_directory_path.hpp"

namespace vorlex {

namespace {

using raw_data::SharedRawFrameBundle;

// Written to every status word of a slot whose channel had no usable data for that second.
constexpr std::uint16_t kMissingData = 0x0BAD;

// dataValid value k of one second: the first non-zero status word among the
// cycles it covers, cut to 16 bits.
std::uint16_t status_value(const std::array<std::int32_t, ifo_stream::kCyclesPerSecond>& words,
                          std::size_t first, std::size_t end) {
    // Returns 0 when every word in [first, end) is zero; the cast drops the higher bits.
    for (std::size_t cycle = first; cycle < end; ++cycle) {
        if (words[cycle] != 0) return static_cast<std::uint16_t>(words[cycle]);
    }
    return 0;
}

void copy_status(const ifo_stream::ChannelSamples& channel, const simple_frames::ChannelData& target,
                 std::uint64_t slot) {
    const std::size_t rate = target.status_rate;
    const std::size_t cycles = ifo_stream::kCyclesPerSecond;
    // Each of the rate status words sums up chunk consecutive cycles: if kCyclesPerSecond were 16
    // and the rate 4, chunk would be 4 and word k would cover cycles 4k to 4k+3.
    const std::size_t chunk = cycles / rate;
    // values never exceeds rate, so the writes stay within this slot's rate words, which start at
    // rate * slot.
    const std::size_t values = std::min(rate, (cycles + chunk - 1) / chunk);
    for (std::size_t k = 0; k < values; ++k) {
        target.status[rate * slot + k] =
            status_value(channel.status, k * chunk, std::min(k * chunk + chunk, cycles));
    }
}

void mark_missing(const simple_frames::ChannelData& target, std::uint64_t slot) {
    const std::size_t rate = target.status_rate;
    // A channel without status words has nothing to mark.
    if (rate == 0) return;
    std::fill_n(target.status.begin() + static_cast<std::ptrdiff_t>(rate * slot), rate, kMissingData);
}

// Copies one second into slot `slot` of every channel, straight from the
// second's sample buffers into the frame's vectors.
void copy_second(const input_loop::InputLoopOutput& second, CurrentRawFrame& current,
                 std::uint64_t period, std::uint64_t slot) {
    const auto targets = current.frame.channels();
    const auto& channels = *second.channels;
    const auto& described = second.channel_list->channels;
    // Channels are paired by position: extra channels in the second are ignored, and targets the
    // second lacks are marked missing below.
    const std::size_t shared = std::min(targets.size(), channels.size());
    std::size_t misfits = 0;
    std::string first_misfit;
    for (std::size_t j = 0; j < shared; ++j) {
        const auto& target = targets[j];
        const auto bytes = ifo_stream::sample_bytes(channels[j].samples);
        // Each channel's vector holds period seconds of bytes, so one slot is an equal share:
        // 64000 bytes over a period of 4 gives 16000 bytes per slot.
        const std::size_t slot_length = target.data.size() / period;
        // A streamed series may carry another type than its channel's
        // description, sometimes of the same width.
        std::string misfit;
        // Type is checked before size, so a series of the wrong type but the same width is still
        // rejected.
        if (j < described.size() && channels[j].data_type() != described[j].data_type) {
            misfit = fmt::format("{}: {} samples for a channel of {}", channels[j].name,
                                 ifo_stream::data_type_name(channels[j].data_type()),
                                 ifo_stream::data_type_name(described[j].data_type));
        } else if (bytes.size() != slot_length) {
            misfit = fmt::format("{}: {} bytes for a slot of {}", channels[j].name, bytes.size(), slot_length);
        }
        if (!misfit.empty()) {
            // Only the first misfit's text is kept; the others are just counted for the single log
            // line.
            if (misfits++ == 0) first_misfit = std::move(misfit);
            mark_missing(target, slot);
            continue;
        }
        if (!bytes.empty()) {  // a rate-0 channel has no buffers at all
            // The second's bytes go at offset slot * slot_length, and the size check above keeps
            // them inside that slot.
            std::memcpy(target.data.data() + slot * slot_length, bytes.data(), bytes.size());
        }
        if (target.status_rate > 0) copy_status(channels[j], target, slot);
    }
    // Channels the second does not carry have no data for it.
    for (std::size_t j = shared; j < targets.size(); ++j) mark_missing(targets[j], slot);
    if (misfits > 0) {
        write_line(fmt::format(
            "dq_raw_accum: {} channels at gps {} do not fit their frame slots and are marked "
            "missing (first {})",
            misfits, second.gps, first_misfit));
    }
    // The slot counts as filled even when some channels were marked missing, so finish_frame does
    // not mark it again.
    current.filled[slot] = true;
}

// Hands the current frame on: seconds that never arrived are marked as
// missing data, the run number is stamped and the directory chosen.
pipeline::Item<SharedRawFrameBundle> finish_frame(RawFrameAccumulator& state) {
    // The frame is moved out and current is reset first, leaving the accumulator free to open the
    // next frame.
    CurrentRawFrame current = std::move(*state.current);
    state.current.reset();
    // raw_frame_accumulate drops seconds before this point, because no open frame can take them.
    state.next_free_gps = current.start + state.period;

    const auto missing = static_cast<std::uint64_t>(
        std::count(current.filled.begin(), current.filled.end(), false));
    // Every channel of every unfilled slot gets kMissingData, so gaps are marked even when none of
    // their seconds arrived.
    if (missing > 0) {
        for (std::uint64_t slot = 0; slot < state.period; ++slot) {
            if (current.filled[slot]) continue;
            for (const auto& target : current.frame.channels()) mark_missing(target, slot);
        }
        write_line(fmt::format("dq_raw_accum: frame at gps {} is missing {} of its {} seconds",
                               current.start, missing, state.period));
    }

    write_line(fmt::format("Accumulated raw data, crc = {}", current.channel_list_crc));
    // The run is resolved from the run numbers merged over this frame's seconds, or is 0 when none
    // were gathered; the reset makes the next frame gather afresh.
    const std::int32_t run = state.run_numbers ? state.run_numbers->resolve() : 0;
    state.run_numbers.reset();
    current.frame.set_run(run);
    // frame_directory_path places frames of the GPS-based layouts in the sub-directory of their
    // start time.
    return std::make_shared<const SharedRawFrameBundle>(
        state.frame_prefix, frame_directory_path(state.frame_dir, current.start),
        std::move(current.frame), current.start);
}

std::expected<CurrentRawFrame, VorlexError> new_current_frame(const RawFrameAccumulator& state,
                                                              const input_loop::InputLoopOutput& second) {
    const auto& summary = *second.channel_list;
    // The run is created as 0 here and set in finish_frame once all seconds are in.
    auto frame = simple_frames::new_raw_frame(state.detector, static_cast<std::int32_t>(state.period),
                                              summary, 0, state.status_vectors);
    if (!frame) {
        return std::unexpected(
            VorlexError(VorlexErrorKind::VorlexFrameObjectCreationError, std::move(frame.error().text)));
    }
    // The start is gps rounded down to a multiple of period: with a period of 4, gps 1002 gives
    // 1000. The configuration generation and CRCs are kept to detect a channel-list change
    // mid-frame.
    return CurrentRawFrame{std::move(*frame),
                           second.config_generation,
                           summary.config_crc,
                           summary.channel_list_crc,
                           second.gps - second.gps % state.period,
                           std::vector<bool>(state.period, false)};
}

// One call can finish two frames (one closed by a gap and one whose last slot was filled), so the
// queue keeps the second frame for the next call.
std::optional<pipeline::Item<SharedRawFrameBundle>> next_finished(RawFrameAccumulator& state) {
    if (state.finished.empty()) return std::nullopt;
    auto frame = std::move(state.finished.front());
    state.finished.pop_front();
    return frame;
}

// Whether every cycle of the second was read: some channel has data in it.
bool read_whole(const input_loop::InputLoopOutput& second) {
    for (std::size_t cycle = 0; cycle < ifo_stream::kCyclesPerSecond; ++cycle) {
        // A cycle counts as read when any channel's status in it differs from kStatusNoData; with
        // no channels at all, a second is never whole.
        const bool seen = std::any_of(second.channels->begin(), second.channels->end(), [cycle](const auto& channel) {
            return channel.status[cycle] != ifo_stream::kStatusNoData;
        });
        if (!seen) return false;
    }
    return true;
}

RawAccumulateResult fail(const input_loop::InputLoopOutput& second, const VorlexError& error) {
    write_line(fmt::format("dq_raw_accum: error unpacking frame info at gps {}: {}", second.gps, error));
    return std::unexpected(pipeline::PipelineError::general(error.display()));
}

}  // namespace

RawAccumulateResult raw_frame_accumulate(RawFrameAccumulator& state,
                                         const input_loop::InputLoopOutput& second) {
    const std::uint64_t gps = second.gps;
    if (state.waiting_for_start) {
        // The first frame starts at the first boundary at or after the first
        // second read whole.
        if (!state.seen_whole_second && !read_whole(second)) return std::nullopt;
        // Once a whole second has been seen, later seconds need not be whole, and only the
        // boundary is still awaited: with period 4 and 1001 the first whole second, the first
        // frame starts at 1004.
        state.seen_whole_second = true;
        if (gps % state.period != 0) return std::nullopt;
        state.waiting_for_start = false;
    }

    // A second past the frame being filled ends that frame, whatever it lacks,
    // so that no second lands in a frame under a wrong start time.
    if (state.current && gps >= state.current->start + state.period) {
        state.finished.push_back(finish_frame(state));
    }
    const std::uint64_t earliest = state.current ? state.current->start : state.next_free_gps;
    // With a frame open at 1000, a late second 999 is dropped; once the frame at 1000 with period
    // 4 closes, earliest becomes 1004.
    if (gps < earliest) {
        write_line(fmt::format(
            "dq_raw_accum: dropping second {}: seconds before {} can no longer be placed", gps, earliest));
        return next_finished(state);
    }

    // Run numbers are merged only for seconds that pass the drop check.
    if (state.run_numbers) {
        state.run_numbers->merge(second.run_numbers);
    } else {
        state.run_numbers = second.run_numbers;
    }

    if (!state.current) {
        auto created = new_current_frame(state, second);
        if (!created) return fail(second, created.error());
        state.current = std::move(*created);
    } else if (state.current->config_generation != second.config_generation ||
               state.current->config_crc != second.channel_list->config_crc) {
        // A changed configuration generation or config CRC discards the partly filled frame
        // without finishing it and fails this call; a frame not yet opened simply takes the new
        // list.
        write_line("Raw frame channel list changed mid-frame");
        state.current.reset();
        return fail(second, VorlexError(VorlexErrorKind::VorlexUnexpectedChannelListChange));
    }

    // A frame opened mid-period leaves its earlier slots unfilled, and finish_frame marks them
    // missing.
    const std::uint64_t slot = gps % state.period;
    copy_second(second, *state.current, state.period, slot);
    // Filling the last slot closes the frame at once instead of waiting for the next second.
    if (slot + 1 == state.period) state.finished.push_back(finish_frame(state));
    return next_finished(state);
}

}  // namespace vorlex
