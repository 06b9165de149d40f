/*
 * Builds the shared channel list summary from the requested names and the service's descriptions,
 * and reports description failures. Each requested name must have a description with a positive
 * sample rate. Entries keep the request order as their index, take the mapped data type, and get
 * gain and slope of 1, offset 0 and empty units.
 */
#include "vorlex/streaming/stream_channel_list.hpp"

#include <fmt/format.h>

#include "vorlex/core/output.hpp"

namespace vorlex::pelk_loop {

ifo_stream::DataType data_type_of(morvane_client::StreamDataType type) noexcept {
    using morvane_client::StreamDataType;
    using ifo_stream::DataType;
    switch (type) {
        case StreamDataType::Int8: return DataType::Int8;
        case StreamDataType::Int16: return DataType::Int16;
        case StreamDataType::Int32: return DataType::Int32;
        case StreamDataType::Int64: return DataType::Int64;
        case StreamDataType::Float32: return DataType::Float32;
        case StreamDataType::Float64: return DataType::Float64;
        case StreamDataType::UInt8: return DataType::UInt8;
        case StreamDataType::UInt16: return DataType::UInt16;
        case StreamDataType::UInt32: return DataType::UInt32;
        case StreamDataType::UInt64: return DataType::UInt64;
    }
    // A value outside the listed enumerators falls through to Int8.
    return DataType::Int8;
}

std::expected<std::shared_ptr<const simple_frames::ChannelListSummary>, std::string> make_stream_channel_list(
    const std::vector<std::string>& names, const ChannelDescriptions& descriptions) {
    auto summary = std::make_shared<simple_frames::ChannelListSummary>();
    summary->channels.reserve(names.size());
    // The index is the name's position in the request, so a duplicate name gets its own entry.
    for (std::size_t index = 0; index < names.size(); ++index) {
        const std::string& name = names[index];
        auto found = descriptions.find(name);
        // The first undescribed name fails the whole list.
        if (found == descriptions.end()) return std::unexpected(fmt::format("channel {} not described", name));
        const morvane_client::ChannelInfo& info = found->second;
        if (info.sample_rate <= 0) {
            return std::unexpected(fmt::format("channel {} has sample rate {}", name, info.sample_rate));
        }
        summary->channels.push_back(simple_frames::RawChannel{
            .name = name,
            .data_type = data_type_of(info.data_type),
            .index = static_cast<std::uint32_t>(index),
            .data_rate = info.sample_rate,
            .gain = 1.0f,
            .slope = 1.0f,
            .offset = 0.0f,
            .units = "",
        });
    }
    return summary;
}

// Logs the text and every requested name, then returns a general error carrying the same text.
pipeline::PipelineError description_failed(std::string_view text, const std::vector<std::string>& names) {
    write_line(fmt::format("found_error while describing channels: {}", text));
    for (const std::string& name : names) write_line(name);
    return pipeline::PipelineError::general(std::string(text));
}

}  // namespace vorlex::pelk_loop
