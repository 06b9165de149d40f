#pragma once

#include <algorithm>
#include <cstdint>
#include <string>

#include <fmt/format.h>

namespace pipeline {

// The kinds of failure of the graph library, in their fixed order.
enum class PipelineErrorKind : std::uint8_t {
    GeneralError,
    NodeAlreadyConnectedError,
    NoInputsError,
    NoOutputsError,
    NodeError,
    PipelineShutdown,
    PipelineStartupError,
};

// The graph library's one error type: a kind and the texts it carries
// (`GeneralError` one text, `NodeError` a node name and an error text).
class PipelineError {
public:
    static PipelineError general(std::string text);
    static PipelineError node_already_connected();
    static PipelineError no_inputs();
    static PipelineError no_outputs();
    static PipelineError node_error(std::string node_name, std::string error);
    static PipelineError shutdown();
    static PipelineError startup_error();

    PipelineErrorKind kind() const noexcept { return kind_; }
    // The text of `GeneralError`, the error text of `NodeError`, else empty.
    const std::string& text() const noexcept { return text_; }
    // The node name of `NodeError`, else empty.
    const std::string& node_name() const noexcept { return node_name_; }

    // The fixed message, e.g. "Node dq_raw returned error boom".
    std::string display() const;
    // The kind's name with its texts quoted, e.g. GeneralError("boom").
    std::string debug() const;

    bool operator==(const PipelineError&) const = default;

private:
    PipelineError(PipelineErrorKind kind, std::string node_name, std::string text)
        : kind_(kind), node_name_(std::move(node_name)), text_(std::move(text)) {}

    PipelineErrorKind kind_;
    std::string node_name_;
    std::string text_;
};

}  // namespace pipeline

// `{}` writes the display text.
template <>
struct fmt::formatter<pipeline::PipelineError> {
    constexpr auto parse(fmt::format_parse_context& ctx) { return ctx.begin(); }
    auto format(const pipeline::PipelineError& error, fmt::format_context& ctx) const {
        std::string text = error.display();
        return std::copy(text.begin(), text.end(), ctx.out());
    }
};
