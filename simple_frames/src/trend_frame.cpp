/*
 * Builds an empty second or minute trend frame for a trend channel list. Each channel's element
 * type picks its vector type from a fixed table. The channel becomes an ADC record with a
 * detector, or a processed-data record without one. Views over every stored vector are gathered
 * into the ChannelData list, with no status vectors. The public entry sets up the library and
 * turns escaping exceptions into FrameLibrary errors.
 */
#include "simple_frames/trend_frame.hpp"

#include <fmt/format.h>

#include "frame_parts.hpp"
#include "simple_frames/library.hpp"

namespace simple_frames {

namespace {

constexpr std::uint8_t kMinuteTrend = 1;
constexpr std::int32_t kSecondsPerMinute = 60;

// Trend value types 9 and 10 (unsigned 32-bit) are stored signed.
std::optional<gwf::VectType> trend_vect_type(std::uint8_t element_type) {
    using gwf::VectType;
    // Any element type of 12 or more falls outside this table and is refused below.
    constexpr VectType kTypes[] = {
        VectType::Int8,    VectType::Int16,   VectType::Int32, VectType::Int32,
        VectType::Int64,   VectType::Float32, VectType::Float64, VectType::UInt8,
        VectType::UInt16,  VectType::Int32,   VectType::Int32, VectType::UInt64,
    };
    if (element_type >= std::size(kTypes)) {
        return std::nullopt;
    }
    return kTypes[element_type];
}

std::expected<FrameData, Error> build_trend_frame(const std::optional<DetectorInfo>& detector,
                                                  std::int32_t duration,
                                                  const TrendChannelList& list, std::int32_t run) {
    if (duration < 0) {
        return std::unexpected(Error{ErrorKind::InvalidFrameShape,
                                     fmt::format("frame duration {} is negative", duration)});
    }
    const bool minute = list.minute == kMinuteTrend;
    // Integer division drops a partial minute, so a 150 s minute-trend frame gets 2 samples 60 s
    // apart.
    const auto nx = static_cast<std::uint64_t>(minute ? duration / kSecondsPerMinute : duration);
    const double dx = minute ? kSecondsPerMinute : 1.0;
    const double sample_rate = minute ? 1.0 / kSecondsPerMinute : 1.0;

    auto header = make_frame_header(run, duration, detector);
    // The header always has a raw-data record, so reserving 0 on the list that stays unused is
    // harmless.
    header->raw_data->adc.reserve(detector ? list.channels.size() : 0);
    header->proc_data.reserve(detector ? 0 : list.channels.size());
    for (std::size_t i = 0; i < list.channels.size(); ++i) {
        const TrendChannel& channel = list.channels[i];
        const auto type = trend_vect_type(channel.element_type);
        if (!type) {
            return std::unexpected(Error{ErrorKind::UnknownDataType, std::string(kUnknownDataType)});
        }
        auto data = make_series("", *type, nx, dx, "", "");
        if (!data) {
            return std::unexpected(data.error());
        }
        if (detector) {
            gwf::AdcData adc;
            adc.name = channel.name;
            // Channel numbers are list positions, counting from 0 in list order.
            adc.channel_number = static_cast<std::uint32_t>(i);
            // trend_sample_bits returns 4 or 8, which is multiplied by 8 here; e.g. element type 6
            // from a Float64 source gives 64.
            adc.n_bits = 8 * trend_sample_bits(channel.source_type, channel.element_type);
            adc.sample_rate = sample_rate;
            adc.bias = channel.offset;
            adc.slope = channel.slope;
            adc.units = channel.units;
            adc.data = std::move(*data);
            header->raw_data->adc.push_back(std::move(adc));
        } else {
            gwf::ProcData proc;
            proc.name = channel.name;
            proc.type = 1;  // time series
            proc.t_range = static_cast<double>(duration);
            proc.data = std::move(*data);
            header->proc_data.push_back(std::move(proc));
        }
    }

    std::vector<ChannelData> channels;
    channels.reserve(list.channels.size());
    // ADC views come before processed-data views, but only one of the two lists is filled, so the
    // views follow the channel list order either way.
    for (gwf::AdcData& adc : header->raw_data->adc) {
        channels.push_back(ChannelData{bytes_of(adc.data), {}, 0});
    }
    for (gwf::ProcData& proc : header->proc_data) {
        channels.push_back(ChannelData{bytes_of(proc.data), {}, 0});
    }
    return FrameData(std::move(header), duration, std::move(channels));
}

}  // namespace

std::uint32_t trend_sample_bits(ifo_stream::DataType source_type, std::uint8_t element_type) {
    using ifo_stream::DataType;
    // Only Int16, Float32 and Float64 sources have a known width; any other source gives 0.
    if (source_type != DataType::Int16 && source_type != DataType::Float32 &&
        source_type != DataType::Float64) {
        return 0;
    }
    switch (element_type) {
    case 2:
    case 3:
    case 5:
    case 9:
    case 10:
        return 4;
    case 6:
        return 8;
    default:
        return 0;
    }
}

std::expected<FrameData, Error> new_trend_frame(const std::optional<DetectorInfo>& detector,
                                                std::int32_t duration,
                                                const TrendChannelList& list, std::int32_t run) {
    initialize_frame_library();
    return catching_frame_errors([&] { return build_trend_frame(detector, duration, list, run); });
}

}  // namespace simple_frames
