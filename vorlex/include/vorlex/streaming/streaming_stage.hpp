#pragma once

#include <expected>
#include <string_view>
#include <vector>

#include "pipeline/error.hpp"
#include "pipeline/interfaces.hpp"
#include "pipeline/records.hpp"
#include "vorlex/core/config_info.hpp"
#include "vorlex/input/input_loop_output.hpp"
#include "vorlex/streaming/morvane_bundle.hpp"
#include "vorlex/streaming/morvane_source.hpp"

namespace vorlex::pelk_loop {

// Reads "grpc://HOST:PORT;file://PATH": the server address is everything
// before the first ";", the channel-list file is named after "file://".
// Prints "MorvaneSource loaded {} channels". Errors: "malformed connection
// string" and those of the channel-list file.
std::expected<MorvaneSource, pipeline::PipelineError> load_morvane_source(std::string_view source_text);

// source -> morvane_1s_accum -> morvane_to_fw -> consumers, in order.
std::expected<pipeline::ConnectedSource, pipeline::PipelineError> connect_streaming_stage(
    pipeline::SourcePtr<MorvaneBundle> source,
    std::vector<pipeline::InputPtr<input_loop::InputLoopOutput>> consumers);

// The streaming input stage for a "grpc://" source text: morvane_source,
// morvane_1s_accum and morvane_to_fw in front of the consumers. Nothing is
// contacted here.
std::expected<pipeline::ConnectedSource, pipeline::PipelineError> build_morvane_source_graph(
    const ConfigInfo& config, std::vector<pipeline::InputPtr<input_loop::InputLoopOutput>> consumers);

}  // namespace vorlex::pelk_loop
