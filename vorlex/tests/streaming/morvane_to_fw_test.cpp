/*
 * Tests turning one whole second of streamed series into the per-second input of the frame
 * pipeline, capturing stdout to check failure notices. The summary's channel list drives the
 * conversion. Each listed channel is looked up in the block, checked for rate and sample count,
 * and copied in list order with default conversion and zero status. Series not listed are ignored,
 * and any listed channel that is missing or fails makes the whole second fail.
 */
#include "vorlex/streaming/morvane_to_fw.hpp"

#include <gtest/gtest.h>

#include "test_blocks.hpp"

namespace vorlex::pelk_loop {
namespace {

using namespace testing;
using morvane_client::Series;

// Holds the conversion result next to the printed output.
struct Converted {
    std::expected<input_loop::InputLoopOutput, pipeline::PipelineError> second;
    std::string output;
};

Converted convert(const MorvaneBundle& bundle) {
    ::testing::internal::CaptureStdout();
    auto second = morvane_to_fw_data(bundle);
    return {std::move(second), ::testing::internal::GetCapturedStdout()};
}

TEST(MorvaneToFw, WholeSecondBecomesThePerSecondInput) {
    // The channels are not in name order; the loop below checks that the output keeps this list
    // order index by index.
    const std::vector<TestChannel> channels{{"X1:B", 2048}, {"X1:A", 16}, {"X1:C", 1}};
    auto summary = summary_of(channels);
    auto block = grid_block(at(kGps), at(kGps + 1), channels);
    block.series.emplace("X1:EXTRA", Series(std::vector<double>(16)));  // not listed: ignored
    // The last bundle field, 0, is expected back as the config generation.
    Converted converted = convert(MorvaneBundle{std::move(block), summary, 0});
    ASSERT_TRUE(converted.second.has_value());
    EXPECT_EQ(converted.output, "");
    const input_loop::InputLoopOutput& second = *converted.second;
    EXPECT_EQ(second.gps, static_cast<std::uint64_t>(kGps));
    EXPECT_EQ(second.config_generation, 0u);
    EXPECT_EQ(second.channel_list, summary);
    ASSERT_TRUE(second.run_numbers.is_single());
    EXPECT_EQ(second.run_numbers.single_value(), 0);
    ASSERT_EQ(second.channels->size(), 3u);
    for (std::size_t i = 0; i < channels.size(); ++i) {
        const ifo_stream::ChannelSamples& samples = (*second.channels)[i];
        EXPECT_EQ(samples.name, channels[i].name);
        EXPECT_EQ(samples.gps, static_cast<std::uint32_t>(kGps));
        EXPECT_EQ(samples.conversion, ifo_stream::SignalConversion{});
        EXPECT_EQ(samples.conversion.units, "counts");
        EXPECT_EQ(samples.status, (std::array<std::int32_t, 16>{}));
        // Samples keep the series' double type, and each equals the grid values of its second.
        EXPECT_EQ(std::get<std::vector<double>>(samples.samples), second_of(kGps, channels[i].rate));
    }
}

// A missing sample is written as 0 and marks, with 0xBAD, the status word for the sixteenth of the
// second holding it. At 2048 Hz, sample 300 falls in word 300*16/2048 = 2 and sample 2047 in word
// 15; the single 1 Hz sample spans all 16 words.
TEST(MorvaneToFw, MissingSamplesReadZeroAndMarkTheirSixteenth) {
    struct Case {
        std::int32_t rate;
        std::size_t missing;
        std::vector<std::size_t> bad_words;
    };
    const Case cases[] = {
        {16, 5, {5}},
        {2048, 300, {2}},
        {2048, 2047, {15}},
        {32, 0, {0}},
        {1, 0, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}},
    };
    for (const Case& c : cases) {
        std::vector<std::int32_t> values(static_cast<std::size_t>(c.rate), 7);
        std::vector<bool> missing(values.size(), false);
        missing[c.missing] = true;
        morvane_client::SeriesBlock block(at(kGps));
        block.series.emplace("X1:A", Series(values, missing));
        Converted converted = convert(MorvaneBundle{std::move(block), summary_of({{"X1:A", c.rate}}), 0});
        ASSERT_TRUE(converted.second.has_value()) << c.rate;
        const auto& samples = converted.second->channels->at(0);
        values[c.missing] = 0;
        EXPECT_EQ(std::get<std::vector<std::int32_t>>(samples.samples), values) << c.rate;
        std::array<std::int32_t, 16> status{};
        for (std::size_t word : c.bad_words) status[word] = 0xBAD;
        EXPECT_EQ(samples.status, status) << c.rate;
    }
}

TEST(MorvaneToFw, SamplesKeepTheSeriesOwnType) {
    // Described as Float64, streamed as UInt16: converted as UInt16.
    morvane_client::SeriesBlock block(at(kGps));
    block.series.emplace("X1:A", Series(std::vector<std::uint16_t>(16, 9)));
    Converted converted = convert(MorvaneBundle{std::move(block), summary_of({{"X1:A", 16}}), 0});
    ASSERT_TRUE(converted.second.has_value());
    EXPECT_EQ(converted.second->channels->at(0).data_type(), ifo_stream::DataType::UInt16);
}

// The rate must be 1 or a multiple of 16, and the series must hold exactly `rate` samples.
TEST(MorvaneToFw, SecondsThatCannotBeConverted) {
    struct Case {
        const char* what;
        std::int32_t rate;
        std::size_t samples;
        const char* output;
    };
    const Case cases[] = {
        {"too few", 2048, 2047,
         "_morvane_to_fw_data: sample count mismatch: got 2047, expected 2048\n"
         "morvane_to_inputloop: failed to convert channel X1:A data: PipelineShutdown\n"},
        {"too many", 16, 17,
         "_morvane_to_fw_data: sample count mismatch: got 17, expected 16\n"
         "morvane_to_inputloop: failed to convert channel X1:A data: PipelineShutdown\n"},
        {"rate 100", 100, 100,
         "_morvane_to_fw_data: sample rate 100 is not 1 or a multiple of 16\n"
         "morvane_to_inputloop: failed to convert channel X1:A data: PipelineShutdown\n"},
        {"rate 8", 8, 8,
         "_morvane_to_fw_data: sample rate 8 is not 1 or a multiple of 16\n"
         "morvane_to_inputloop: failed to convert channel X1:A data: PipelineShutdown\n"},
    };
    // With X1:OK listed first and absent, the missing-channel notice is the only output, since
    // conversion stops before X1:A is checked.
    for (const Case& c : cases) {
        morvane_client::SeriesBlock block(at(kGps));
        block.series.emplace("X1:A", Series(std::vector<float>(c.samples)));
        Converted converted = convert(MorvaneBundle{std::move(block), summary_of({{"X1:OK", 1}, {"X1:A", c.rate}}), 0});
        EXPECT_FALSE(converted.second.has_value()) << c.what;
        EXPECT_EQ(converted.output, std::string("morvane_to_inputloop: channel X1:OK missing from data block at gps ") +
                                        std::to_string(kGps) + "\n")
            << c.what;
    }
    // Alone, X1:A fails with a shutdown error and two lines: the cause, then the channel it
    // belongs to.
    for (const Case& c : cases) {
        morvane_client::SeriesBlock block(at(kGps));
        block.series.emplace("X1:A", Series(std::vector<float>(c.samples)));
        Converted converted = convert(MorvaneBundle{std::move(block), summary_of({{"X1:A", c.rate}}), 0});
        ASSERT_FALSE(converted.second.has_value()) << c.what;
        EXPECT_EQ(converted.second.error(), pipeline::PipelineError::shutdown());
        EXPECT_EQ(converted.output, c.output) << c.what;
    }
}

// A block without series fails at the first listed channel; the notice gives the block's whole
// second.
TEST(MorvaneToFw, EmptyBlockMissesItsFirstChannel) {
    Converted converted =
        convert(MorvaneBundle{morvane_client::SeriesBlock(at(kGps)), summary_of({{"X1:A", 16}}), 0});
    EXPECT_FALSE(converted.second.has_value());
    EXPECT_EQ(converted.output, "morvane_to_inputloop: channel X1:A missing from data block at gps 1400000000\n");
}

}  // namespace
}  // namespace vorlex::pelk_loop
