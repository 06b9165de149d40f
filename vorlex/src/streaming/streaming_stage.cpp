#include "vorlex/streaming/streaming_stage.hpp"

#include <fmt/format.h>

#include "pipeline/wiring.hpp"
#include "vorlex/core/output.hpp"
#include "vorlex/streaming/channel_list_file.hpp"
#include "vorlex/streaming/morvane_source.hpp"
#include "vorlex/streaming/morvane_to_fw.hpp"
#include "vorlex/streaming/one_second_accumulator.hpp"

namespace vorlex::pelk_loop {
namespace {

constexpr std::string_view kFileScheme = "file://";

}  // namespace

std::expected<MorvaneSource, pipeline::PipelineError> load_morvane_source(std::string_view source_text) {
    auto malformed = [] { return std::unexpected(pipeline::PipelineError::general("malformed connection string")); };
    const std::size_t separator = source_text.find(';');
    if (separator == std::string_view::npos) return malformed();
    std::string_view file_part = source_text.substr(separator + 1);
    if (!file_part.starts_with(kFileScheme)) return malformed();

    auto list = read_channel_list_file(std::string(file_part.substr(kFileScheme.size())));
    if (!list) return std::unexpected(pipeline::PipelineError::general(std::move(list.error())));
    write_line(fmt::format("MorvaneSource loaded {} channels", list->channels.size()));
    return MorvaneSource{
        .server = std::string(source_text.substr(0, separator)),
        .channels = std::move(list->channels),
        .replay_id = std::move(list->replay_id),
    };
}

std::expected<pipeline::ConnectedSource, pipeline::PipelineError> connect_streaming_stage(
    pipeline::SourcePtr<MorvaneBundle> source,
    std::vector<pipeline::InputPtr<input_loop::InputLoopOutput>> consumers) {
    // The accumulator is created first but connected only after the conversion node it feeds.
    auto accumulator = make_morvane_1s_accum();
    auto conversion = pipeline::connect_node(make_morvane_to_fw(), std::move(consumers));
    if (!conversion) return std::unexpected(std::move(conversion.error()));
    std::vector<pipeline::InputPtr<MorvaneBundle>> seconds;
    seconds.push_back(std::move(*conversion));
    auto accumulated = pipeline::connect_node(std::move(accumulator), std::move(seconds));
    if (!accumulated) return std::unexpected(std::move(accumulated.error()));
    std::vector<pipeline::InputPtr<MorvaneBundle>> blocks;
    blocks.push_back(std::move(*accumulated));
    // The source is connected last, onto the fully wired chain.
    return pipeline::connect_source(std::move(source), std::move(blocks));
}

std::expected<pipeline::ConnectedSource, pipeline::PipelineError> build_morvane_source_graph(
    const ConfigInfo& config, std::vector<pipeline::InputPtr<input_loop::InputLoopOutput>> consumers) {
    auto source = load_morvane_source(config.source);
    if (!source) return std::unexpected(std::move(source.error()));
    // A failure to load the settings returns before any node is built.
    return connect_streaming_stage(make_morvane_source(std::move(*source)), std::move(consumers));
}

}  // namespace vorlex::pelk_loop
