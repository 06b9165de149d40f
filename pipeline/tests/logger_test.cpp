#include "test_support.hpp"

namespace {

using pipeline::ExecutionMode;
using pipeline::Logger;
using pipeline::NodeKind;

TEST(NodeKind, DisplayTexts) {
    EXPECT_EQ(fmt::format("{}", NodeKind::Source), "Source");
    EXPECT_EQ(fmt::format("{}", NodeKind::Sink), "Sink");
    EXPECT_EQ(fmt::format("{}", NodeKind::Node), "Node");
    EXPECT_EQ(fmt::format("{}", NodeKind::Accumulate), "Accumulate");
    EXPECT_EQ(fmt::format("{}", NodeKind::DynamicNode), "Dynamic Node");
    EXPECT_EQ(fmt::format("{}", NodeKind::RoundRobin), "Round Robin");
    EXPECT_EQ(static_cast<int>(NodeKind::RoundRobin), 5);
    EXPECT_EQ(fmt::format("{}", ExecutionMode::Thread), "Thread");
    EXPECT_EQ(fmt::format("{}", ExecutionMode::Async), "Async");
}

TEST(Logger, StartingAndExitingLines) {
    test::StdoutCapture out;
    {
        Logger logger(NodeKind::Source, "dq_input");
        logger.log("has received start signal");
    }
    EXPECT_EQ(out.take(),
              "Logger: Source dq_input  - starting\n"
              "Logger: Source dq_input  - has received start signal\n"
              "Logger: Source dq_input  - exiting\n");
}

TEST(Logger, NamesWithBlanksArePrintedAsTheyAre) {
    test::StdoutCapture out;
    {
        Logger logger(NodeKind::RoundRobin, "a b");
    }
    EXPECT_EQ(out.take(), "Logger: Round Robin a b  - starting\nLogger: Round Robin a b  - exiting\n");
}

}  // namespace
