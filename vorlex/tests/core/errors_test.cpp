/*
 * Tests VorlexError: the display, fmt and debug text of every kind, including empty, brace and
 * escaped texts; the mapping from each PipelineError; the round trip through a pipeline message;
 * and the conversion from a system error code.
 */
#include "vorlex/core/errors.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

namespace {

using pipeline::PipelineError;
using vorlex::VorlexError;
using Kind = vorlex::VorlexErrorKind;

// One error with the text its display and fmt output must give, and the text its debug output must
// give.
struct ErrorCase {
    VorlexError error;
    std::string display;
    std::string debug;
};

TEST(VorlexError, DisplayAndDebugOfEveryKind) {
    // Kinds that carry text display as "label - text", except VorlexDataPipelineError, which joins
    // with a space; debug output is the bare kind name, or the kind with the text quoted and
    // escaped.
    const ErrorCase cases[] = {
        {VorlexError(Kind::NoFunctionSelected), "No function selected, this service has no purpose",
         "NoFunctionSelected"},
        {VorlexError(Kind::VorlexShuttingDown), "Cannot continue, system shutting down",
         "VorlexShuttingDown"},
        {VorlexError(Kind::VorlexSubsystemStartError), "Unable to start subsystem",
         "VorlexSubsystemStartError"},
        {VorlexError(Kind::VorlexInvalidDetector), "Invalid Detector", "VorlexInvalidDetector"},
        {VorlexError(Kind::VorlexInputStreamError, "x"), "Error reading or opening data stream - x",
         R"(VorlexInputStreamError("x"))"},
        {VorlexError(Kind::VorlexNoChannelsConfigured),
         "There are no channels configured for this vorlex system", "VorlexNoChannelsConfigured"},
        {VorlexError(Kind::VorlexUnexpectedChannelListChange),
         "Channel list was changed at an unexpected time", "VorlexUnexpectedChannelListChange"},
        {VorlexError(Kind::VorlexFrameObjectCreationError, "x"), "Frame object creation error - x",
         R"(VorlexFrameObjectCreationError("x"))"},
        {VorlexError(Kind::VorlexFrameWritingError, "x"), "Frame writing error - x",
         R"(VorlexFrameWritingError("x"))"},
        {VorlexError(Kind::VorlexInvalidTrendDataType), "Invalid data type for a trend",
         "VorlexInvalidTrendDataType"},
        {VorlexError(Kind::VorlexInvalidPeriodSelected), "Invalid period selected for a trend",
         "VorlexInvalidPeriodSelected"},
        {VorlexError(Kind::VorlexInvalidTrendBlockPeriod),
         "Invalid period length or alignment for a trend block", "VorlexInvalidTrendBlockPeriod"},
        {VorlexError(Kind::VorlexBufferAllocationError),
         "Unable to allocate an aligned memory buffer", "VorlexBufferAllocationError"},
        {VorlexError(Kind::VorlexDataPipelineError, "x"),
         "Error connecting or running vorlex data pipeline x", R"(VorlexDataPipelineError("x"))"},
        {VorlexError(Kind::VorlexConfigurationError, "x"), "Configuration error - x",
         R"(VorlexConfigurationError("x"))"},
        {VorlexError(Kind::GeneralError, "x"), "General error - x", R"(GeneralError("x"))"},
        // Edge texts: empty, braces kept verbatim, quotes and newlines escaped.
        {VorlexError(Kind::GeneralError, ""), "General error - ", R"(GeneralError(""))"},
        {VorlexError(Kind::GeneralError, "{} {0}"), "General error - {} {0}",
         R"(GeneralError("{} {0}"))"},
        {VorlexError(Kind::VorlexConfigurationError, "say \"hi\"\nbye"),
         "Configuration error - say \"hi\"\nbye", R"(VorlexConfigurationError("say \"hi\"\nbye"))"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.error.display(), c.display);
        // Formatting with fmt must give the same text as display().
        EXPECT_EQ(fmt::format("{}", c.error), c.display);
        EXPECT_EQ(c.error.debug(), c.debug);
    }
}

TEST(VorlexError, FromPipelineError) {
    // Most pipeline errors become VorlexDataPipelineError with the pipeline's message; shutdown
    // and startup_error map to their own text-less kinds.
    const struct {
        PipelineError in;
        std::string debug;
    } cases[] = {
        {PipelineError::general("boom"),
         R"(VorlexDataPipelineError("An general error was returned, boom"))"},
        {PipelineError::node_already_connected(),
         R"(VorlexDataPipelineError("processing node already connected"))"},
        {PipelineError::no_inputs(),
         R"(VorlexDataPipelineError("Could not build complete data flow graph, no inputs were provided to a stage"))"},
        {PipelineError::no_outputs(),
         R"(VorlexDataPipelineError("Could not build complete data flow graph, no outputs provided to a stage"))"},
        {PipelineError::node_error("dq_raw", "bad"),
         R"(VorlexDataPipelineError("Pipeline stage dq_raw returned error bad"))"},
        {PipelineError::shutdown(), "VorlexShuttingDown"},
        {PipelineError::startup_error(), "VorlexSubsystemStartError"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(vorlex::from_pipeline_error(c.in).debug(), c.debug);
    }
}

TEST(VorlexError, RoundTripThroughTheGraphAddsBothPrefixes) {
    // error_to_message sends the display text as a general pipeline error; converting it back adds
    // the general prefix and then the data-pipeline prefix.
    auto out = vorlex::error_to_message(VorlexError(Kind::VorlexInvalidPeriodSelected));
    EXPECT_EQ(out, PipelineError::general("Invalid period selected for a trend"));
    EXPECT_EQ(vorlex::from_pipeline_error(out).display(),
              "Error connecting or running vorlex data pipeline An general error was returned, "
              "Invalid period selected for a trend");
}

TEST(VorlexError, GeneralErrorFromIoErrorCarriesTheSystemMessage) {
    // The system message is followed by the errno number, here 2 for ENOENT.
    auto error = vorlex::general_error_from(std::error_code(ENOENT, std::generic_category()));
    EXPECT_EQ(error, VorlexError(Kind::GeneralError, "No such file or directory (os error 2)"));
}

}  // namespace
