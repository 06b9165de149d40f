/*
 * Turns one trend frame's channels into a frame file: channels are ordered, each is expanded into
 * five sub-channels (.min, .max, .n, .rms, .mean), the frame is created from that list, and each
 * series is copied into its five buffers at the same positions. act_and_record_frame_summary wraps
 * any write with a busy state gauge and lost or written frame metrics. trend_writer_sink runs that
 * wrapper under the shared state lock, logs failures and kept temporary files, and never fails
 * itself. Only the instantiations for N = 1 and N = 60 exist.
 */
#include "vorlex/trends/trend_writers.hpp"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <span>

#include <fmt/format.h>

#include "vorlex/core/output.hpp"
#include "vorlex/raw_frames/frame_directory_path.hpp"
#include "vorlex/raw_frames/frame_encoder_settings.hpp"

namespace vorlex::trends {

namespace {

using trend_common::NamedSeries;
using trend_common::TrendSeries;
using trend_common::TrendValueType;

VorlexError frame_writing_error(std::string text) {
    return VorlexError(VorlexErrorKind::VorlexFrameWritingError, std::move(text));
}

// Copies one list's elements into a sub-channel's vector.
template <typename T>
std::expected<void, VorlexError> fill_vector(std::span<std::byte> data, const std::vector<T>& values) {
    // The buffer must hold a whole number of elements: for example, 12 bytes cannot hold 8-byte
    // doubles.
    if (data.size() % sizeof(T) != 0) return std::unexpected(frame_writing_error("invalid data vector"));
    // The element count must match too: for example, an 80-byte buffer of doubles takes exactly 10
    // values, so a vector of 9 fails.
    if (data.size() / sizeof(T) != values.size()) {
        return std::unexpected(
            frame_writing_error("Size mismatch found between the channel data and the FrVect size"));
    }
    // After both checks, data.size() equals values.size() * sizeof(T), so the copy fills the
    // buffer exactly.
    std::memcpy(data.data(), values.data(), data.size());
    return {};
}

// buffers[first] to buffers[first + 4] must follow the order expand_trend_channels gives: min,
// max, n, rms, mean. The first failing sub-channel stops the copy, and the buffers filled before
// it keep their data.
std::expected<void, VorlexError> fill_series(const std::vector<simple_frames::ChannelData>& buffers,
                                             std::size_t first, const TrendSeries& series) {
    const auto fill_list = [&](std::size_t at, const trend_common::TrendValueList& list) {
        // The min and max lists hold whichever element type the series' value type chose, so the
        // fill_vector overload is picked by visiting the variant.
        return std::visit([&](const auto& values) { return fill_vector(buffers[at].data, values); }, list);
    };
    if (auto done = fill_list(first, series.min); !done) return done;
    if (auto done = fill_list(first + 1, series.max); !done) return done;
    // n, rms and mean are plain vectors; fill_vector checks them only by byte size against the
    // buffer.
    if (auto done = fill_vector(buffers[first + 2].data, series.n); !done) return done;
    if (auto done = fill_vector(buffers[first + 3].data, series.rms); !done) return done;
    return fill_vector(buffers[first + 4].data, series.mean);
}

// By the index each channel had in the frame's first point, then by name.
std::vector<const NamedSeries*> frame_order(const std::vector<NamedSeries>& channels) {
    std::vector<const NamedSeries*> order;
    order.reserve(channels.size());
    for (const NamedSeries& channel : channels) order.push_back(&channel);
    // The sort is stable, so channels with the same index and name keep their input order.
    std::stable_sort(order.begin(), order.end(), [](const NamedSeries* a, const NamedSeries* b) {
        if (a->series.index != b->series.index) return a->series.index < b->series.index;
        return a->name < b->name;
    });
    return order;
}

}  // namespace

std::vector<simple_frames::TrendChannel> expand_trend_channels(const std::string& name,
                                                               const TrendSeries& series) {
    // Every sub-channel carries the series' data type and conversion gain, slope, offset and
    // units; only the name suffix and the value-type byte differ.
    const auto sub_channel = [&](std::string suffix, TrendValueType type) {
        return simple_frames::TrendChannel{name + suffix,
                                           series.data_type,
                                           static_cast<std::uint8_t>(type),
                                           series.conversion.gain,
                                           series.conversion.slope,
                                           series.conversion.offset,
                                           series.conversion.units};
    };
    // min and max keep the series' own value type; n is Int32, and rms and mean are Float64. This
    // order fixes the buffer layout that fill_series indexes.
    return {sub_channel(".min", series.value_type), sub_channel(".max", series.value_type),
            sub_channel(".n", TrendValueType::Int32), sub_channel(".rms", TrendValueType::Float64),
            sub_channel(".mean", TrendValueType::Float64)};
}

template <std::uint64_t N>
std::expected<simple_frames::FrameWriteResult, VorlexError> write_trend_frame(
    const TrendFrameConfig& config, const trend_common::TrendFrameInfo<N>& frame) {
    write_line(fmt::format("write_trend_frame<{}> called", N));
    auto detector = frame_detector(config.detector);
    if (!detector) return std::unexpected(VorlexError(VorlexErrorKind::VorlexInvalidDetector));

    // The first field is 1 only for minute trends (N == 60) and 0 for second trends.
    simple_frames::TrendChannelList list{N == 60 ? std::uint8_t{1} : std::uint8_t{0}, {}};
    const auto order = frame_order(frame.channels);
    // Each channel expands to exactly five sub-channels.
    list.channels.reserve(order.size() * 5);
    for (const NamedSeries* channel : order) {
        auto sub_channels = expand_trend_channels(channel->name, channel->series);
        std::move(sub_channels.begin(), sub_channels.end(), std::back_inserter(list.channels));
    }

    // The frame duration is narrowed to int32 for the frame library.
    auto frame_data = simple_frames::new_trend_frame(*detector, static_cast<std::int32_t>(frame.duration), list,
                                                     frame.run_numbers.resolve());
    if (!frame_data) {
        return std::unexpected(frame_writing_error(fmt::format("error creating frame {}", frame_data.error().text)));
    }
    const auto& buffers = frame_data->channels();
    // fill_series addresses buffers by 5 * k, so the frame must have exactly one buffer per listed
    // sub-channel.
    if (buffers.size() != list.channels.size()) {
        return std::unexpected(frame_writing_error("Frame header has wrong channel list length"));
    }
    for (std::size_t k = 0; k < order.size(); ++k) {
        // Channel k's sub-channels start at 5 * k: the third channel (k = 2) fills buffers 10 to
        // 14.
        if (auto filled = fill_series(buffers, 5 * k, order[k]->series); !filled) {
            return std::unexpected(filled.error());
        }
    }

    const std::string directory = frame_directory_path(config.frame_dir, frame.gps);
    auto written = simple_frames::write_frame_file_and_rename(*frame_data, directory, config.frame_type, frame.gps,
                                                              simple_frames::SampleMemory::ReleaseAsWritten);
    // A write failure is re-wrapped as a frame writing error that keeps only its text.
    if (!written) return std::unexpected(frame_writing_error(std::move(written.error().text)));
    return std::move(*written);
}

std::expected<simple_frames::FrameWriteResult, VorlexError> act_and_record_frame_summary(
    WriterStatusMetrics& metrics,
    const std::function<std::expected<simple_frames::FrameWriteResult, VorlexError>()>& write) {
    write_line("act_and_record_frame_summary setting state to 1");
    // The state reads 1 only while write() runs, and is reset to 0 whether or not the write
    // succeeds.
    metrics.state->store(1);
    const auto started = std::chrono::steady_clock::now();
    auto written = write();
    // Only write() is timed; the duration is truncated to whole seconds, so 1.9 s is recorded as
    // 1.
    const auto took = std::chrono::steady_clock::now() - started;
    metrics.state->store(0);
    write_line("act_and_record_frame_summary setting state to 0");
    if (!written) {
        // A failed write counts as a lost frame, and its error is passed back unchanged.
        record_lost_frame(metrics);
        return written;
    }
    // A frame kept under its temporary name is neither lost nor the newest
    // file: the cells stay as they were, as for a raw frame.
    if (written->temp_path.empty()) {
        record_written_frame(
            metrics, *written,
            static_cast<std::uint32_t>(std::chrono::duration_cast<std::chrono::seconds>(took).count()));
    }
    return written;
}

template <std::uint64_t N>
std::expected<void, pipeline::PipelineError> trend_writer_sink(TrendWriterState& state,
                                                               const trend_common::TrendFrameInfo<N>& frame) {
    // The lock is held across the whole write and the metric update, so sinks sharing this state
    // write one frame at a time.
    std::lock_guard lock(*state.lock);
    auto recorded = act_and_record_frame_summary(
        state.metrics, [&] { return write_trend_frame<N>(state.config, frame); });
    if (!recorded) {
        write_line(fmt::format("{}: error writing trend frame {}: {}", state.node_name, frame.gps,
                               recorded.error().display()));
        // The error is logged and added to the lost record instead of being returned, so the
        // pipeline keeps running after a failed frame.
        state.lost->add(recorded.error().display());
    } else if (!recorded->temp_path.empty()) {
        // Restarted over seconds already on disk: the stored frame and its
        // MD5 file stay as they are.
        write_line(fmt::format("{}: {} already exists and is kept; the new frame stays under {}", state.node_name,
                               recorded->final_path, recorded->temp_path));
    }
    return {};
}

// Explicit instantiations for second (1) and minute (60) trends; no other N is defined in this
// file.
template std::expected<simple_frames::FrameWriteResult, VorlexError> write_trend_frame<1>(
    const TrendFrameConfig&, const trend_common::TrendFrameInfo<1>&);
template std::expected<simple_frames::FrameWriteResult, VorlexError> write_trend_frame<60>(
    const TrendFrameConfig&, const trend_common::TrendFrameInfo<60>&);
template std::expected<void, pipeline::PipelineError> trend_writer_sink<1>(TrendWriterState&,
                                                                           const trend_common::TrendFrameInfo<1>&);
template std::expected<void, pipeline::PipelineError> trend_writer_sink<60>(
    TrendWriterState&, const trend_common::TrendFrameInfo<60>&);

}  // namespace vorlex::trends
