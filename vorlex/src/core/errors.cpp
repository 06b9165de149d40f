/*
 * Maps each VorlexErrorKind to a name and a message template, and builds VorlexError's display and
 * debug texts from them. It also converts pipeline errors and std::error_code values into
 * VorlexError, and turns a VorlexError back into a general pipeline error. The kinds that carry
 * text are exactly those whose template ends in "{}". display drops those two characters and
 * appends the carried text in their place. from_pipeline_error turns most pipeline kinds into
 * VorlexDataPipelineError with a fixed or node-specific text; shutdown and startup errors map to
 * their own kinds without text.
 */
#include "vorlex/core/errors.hpp"

#include <string_view>

#include "pipeline/debug_text.hpp"

namespace vorlex {

namespace {

struct KindText {
    std::string_view name;
    std::string_view message;  // "{}" marks where the carried text goes
};

KindText kind_text(VorlexErrorKind kind) {
    using enum VorlexErrorKind;
    switch (kind) {
        case NoFunctionSelected:
            return {"NoFunctionSelected", "No function selected, this service has no purpose"};
        case VorlexShuttingDown:
            return {"VorlexShuttingDown", "Cannot continue, system shutting down"};
        case VorlexSubsystemStartError:
            return {"VorlexSubsystemStartError", "Unable to start subsystem"};
        case VorlexInvalidDetector: return {"VorlexInvalidDetector", "Invalid Detector"};
        case VorlexInputStreamError:
            return {"VorlexInputStreamError", "Error reading or opening data stream - {}"};
        case VorlexNoChannelsConfigured:
            return {"VorlexNoChannelsConfigured",
                    "There are no channels configured for this vorlex system"};
        case VorlexUnexpectedChannelListChange:
            return {"VorlexUnexpectedChannelListChange",
                    "Channel list was changed at an unexpected time"};
        case VorlexFrameObjectCreationError:
            return {"VorlexFrameObjectCreationError", "Frame object creation error - {}"};
        case VorlexFrameWritingError: return {"VorlexFrameWritingError", "Frame writing error - {}"};
        case VorlexInvalidTrendDataType:
            return {"VorlexInvalidTrendDataType", "Invalid data type for a trend"};
        case VorlexInvalidPeriodSelected:
            return {"VorlexInvalidPeriodSelected", "Invalid period selected for a trend"};
        case VorlexInvalidTrendBlockPeriod:
            return {"VorlexInvalidTrendBlockPeriod",
                    "Invalid period length or alignment for a trend block"};
        case VorlexBufferAllocationError:
            return {"VorlexBufferAllocationError", "Unable to allocate an aligned memory buffer"};
        case VorlexDataPipelineError:
            return {"VorlexDataPipelineError", "Error connecting or running vorlex data pipeline {}"};
        case VorlexConfigurationError:
            return {"VorlexConfigurationError", "Configuration error - {}"};
        case GeneralError: return {"GeneralError", "General error - {}"};
    }
    // Reached only for a value that matches no enumerator, such as one cast from an integer; it
    // reads as GeneralError.
    return {"GeneralError", "General error - {}"};
}

}  // namespace

// The six kinds listed are exactly those whose message template ends in "{}". display and debug
// both rely on that, so a new kind with a placeholder must be added here as well.
bool carries_text(VorlexErrorKind kind) noexcept {
    using enum VorlexErrorKind;
    switch (kind) {
        case VorlexInputStreamError:
        case VorlexFrameObjectCreationError:
        case VorlexFrameWritingError:
        case VorlexDataPipelineError:
        case VorlexConfigurationError:
        case GeneralError: return true;
        default: return false;
    }
}

std::string VorlexError::display() const {
    std::string_view message = kind_text(kind_).message;
    if (!carries_text(kind_)) return std::string(message);
    // The text is inserted verbatim: it may hold braces of its own.
    std::string out(message.substr(0, message.size() - 2));
    // The template minus its final "{}" is followed by the text: "Frame writing error - {}" with
    // text "disk full" gives "Frame writing error - disk full".
    out += text_;
    return out;
}

// The bare kind name, plus the carried text quoted by pipeline::debug_quoted in parentheses for
// text-carrying kinds, e.g. VorlexConfigurationError followed by the quoted text.
std::string VorlexError::debug() const {
    std::string out(kind_text(kind_).name);
    if (carries_text(kind_)) {
        out += '(';
        out += pipeline::debug_quoted(text_);
        out += ')';
    }
    return out;
}

// Every pipeline kind except shutdown and startup becomes VorlexDataPipelineError. The node case
// names the failing stage and its text; the three graph-building kinds get fixed sentences.
VorlexError from_pipeline_error(const pipeline::PipelineError& error) {
    using pipeline::PipelineErrorKind;
    auto pipeline_error = [](std::string text) {
        return VorlexError(VorlexErrorKind::VorlexDataPipelineError, std::move(text));
    };
    switch (error.kind()) {
        case PipelineErrorKind::GeneralError:
            return pipeline_error("An general error was returned, " + error.text());
        case PipelineErrorKind::NodeAlreadyConnectedError:
            return pipeline_error("processing node already connected");
        case PipelineErrorKind::NoInputsError:
            return pipeline_error(
                "Could not build complete data flow graph, no inputs were provided to a stage");
        case PipelineErrorKind::NoOutputsError:
            return pipeline_error(
                "Could not build complete data flow graph, no outputs provided to a stage");
        case PipelineErrorKind::NodeError:
            return pipeline_error(
                fmt::format("Pipeline stage {} returned error {}", error.node_name(), error.text()));
        case PipelineErrorKind::PipelineShutdown:
            // Shutdown and startup map to their own kinds, so their pipeline text is dropped.
            return VorlexError(VorlexErrorKind::VorlexShuttingDown);
        case PipelineErrorKind::PipelineStartupError:
            return VorlexError(VorlexErrorKind::VorlexSubsystemStartError);
    }
    // For a kind outside the enumerators, the pipeline error's own display text is carried.
    return pipeline_error(error.display());
}

std::string io_error_text(const std::error_code& error) {
    // The system message followed by the numeric code, as "<message> (os error <code>)".
    return fmt::format("{} (os error {})", error.message(), error.value());
}

VorlexError general_error_from(const std::error_code& error) {
    return VorlexError(VorlexErrorKind::GeneralError, io_error_text(error));
}

// Only the display text survives. Passing the result back through from_pipeline_error gives a
// VorlexDataPipelineError with the general-error prefix, not the original kind.
pipeline::PipelineError error_to_message(const VorlexError& error) {
    return pipeline::PipelineError::general(error.display());
}

}  // namespace vorlex
