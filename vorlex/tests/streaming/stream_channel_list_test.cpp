/*
 * Tests how requested channel names and the streaming service's descriptions become a summary of
 * raw channels. `make_stream_channel_list` keeps the request's order and duplicates, and numbers
 * each channel by its position. It maps each service sample type to its daemon type and leaves
 * both CRCs at zero and the md5 empty. It fails on a name without a description or on a rate at or
 * below zero. `description_failed` prints the error and every requested name, then returns a
 * general pipeline error with the same text.
 */
#include "vorlex/streaming/stream_channel_list.hpp"

#include <gtest/gtest.h>

namespace vorlex::pelk_loop {
namespace {

using morvane_client::ChannelInfo;
using morvane_client::StreamDataType;

// Sets only name, type and rate; every other field of the row keeps its default.
ChannelInfo info(const std::string& name, StreamDataType type, std::int32_t rate) {
    ChannelInfo row;
    row.channel = name;
    row.data_type = type;
    row.sample_rate = rate;
    return row;
}

TEST(StreamChannelList, OneNeutralChannelPerListedNameInListOrder) {
    ChannelDescriptions descriptions{
        {"X1:B", info("X1:B", StreamDataType::UInt8, 16)},
        {"X1:A", info("X1:A", StreamDataType::Float32, 2048)},
        {"X1:UNASKED", info("X1:UNASKED", StreamDataType::Int8, 1)},
    };
    // "X1:A" is asked for twice and comes back twice, at positions 0 and 2; the description nobody
    // asked for is ignored.
    auto summary = make_stream_channel_list({"X1:A", "X1:B", "X1:A"}, descriptions);
    ASSERT_TRUE(summary.has_value()) << summary.error();
    EXPECT_EQ((*summary)->config_crc, 0);
    EXPECT_EQ((*summary)->channel_list_crc, 0u);
    EXPECT_TRUE((*summary)->md5.empty());
    // Fields are name, daemon type, list position and rate, then the same 1, 1, 0 and empty string
    // for every channel whatever its description.
    const std::vector<simple_frames::RawChannel> expected{
        {"X1:A", ifo_stream::DataType::Float32, 0, 2048, 1.0f, 1.0f, 0.0f, ""},
        {"X1:B", ifo_stream::DataType::UInt8, 1, 16, 1.0f, 1.0f, 0.0f, ""},
        {"X1:A", ifo_stream::DataType::Float32, 2, 2048, 1.0f, 1.0f, 0.0f, ""},
    };
    EXPECT_EQ((*summary)->channels, expected);
}

TEST(StreamChannelList, EveryServiceTypeHasItsDaemonType) {
    using ifo_stream::DataType;
    const std::pair<StreamDataType, DataType> cases[] = {
        {StreamDataType::Int8, DataType::Int8},       {StreamDataType::Int16, DataType::Int16},
        {StreamDataType::Int32, DataType::Int32},     {StreamDataType::Int64, DataType::Int64},
        {StreamDataType::Float32, DataType::Float32}, {StreamDataType::Float64, DataType::Float64},
        {StreamDataType::UInt8, DataType::UInt8},     {StreamDataType::UInt16, DataType::UInt16},
        {StreamDataType::UInt32, DataType::UInt32},   {StreamDataType::UInt64, DataType::UInt64},
    };
    for (auto [stream, daemon] : cases) EXPECT_EQ(data_type_of(stream), daemon);
}

TEST(StreamChannelList, UndescribedOrRatelessChannelsFail) {
    ChannelDescriptions descriptions{
        {"X1:A", info("X1:A", StreamDataType::Float32, 16)},
        {"X1:ZERO", info("X1:ZERO", StreamDataType::Float32, 0)},
        {"X1:NEG", info("X1:NEG", StreamDataType::Float32, -4)},
    };
    // The error names the first name without a description, even though "X1:A" before it is
    // described.
    EXPECT_EQ(make_stream_channel_list({"X1:A", "X1:MISSING"}, descriptions).error(), "channel X1:MISSING not described");
    // A zero rate and a negative rate both fail, and the message carries the rate exactly as
    // described.
    EXPECT_EQ(make_stream_channel_list({"X1:ZERO"}, descriptions).error(), "channel X1:ZERO has sample rate 0");
    EXPECT_EQ(make_stream_channel_list({"X1:NEG"}, descriptions).error(), "channel X1:NEG has sample rate -4");
}

TEST(StreamChannelList, EmptyListGivesAnEmptySummary) {
    // An empty request needs no descriptions and still succeeds.
    auto summary = make_stream_channel_list({}, {});
    ASSERT_TRUE(summary.has_value());
    EXPECT_TRUE((*summary)->channels.empty());
}

TEST(DescriptionFailed, PrintsTheErrorAndEveryListedName) {
    ::testing::internal::CaptureStdout();
    auto error = description_failed("Morvane connection error transport error", {"X1:A", "X1:B"});
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "found_error while describing channels: Morvane connection error transport error\nX1:A\nX1:B\n");
    EXPECT_EQ(error, pipeline::PipelineError::general("Morvane connection error transport error"));
}

}  // namespace
}  // namespace vorlex::pelk_loop
