/*
 * Builds PipelineError values and renders them in two ways. Each factory fills the kind, a node
 * name and a text, and leaves empty the fields its kind does not use. display gives a readable
 * sentence. debug gives the kind's name and passes its strings through debug_quoted, so quotes and
 * control characters inside them are escaped.
 */
#include "pipeline/error.hpp"

#include "pipeline/debug_text.hpp"

namespace pipeline {

PipelineError PipelineError::general(std::string text) {
    return {PipelineErrorKind::GeneralError, {}, std::move(text)};
}
PipelineError PipelineError::node_already_connected() {
    return {PipelineErrorKind::NodeAlreadyConnectedError, {}, {}};
}
PipelineError PipelineError::no_inputs() { return {PipelineErrorKind::NoInputsError, {}, {}}; }
PipelineError PipelineError::no_outputs() { return {PipelineErrorKind::NoOutputsError, {}, {}}; }
// NodeError is the only kind that carries a node name; display and debug both show that name next
// to the text.
PipelineError PipelineError::node_error(std::string node_name, std::string error) {
    return {PipelineErrorKind::NodeError, std::move(node_name), std::move(error)};
}
PipelineError PipelineError::shutdown() { return {PipelineErrorKind::PipelineShutdown, {}, {}}; }
PipelineError PipelineError::startup_error() {
    return {PipelineErrorKind::PipelineStartupError, {}, {}};
}

// Only GeneralError and NodeError use the stored strings; every other kind has a fixed message.
std::string PipelineError::display() const {
    switch (kind_) {
        case PipelineErrorKind::GeneralError: return fmt::format("General error {}", text_);
        case PipelineErrorKind::NodeAlreadyConnectedError: return "This node has already been connected";
        case PipelineErrorKind::NoInputsError: return "Empty input vector when building the graph";
        case PipelineErrorKind::NoOutputsError: return "Empty vector passed to set_outputs";
        case PipelineErrorKind::NodeError:
            return fmt::format("Node {} returned error {}", node_name_, text_);
        case PipelineErrorKind::PipelineShutdown: return "Pipeline shutting down";
        case PipelineErrorKind::PipelineStartupError: return "Pipeline unable to start a stage";
    }
    // This line is reached only for a value outside the listed kinds, and it gives an empty
    // string.
    return {};
}

std::string PipelineError::debug() const {
    switch (kind_) {
        case PipelineErrorKind::GeneralError:
            // For the text a"b this gives GeneralError("a\"b").
            return fmt::format("GeneralError({})", debug_quoted(text_));
        case PipelineErrorKind::NodeAlreadyConnectedError: return "NodeAlreadyConnectedError";
        case PipelineErrorKind::NoInputsError: return "NoInputsError";
        case PipelineErrorKind::NoOutputsError: return "NoOutputsError";
        case PipelineErrorKind::NodeError:
            return fmt::format("NodeError({}, {})", debug_quoted(node_name_), debug_quoted(text_));
        case PipelineErrorKind::PipelineShutdown: return "PipelineShutdown";
        case PipelineErrorKind::PipelineStartupError: return "PipelineStartupError";
    }
    return {};
}

}  // namespace pipeline
