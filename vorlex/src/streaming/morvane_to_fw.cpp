/*
 * Converts one whole-second bundle into the input-loop record used downstream. For each channel in
 * the bundle's channel list, in list order, it finds that channel's series, checks the sample
 * count against the rate, copies the samples into a buffer of the same element type, and builds
 * status words that mark missing samples. One absent or unconvertible channel makes the whole
 * second fail with a shutdown error. make_morvane_to_fw runs this conversion on a thread node and
 * wraps each result in a shared const pointer.
 */
#include "vorlex/streaming/morvane_to_fw.hpp"

#include <fmt/format.h>

#include "pipeline/thread_nodes.hpp"
#include "vorlex/core/output.hpp"
#include "gps_time.hpp"

namespace vorlex::pelk_loop {
namespace {

using ifo_stream::ChannelSamples;
using morvane_client::Series;
using pipeline::PipelineError;

// The samples in the daemon's buffer of the same type; missing ones already read 0.
ifo_stream::SampleBuffer sample_buffer_of(const Series& series) {
    return std::visit(
        [](const auto& values) -> ifo_stream::SampleBuffer {
            using Vector = std::decay_t<decltype(values)>;
            // in_place_type selects the buffer alternative that matches the series' vector type,
            // so the element type carries over unchanged.
            return ifo_stream::SampleBuffer(std::in_place_type<Vector>, values);
        },
        series.values());
}

// The status words of a second whose missing samples mark their sixteenth
// (all sixteen for a 1 Hz channel).
std::array<std::int32_t, ifo_stream::kCyclesPerSecond> status_of(const Series& series) {
    std::array<std::int32_t, ifo_stream::kCyclesPerSecond> status{};
    // When no sample is missing, every status word stays zero.
    if (!series.any_missing()) return status;
    const std::size_t count = series.size();
    for (std::size_t k = 0; k < count; ++k) {
        if (!series.is_missing(k)) continue;
        // The single sample of a 1 Hz channel covers the whole second, so one missing sample marks
        // every slot.
        if (count == 1) {
            status.fill(ifo_stream::kStatusNoData);
            break;
        }
        // Sample k maps to slot cycles*k/count. With 16 slots and 256 samples, sample 40 lands in
        // slot 640/256 = 2, so each slot collects the missing marks of its own samples.
        status[ifo_stream::kCyclesPerSecond * k / count] = ifo_stream::kStatusNoData;
    }
    return status;
}

// Checks one channel's series against its rate; prints what is wrong.
bool convertible(const Series& series, std::int32_t rate) {
    // The count must equal the rate. A negative rate is clamped to zero before the unsigned cast,
    // so it cannot wrap to a huge count.
    if (series.size() != static_cast<std::size_t>(std::max(rate, 0))) {
        write_line(fmt::format("_morvane_to_fw_data: sample count mismatch: got {}, expected {}", series.size(), rate));
        return false;
    }
    if (rate != 1 && rate % 16 != 0) {
        write_line(fmt::format("_morvane_to_fw_data: sample rate {} is not 1 or a multiple of 16", rate));
        return false;
    }
    return true;
}

}  // namespace

std::expected<input_loop::InputLoopOutput, PipelineError> morvane_to_fw_data(const MorvaneBundle& bundle) {
    // Only the whole seconds of the block start are used, both in messages and as the record's
    // time.
    const std::int64_t gps = GpsParts(bundle.block.time).seconds;
    auto channels = std::make_shared<std::vector<ChannelSamples>>();
    channels->reserve(bundle.channel_list->channels.size());
    for (const simple_frames::RawChannel& channel : bundle.channel_list->channels) {
        auto found = bundle.block.series.find(channel.name);
        if (found == bundle.block.series.end()) {
            write_line(fmt::format("morvane_to_inputloop: channel {} missing from data block at gps {}", channel.name, gps));
            // One channel missing from the block fails the whole second and shuts the pipeline
            // down.
            return std::unexpected(PipelineError::shutdown());
        }
        const Series& series = found->second;
        if (!convertible(series, channel.data_rate)) {
            write_line(fmt::format("morvane_to_inputloop: failed to convert channel {} data: {}", channel.name,
                                   PipelineError::shutdown().debug()));
            return std::unexpected(PipelineError::shutdown());
        }
        channels->push_back(ChannelSamples{
            .samples = sample_buffer_of(series),
            .name = channel.name,
            .conversion = ifo_stream::SignalConversion{},
            .status = status_of(series),
            .gps = static_cast<std::uint32_t>(gps),
        });
    }
    // Run numbers are always the single run 0, and the channel list and config generation are
    // taken from the bundle.
    return input_loop::InputLoopOutput{
        .run_numbers = RunNumberSet::single(0),
        .channel_list = bundle.channel_list,
        .channels = std::move(channels),
        .config_generation = bundle.config_generation,
        .gps = static_cast<std::uint64_t>(gps),
    };
}

pipeline::NodePtr<MorvaneBundle, input_loop::InputLoopOutput> make_morvane_to_fw() {
    return pipeline::ThreadNode<MorvaneBundle, input_loop::InputLoopOutput>::create(
        "morvane_to_fw",
        [](pipeline::Item<MorvaneBundle> bundle)
            -> std::expected<pipeline::Item<input_loop::InputLoopOutput>, PipelineError> {
            auto second = morvane_to_fw_data(*bundle);
            if (!second) return std::unexpected(std::move(second.error()));
            // The converted second is stored behind a shared const pointer, the item form passed
            // to the next nodes.
            return std::make_shared<const input_loop::InputLoopOutput>(std::move(*second));
        });
}

}  // namespace vorlex::pelk_loop
