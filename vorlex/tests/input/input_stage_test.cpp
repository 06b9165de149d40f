/*
 * Tests the wiring that build_input_stage produces from a ConfigInfo. Each build gets one consumer
 * that does nothing and a metrics registry fed by an unbounded registration channel. The tests
 * check the connected source and its output nodes by name, type name, kind and execution mode.
 * Setting run_number_server replaces the second output's sink with a filter that feeds a request
 * node. Source or server strings that cannot be used must fail with a general PipelineError
 * carrying a fixed message.
 */
#include "vorlex/input/input_stage.hpp"

#include <gtest/gtest.h>

#include "pipeline/pipeline.hpp"

namespace vorlex {
namespace {

using input_loop::InputLoopOutput;

class InputStageTest : public ::testing::Test {
protected:
    // Every test starts from this two-part source, an mbuf part and a file part joined by a
    // semicolon. RefusesWhatItCannotBuild shows that a file part alone, a bare "mbuf:/" or an
    // empty string does not build.
    InputStageTest() { config_.source = "mbuf://local_dc?size_mb=100;file:///tmp/daq/master"; }

    // Reads config_ at call time, so a test changes config_ first and then calls build(). The
    // graph is only returned and inspected, never started.
    std::expected<pipeline::ConnectedSource, pipeline::PipelineError> build() {
        std::vector<pipeline::InputPtr<InputLoopOutput>> consumers;
        consumers.push_back(pipeline::ThreadSink<InputLoopOutput>::create(
            "consumer", [](pipeline::Item<InputLoopOutput>) -> std::expected<void, pipeline::PipelineError> {
                return {};
            }));
        auto [sender, receiver] = make_unbounded_channel<MetricRegistration>();
        auto registry = std::make_shared<MetricsRegistry>(std::vector<RegistrationSender>{sender});
        return build_input_stage(config_, std::move(consumers), registry);
    }

    // Keeps the output order so a whole list of outputs can be compared in one assertion; vector
    // equality fails if the order differs.
    static std::vector<std::string> names(const std::vector<pipeline::ConnectedNode>& nodes) {
        std::vector<std::string> result;
        for (const auto& node : nodes) {
            result.push_back(node.identity().name);
        }
        return result;
    }

    pipeline::Runtime runtime_{2};
    ConfigInfo config_;
};

// Without a server, both outputs take DataBlockOrRunNumber. Only the first one, an async
// accumulate node, forwards to the consumer as InputLoopOutput. The second is a plain sink.
TEST_F(InputStageTest, WithoutRunNumberServerRequestsGoToTheSink) {
    auto source = build();
    ASSERT_TRUE(source) << source.error().display();
    EXPECT_EQ(source->identity.name, "dq_input");
    EXPECT_EQ(source->identity.mode, pipeline::ExecutionMode::Thread);
    ASSERT_EQ(names(source->outputs), (std::vector<std::string>{"raw_data_block_filter", "run_number_sink"}));
    EXPECT_EQ(source->outputs[0].type_name(), "vorlex::zuv_loop::DataBlockOrRunNumber");
    EXPECT_EQ(source->outputs[1].type_name(), "vorlex::zuv_loop::DataBlockOrRunNumber");
    EXPECT_EQ(names(source->outputs[0].downstream()), (std::vector<std::string>{"consumer"}));
    EXPECT_EQ(source->outputs[0].downstream()[0].type_name(), "vorlex::input_loop::InputLoopOutput");
    EXPECT_EQ(source->outputs[0].identity().kind, pipeline::NodeKind::Accumulate);
    EXPECT_EQ(source->outputs[0].identity().mode, pipeline::ExecutionMode::Async);
    EXPECT_EQ(source->outputs[1].identity().kind, pipeline::NodeKind::Sink);
}

TEST_F(InputStageTest, WithRunNumberServerRequestsGoToTheClient) {
    // Any address that parses as host:port works here, because the graph is only inspected and
    // nothing connects to it.
    config_.run_number_server = "127.0.0.1:6000";
    auto source = build();
    ASSERT_TRUE(source) << source.error().display();
    ASSERT_EQ(names(source->outputs), (std::vector<std::string>{"raw_data_block_filter", "run_number_filter"}));
    auto requests = source->outputs[1].downstream();
    ASSERT_EQ(names(requests), (std::vector<std::string>{"run_number_req"}));
    EXPECT_EQ(requests[0].type_name(), "vorlex::zuv_loop::RunNumberParams");
    EXPECT_EQ(requests[0].identity().mode, pipeline::ExecutionMode::Async);
}

TEST_F(InputStageTest, RefusesWhatItCannotBuild) {
    struct Case {
        std::string source;
        std::optional<std::string> server;
        std::string error;
    };
    // In the first three cases the server is nullopt, so only the source string can cause the
    // failure. The last two use a source that builds, so the error must come from the server
    // string. An empty string counts as a given but unparsable server, unlike nullopt.
    const Case cases[] = {
        {"file:///tmp/daq/master", std::nullopt, "No valid source was found, could not build graph"},
        {"mbuf:/", std::nullopt, "No valid source was found, could not build graph"},
        {"", std::nullopt, "No valid source was found, could not build graph"},
        {"mbuf://local_dc;file:///m", "daqsvr:port", "Unable to parse run number server string"},
        {"mbuf://local_dc;file:///m", "", "Unable to parse run number server string"},
    };
    // Both config fields are overwritten on each pass, so no case inherits the previous case's
    // settings.
    for (const Case& c : cases) {
        config_.source = c.source;
        config_.run_number_server = c.server;
        auto source = build();
        ASSERT_FALSE(source) << c.source;
        EXPECT_EQ(source.error(), pipeline::PipelineError::general(c.error)) << c.source;
    }
}

}  // namespace
}  // namespace vorlex
