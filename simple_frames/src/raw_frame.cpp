/*
 * Builds an empty raw frame for a channel list so samples can be copied in later. With a detector,
 * each channel becomes an ADC record, with a status vector when the policy asks for one. Without a
 * detector, each channel becomes a processed-data record. Views over every stored vector are
 * gathered into the ChannelData list passed to FrameData. The public entry sets up the library and
 * turns escaping exceptions into FrameLibrary errors.
 */
#include "simple_frames/raw_frame.hpp"

#include <fmt/format.h>

#include "frame_parts.hpp"
#include "simple_frames/library.hpp"

namespace simple_frames {

namespace {

constexpr const char* kHistoryComment = "framebuilder, framecpp-2.8.1";

gwf::AdcData make_adc(const RawChannel& channel, gwf::Vect data) {
    gwf::AdcData adc;
    adc.name = channel.name;
    adc.channel_group = 0;
    adc.channel_number = channel.index;
    // n_bits is the width of one element, e.g. a Float64 vector gives 8 * 8 = 64.
    adc.n_bits = static_cast<std::uint32_t>(8 * gwf::element_size(data.type));
    adc.sample_rate = channel.data_rate;
    adc.bias = channel.offset;
    adc.slope = channel.slope;
    adc.units = channel.units;
    // Complex channels carry their heterodyne frequency in the gain field.
    adc.f_shift = channel.data_type == ifo_stream::DataType::Complex32 ? channel.gain : 0.0;
    adc.data = std::move(data);
    return adc;
}

// The time step of a channel's samples. A channel of rate 0 has no samples
// and no step: 0, a finite value every reader takes, where 1 / 0 would
// write an infinity.
double sample_step(std::uint32_t rate) { return rate > 0 ? 1.0 / rate : 0.0; }

gwf::ProcData make_proc(const RawChannel& channel, std::int32_t duration, gwf::Vect data) {
    gwf::ProcData proc;
    proc.name = channel.name;
    proc.type = 1;  // time series
    proc.sub_type = 0;
    proc.t_range = static_cast<double>(duration);
    proc.data = std::move(data);
    return proc;
}

std::expected<FrameData, Error> build_raw_frame(const std::optional<DetectorInfo>& detector,
                                                std::int32_t duration,
                                                const ChannelListSummary& summary,
                                                std::int32_t run, StatusVectorPolicy policy) {
    // Refused first, because casting a negative duration to uint64 below would give a huge sample
    // count.
    if (duration < 0) {
        return std::unexpected(
            Error{ErrorKind::InvalidFrameShape, fmt::format("frame duration {} is negative", duration)});
    }
    auto header = make_frame_header(run, duration, detector);
    header->history.push_back(gwf::History{"", 0, kHistoryComment});
    std::vector<std::uint32_t> status_rates;
    if (detector) {
        // Only the record list that will be filled is reserved: ADC entries and their status rates
        // with a detector, processed-data entries without one.
        header->raw_data->adc.reserve(summary.channels.size());
        status_rates.reserve(summary.channels.size());
    } else {
        header->proc_data.reserve(summary.channels.size());
    }

    for (const RawChannel& channel : summary.channels) {
        const auto type = vect_type_of(channel.data_type);
        if (!type) {
            return std::unexpected(Error{ErrorKind::UnknownDataType, std::string(kUnknownDataType)});
        }
        // Checked before the cast to uint32, so a negative rate is not wrapped into a large one.
        if (channel.data_rate < 0) {
            return std::unexpected(Error{ErrorKind::InvalidFrameShape,
                                         fmt::format("channel {} has a negative data rate {}",
                                                     channel.name, channel.data_rate)});
        }
        const auto rate = static_cast<std::uint32_t>(channel.data_rate);
        // The sample count is rate * duration in 64 bits, e.g. 65536 Hz for 65536 s gives 2^32,
        // which would overflow 32 bits.
        auto data = make_series(channel.name, *type, std::uint64_t{rate} * std::uint64_t(duration),
                                sample_step(rate), "time", channel.units);
        if (!data) {
            return std::unexpected(data.error());
        }
        if (!detector) {
            header->proc_data.push_back(make_proc(channel, duration, std::move(*data)));
            continue;
        }
        gwf::AdcData adc = make_adc(channel, std::move(*data));
        // The status rate is needed only on detector frames; a rate the policy refuses fails the
        // whole frame.
        const auto status_rate = status_vector_rate(policy, rate);
        if (!status_rate) {
            return std::unexpected(status_rate.error());
        }
        // A status rate of 0 means no status vector, so aux stays empty and the channel's word
        // span is empty.
        if (*status_rate > 0) {
            auto status = make_series("dataValid", gwf::VectType::Int16,
                                      std::uint64_t{*status_rate} * std::uint64_t(duration),
                                      1.0 / *status_rate, "", "");
            if (!status) {
                return std::unexpected(status.error());
            }
            adc.aux = std::move(*status);
        }
        header->raw_data->adc.push_back(std::move(adc));
        // status_rates stays index-aligned with the ADC list, which the view loop below relies on.
        status_rates.push_back(*status_rate);
    }

    // Views are taken once every vector has its place in the frame.
    std::vector<ChannelData> channels;
    channels.reserve(summary.channels.size());
    if (detector) {
        for (std::size_t i = 0; i < status_rates.size(); ++i) {
            gwf::AdcData& adc = header->raw_data->adc[i];
            channels.push_back(ChannelData{bytes_of(adc.data),
                                           adc.aux ? words_of(*adc.aux) : std::span<std::uint16_t>{},
                                           status_rates[i]});
        }
    } else {
        for (gwf::ProcData& proc : header->proc_data) {
            channels.push_back(ChannelData{bytes_of(proc.data), {}, 0});
        }
    }
    // Moving the unique_ptr does not move the header's vectors, so the spans just taken still
    // point into them.
    return FrameData(std::move(header), duration, std::move(channels));
}

}  // namespace

std::expected<FrameData, Error> new_raw_frame(const std::optional<DetectorInfo>& detector,
                                              std::int32_t duration,
                                              const ChannelListSummary& summary,
                                              std::int32_t run, StatusVectorPolicy policy) {
    initialize_frame_library();
    // Exceptions thrown while building, such as allocation failures, come back as FrameLibrary
    // errors instead of escaping.
    return catching_frame_errors(
        [&] { return build_raw_frame(detector, duration, summary, run, policy); });
}

}  // namespace simple_frames
