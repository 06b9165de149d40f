#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <system_error>

#include <fmt/format.h>

#include "pipeline/error.hpp"

namespace vorlex {

// The daemon's error kinds, in their fixed order (codes 0 to 15).
enum class VorlexErrorKind : std::uint8_t {
    NoFunctionSelected,
    VorlexShuttingDown,
    VorlexSubsystemStartError,
    VorlexInvalidDetector,
    VorlexInputStreamError,             // carries a text
    VorlexNoChannelsConfigured,
    VorlexUnexpectedChannelListChange,
    VorlexFrameObjectCreationError,     // carries a text
    VorlexFrameWritingError,            // carries a text
    VorlexInvalidTrendDataType,
    VorlexInvalidPeriodSelected,
    VorlexInvalidTrendBlockPeriod,
    VorlexBufferAllocationError,
    VorlexDataPipelineError,            // carries a text
    VorlexConfigurationError,           // carries a text
    GeneralError,                       // carries a text
};

// Whether errors of this kind carry a text.
bool carries_text(VorlexErrorKind kind) noexcept;

// The daemon's error: a kind and, for six kinds, a text.
class VorlexError {
public:
    // A kind without text.
    explicit VorlexError(VorlexErrorKind kind) : kind_(kind) {}
    // A kind that carries a text.
    VorlexError(VorlexErrorKind kind, std::string text) : kind_(kind), text_(std::move(text)) {}

    VorlexErrorKind kind() const noexcept { return kind_; }
    // The carried text; empty for kinds without one.
    const std::string& text() const noexcept { return text_; }

    // The fixed message with the text inserted, e.g. "Configuration error - x".
    std::string display() const;
    // The kind's name, and the quoted text in parentheses for text kinds:
    // what the "Error: " exit line shows.
    std::string debug() const;

    bool operator==(const VorlexError&) const = default;

private:
    VorlexErrorKind kind_;
    std::string text_;
};

// A graph error entering the daemon.
VorlexError from_pipeline_error(const pipeline::PipelineError& error);

// How an operating-system I/O error reads in messages: the system's message
// and the error number, e.g. "No such file or directory (os error 2)".
std::string io_error_text(const std::error_code& error);

// An operating-system I/O error, as `GeneralError` with its text.
VorlexError general_error_from(const std::error_code& error);

// A daemon error leaving through an interface of the graph library: the
// graph's `GeneralError` carrying the display text.
pipeline::PipelineError error_to_message(const VorlexError& error);

}  // namespace vorlex

// `{}` writes the display text.
template <>
struct fmt::formatter<vorlex::VorlexError> {
    constexpr auto parse(fmt::format_parse_context& ctx) { return ctx.begin(); }
    auto format(const vorlex::VorlexError& error, fmt::format_context& ctx) const {
        std::string text = error.display();
        return std::copy(text.begin(), text.end(), ctx.out());
    }
};
