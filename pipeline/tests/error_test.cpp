#include "pipeline/debug_text.hpp"
#include "pipeline/error.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using pipeline::PipelineError;

struct ErrorCase {
    PipelineError error;
    std::string display;
    std::string debug;
};

TEST(PipelineError, DisplayAndDebugOfEveryKind) {
    const ErrorCase cases[] = {
        {PipelineError::general("boom"), "General error boom", R"(GeneralError("boom"))"},
        {PipelineError::general(""), "General error ", R"(GeneralError(""))"},
        {PipelineError::node_already_connected(), "This node has already been connected",
         "NodeAlreadyConnectedError"},
        {PipelineError::no_inputs(), "Empty input vector when building the graph", "NoInputsError"},
        {PipelineError::no_outputs(), "Empty vector passed to set_outputs", "NoOutputsError"},
        {PipelineError::node_error("dq_raw", "bad \"x\""), "Node dq_raw returned error bad \"x\"",
         R"(NodeError("dq_raw", "bad \"x\""))"},
        {PipelineError::shutdown(), "Pipeline shutting down", "PipelineShutdown"},
        {PipelineError::startup_error(), "Pipeline unable to start a stage", "PipelineStartupError"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.error.display(), c.display);
        EXPECT_EQ(fmt::format("{}", c.error), c.display);
        EXPECT_EQ(c.error.debug(), c.debug);
    }
}

TEST(PipelineError, NodeErrorKeepsNameThenError) {
    auto error = PipelineError::node_error("a b", "c");
    EXPECT_EQ(error.node_name(), "a b");
    EXPECT_EQ(error.text(), "c");
    EXPECT_EQ(error.display(), "Node a b returned error c");
}

TEST(DebugQuoted, EscapesLikeADebugStringLiteral) {
    struct Case {
        std::string text;
        std::string quoted;
    };
    const Case cases[] = {
        {"", R"("")"},
        {"plain text", R"("plain text")"},
        {"a\"b\\c", R"("a\"b\\c")"},
        {"line\nnext\r\ttab", R"("line\nnext\r\ttab")"},
        {std::string("nul\0end", 7), R"("nul\0end")"},
        {"\x01\x1b\x7f", R"("\u{1}\u{1b}\u{7f}")"},
        {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", "\"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80\""},
        {"\xC2\x85", R"("\u{85}")"},                   // C1 control
        {"zero\xE2\x80\x8Bwidth", R"("zero\u{200b}width")"},
        {"e\xCC\x81", R"("e\u{301}")"},                // combining accent
        {"\xC2\xA0", R"("\u{a0}")"},                   // no-break space
        {"bad\xFFz", "\"bad\xEF\xBF\xBDz\""},
        {"\xC0\xAF", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},  // overlong
        {"\xED\xA0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},  // surrogate
        {"cut\xE2\x82", "\"cut\xEF\xBF\xBD\xEF\xBF\xBD\""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(pipeline::debug_quoted(c.text), c.quoted) << c.text;
    }
}

}  // namespace
