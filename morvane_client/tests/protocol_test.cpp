// Channel-description and data batches decoded from batches that the fake
// streaming service wrote with the Arrow JavaScript library.
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fake_service.hpp"
#include "morvane_client/log.hpp"
#include "morvane_client/protocol.hpp"

namespace morvane_client {
namespace {

using arrow_flight::RecordBatch;
using arrow_flight::testing::fake_service_batches;

// Default block start in nanoseconds. A ticket start of 1400000000.5 s lies 500,000,000 ns after
// it.
constexpr std::int64_t kStartNs = 1'400'000'000'000'000'000;

// The fake service's documented pattern.
bool pattern_null(int channel, std::int64_t k) { return (k + channel) % 17 == 16; }
// The expected value of sample k of channel c. The base cycles through 0 to 99, shifted by 31 per
// channel. Float types give base / 4, signed types base − 50, and unsigned types the base itself.
// For example, channel 1 at k 3 has base 34, which as Int16 gives −16.
double pattern_value(StreamDataType type, int channel, std::int64_t k) {
    const double base = static_cast<double>((channel * 31 + k) % 100);
    switch (type) {
    case StreamDataType::Float32:
    case StreamDataType::Float64: return base / 4;
    case StreamDataType::Int8:
    case StreamDataType::Int16:
    case StreamDataType::Int32:
    case StreamDataType::Int64: return base - 50;
    default: return base;
    }
}

double element(const Series& series, std::size_t i) {
    // Reads element i as a double whatever the series' element type is, so one comparison serves
    // all ten types.
    return std::visit([i](const auto& values) { return static_cast<double>(values[i]); }, series.values());
}

struct ChannelSpec {
    std::string name;
    StreamDataType type;
    int rate;
};

// A channel's position in this list is its channel number in the fake service's pattern. Each
// name's suffix carries the channel's type and rate.
const std::vector<ChannelSpec> kChannels = {
    {"X1:T-INT8_16", StreamDataType::Int8, 16},       {"X1:T-INT16_32", StreamDataType::Int16, 32},
    {"X1:T-INT32_64", StreamDataType::Int32, 64},     {"X1:T-INT64_16", StreamDataType::Int64, 16},
    {"X1:T-FLOAT32_128", StreamDataType::Float32, 128}, {"X1:T-FLOAT64_16", StreamDataType::Float64, 16},
    {"X1:T-UINT8_16", StreamDataType::UInt8, 16},     {"X1:T-UINT16_32", StreamDataType::UInt16, 32},
    {"X1:T-UINT32_16", StreamDataType::UInt32, 16},   {"X1:T-UINT64_16", StreamDataType::UInt64, 16},
};

std::string channel_list() {
    std::string names;
    // Builds a JSON array of the quoted names, with a comma before each name except the first.
    for (const auto& channel : kChannels) names += (names.empty() ? "\"" : ",\"") + channel.name + "\"";
    return "[" + names + "]";
}

// Decodes the batch under a dummy key and keeps only the resulting item.
BlockItem decode(RecordBatch batch) { return decode_data_batch({"key", BatchItem(std::move(batch))}).second; }

TEST(DataBatchTest, DecodesAllTenTypesWithNullsFromTheFakeService) {
    // Two blocks of 0.25 s starting at 1400000000.5 s, each carrying all ten channels.
    auto batches = fake_service_batches(R"({"kind":"data","start":1400000000.5,"duration":0.25,"blocks":2,"channels":)" +
                                        channel_list() + "}");
    ASSERT_EQ(batches.size(), 2u);
    for (int b = 0; b < 2; ++b) {
        auto [key, block] = decode_data_batch({"grpc://a:1", BatchItem(std::move(batches[b]))});
        EXPECT_EQ(key, "grpc://a:1");
        ASSERT_TRUE(block) << block.error().display();
        // Block b starts 0.5 s after kStartNs plus b × 0.25 s. Block 1 therefore starts at
        // kStartNs + 750,000,000.
        EXPECT_EQ(block->time, kStartNs + 500'000'000 + b * 250'000'000);
        EXPECT_DOUBLE_EQ(block->duration, 0.25);
        ASSERT_EQ(block->series.size(), kChannels.size());
        for (int c = 0; c < static_cast<int>(kChannels.size()); ++c) {
            const ChannelSpec& spec = kChannels[c];
            SCOPED_TRACE(spec.name);
            const BlockChannel& channel = block->channels.at(spec.name);
            EXPECT_EQ(channel, (BlockChannel{spec.name, spec.rate, spec.type}));
            const Series& series = block->series.at(spec.name);
            ASSERT_EQ(series.type(), spec.type);
            // A 0.25 s block holds rate / 4 samples, e.g. 8 samples for the 32 Hz channels.
            ASSERT_EQ(series.size(), static_cast<std::size_t>(spec.rate / 4));
            for (std::size_t i = 0; i < series.size(); ++i) {
                // k counts samples from the stream's start, so block 1 of a 16 Hz channel begins
                // at k = 4.
                const std::int64_t k = b * spec.rate / 4 + static_cast<std::int64_t>(i);
                ASSERT_EQ(series.is_missing(i), pattern_null(c, k)) << "sample " << k;
                if (!series.is_missing(i)) {
                    EXPECT_EQ(element(series, i), pattern_value(spec.type, c, k));
                }
            }
        }
    }
}

TEST(DataBatchTest, BlocksOfASixteenthAndOneAndAHalfSecondsGetTheirDuration) {
    // Blocks of 1/16 s and of 1.5 s. The 2048 Hz channel holds 128 and 3072 samples respectively.
    for (const auto& [duration, expected] : {std::pair{"0.0625", 0.0625}, std::pair{"1.5", 1.5}}) {
        auto batches = fake_service_batches(std::string(R"({"kind":"data","blocks":1,"duration":)") + duration +
                                            R"(,"channels":["X1:A-FLOAT64_16","X1:B-INT32_2048"]})");
        ASSERT_EQ(batches.size(), 1u);
        auto block = decode(std::move(batches[0]));
        ASSERT_TRUE(block);
        EXPECT_DOUBLE_EQ(block->duration, expected);
        EXPECT_EQ(block->series.at("X1:B-INT32_2048").size(), static_cast<std::size_t>(2048 * expected));
    }
}

TEST(DataBatchTest, ABatchWithoutRowsHasNoTime) {
    auto batches = fake_service_batches(
        R"({"kind":"data","blocks":1,"channels":["X1:A-FLOAT64_16"],"faults":[{"at":0,"kind":"empty_batch"}]})");
    // The empty_batch fault adds a batch without rows before the single block, which makes two
    // batches.
    ASSERT_EQ(batches.size(), 2u);
    auto empty = decode(std::move(batches[0]));
    ASSERT_FALSE(empty);
    // A batch without rows has no time to read, so it fails as ErrorParsingStream.
    EXPECT_EQ(empty.error(), ClientError(ClientErrorKind::ErrorParsingStream));
    // The normal batch that follows still decodes.
    EXPECT_TRUE(decode(std::move(batches[1])));
}

TEST(DataBatchTest, AnErrorItemComesBackWithItsKey) {
    const ClientError error(ClientErrorKind::ErrorMorvaneFlight, "UNAVAILABLE: gone");
    // An error item passes through decode_data_batch unchanged and keeps its key.
    auto [key, item] = decode_data_batch({"reuse", BatchItem(std::unexpected(error))});
    EXPECT_EQ(key, "reuse");
    ASSERT_FALSE(item);
    EXPECT_EQ(item.error(), error);
}

// A batch of the given columns (the fake service's "columns" ticket).
RecordBatch columns_batch(const std::string& columns) {
    auto batches = fake_service_batches(R"({"kind":"columns","columns":)" + columns + "}");
    // Each column list yields exactly one batch.
    EXPECT_EQ(batches.size(), 1u);
    return std::move(batches.at(0));
}

TEST(DataBatchTest, TimeAloneGivesAnEmptyBlock) {
    // With only the time column there are no channels, so the duration stays 0.
    auto block = decode(columns_batch(R"([{"name":"time","type":"int64","values":["7"]}])"));
    ASSERT_TRUE(block);
    EXPECT_EQ(block->time, 7);
    EXPECT_TRUE(block->series.empty());
    EXPECT_TRUE(block->channels.empty());
    EXPECT_EQ(block->duration, 0.0);
}

TEST(DataBatchTest, TimeMissingOrOfAnotherTypeIsAParsingError) {
    // time must be named "time" and typed int64. A different name, an int32 column or a uint64
    // column all fail.
    for (const char* columns : {R"([{"name":"t","type":"int64","values":["7"]}])",
                                R"([{"name":"time","type":"int32","values":[7]}])",
                                R"([{"name":"time","type":"uint64","values":["7"]}])"}) {
        auto block = decode(columns_batch(columns));
        ASSERT_FALSE(block) << columns;
        EXPECT_EQ(block.error(), ClientError(ClientErrorKind::ErrorParsingStream));
    }
}

TEST(DataBatchTest, ANullTimeIsReadAsItsValue) {
    // The validity bit of "time" is not consulted; the Arrow library stores 0 under a null.
    auto block = decode(columns_batch(R"([{"name":"time","type":"int64","values":[null]}])"));
    ASSERT_TRUE(block);
    EXPECT_EQ(block->time, 0);
}

struct RateCase {
    std::string rate_text;
    std::optional<std::int32_t> rate;  // nothing: the channel is left out
    double duration;
};

TEST(DataBatchTest, RateTextsDecideTheRateAndWhetherTheChannelIsKept) {
    // The rate text decides the rate. A leading + and a ".0" fraction are accepted, NaN gives 0,
    // an oversized value is clamped to INT32 max, and 0.5 becomes 1. A text without a number drops
    // the channel. The duration is 16 samples divided by the rate, and 0 when the rate is 0 or the
    // channel is dropped.
    const std::vector<RateCase> cases{
        {"16", 16, 1.0},           {"+16", 16, 1.0},          {"16.0", 16, 1.0},
        {"2048.0", 2048, 16.0 / 2048}, {"NaN", 0, 0.0},       {"99999999999", 2147483647, 16.0 / 2147483647},
        {"0.5", 1, 16.0},          {"+", std::nullopt, 0.0},  {"-", std::nullopt, 0.0},
        {"fast", std::nullopt, 0.0},
    };
    for (const RateCase& c : cases) {
        SCOPED_TRACE(c.rate_text);
        auto block = decode(columns_batch(
            R"([{"name":"time","type":"int64","values":["1"]},{"name":"X1:A","list":"float64","metadata":{"rate":")" +
            c.rate_text + R"("},"values":[[0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,null]]}])"));
        ASSERT_TRUE(block);
        // The channel is present exactly when the case gives a rate.
        ASSERT_EQ(block->channels.contains("X1:A"), c.rate.has_value());
        EXPECT_EQ(block->duration, c.duration);
        if (!c.rate) continue;
        EXPECT_EQ(block->channels.at("X1:A").sample_rate, *c.rate);
        const Series& series = block->series.at("X1:A");
        ASSERT_EQ(series.size(), 16u);
        // The list's trailing null is reported as missing at index 15.
        EXPECT_TRUE(series.is_missing(15));
        EXPECT_FALSE(series.is_missing(14));
        EXPECT_EQ(element(series, 14), 14.0);
    }
}

TEST(DataBatchTest, ChannelsThatAreNoListsOrHaveNoRateOrAnotherElementTypeAreLeftOut) {
    std::vector<std::string> logged;
    // Every message logged while the batch is decoded must be an error under the morvane::protocol
    // target.
    set_log_sink([&](LogLevel level, std::string_view target, std::string_view message) {
        EXPECT_EQ(level, LogLevel::Error);
        EXPECT_EQ(target, "morvane::protocol");
        logged.emplace_back(message);
    });
    // PLAIN is no list, HALF and TEXT have element types that are not taken, and NORATE lacks rate
    // metadata, so only KEPT survives. time sits among the channel columns rather than first.
    auto block = decode(columns_batch(R"([
        {"name":"X1:PLAIN","type":"int32","metadata":{"rate":"16"},"values":[1,2]},
        {"name":"X1:HALF","list":"float16","metadata":{"rate":"16"},"values":[[1,2],[3]]},
        {"name":"X1:NORATE","list":"int32","values":[[1,2],[3]]},
        {"name":"X1:TEXT","list":"utf8","metadata":{"rate":"16"},"values":[["a"],["b"]]},
        {"name":"time","type":"int64","values":["10","20"]},
        {"name":"X1:KEPT","list":"uint16","metadata":{"rate":"4"},"values":[[1,2],[3,4,5]]}])"));
    set_log_sink({});
    ASSERT_TRUE(block);
    // Only the first row is read, so time is 10 and not 20.
    EXPECT_EQ(block->time, 10);
    ASSERT_EQ(block->series.size(), 1u);
    EXPECT_EQ(block->series.at("X1:KEPT").size(), 2u);  // the second row is ignored
    // Two samples at 4 Hz make 0.5 s.
    EXPECT_EQ(block->duration, 0.5);
    // A single error message is logged for the whole batch, even though two columns have element
    // types that are not taken.
    EXPECT_EQ(logged, std::vector<std::string>{"Unrecognized data type in stream"});
}

TEST(ChannelBatchTest, DecodesRowsAndLeavesOutIncompleteOnes) {
    // Three channels built from their names, plus extra rows with a capitalised type name, an
    // unknown type, a null rate, a null channel, a null type and a second row for the first
    // channel.
    auto batches = fake_service_batches(R"({"kind":"describe","channels":["X1:A-FLOAT64_16","X1:B-INT8_32",
        "X1:C-UINT64_2048"],"extra_rows":[
        {"channel":"X1:CAPITAL","data_type":"Int8","sample_rate":16},
        {"channel":"X1:UNKNOWN","data_type":"complex64","sample_rate":16},
        {"channel":"X1:NORATE","data_type":"int8","sample_rate":null},
        {"channel":null,"data_type":"int8","sample_rate":16},
        {"channel":"X1:NOTYPE","data_type":null,"sample_rate":16},
        {"channel":"X1:A-FLOAT64_16","data_type":"uint8","sample_rate":64,"partition_index":7}]})");
    ASSERT_EQ(batches.size(), 1u);
    auto infos = decode_channel_batch(batches[0]);
    ASSERT_TRUE(infos) << infos.error().display();
    // Four of the nine rows remain. Rows missing a channel, type or rate, or whose type name does
    // not match exactly, are dropped. Null publisher, partition, stride or latency fields become
    // nullopt.
    ASSERT_EQ(infos->size(), 4u);
    // Fields follow the column order of kDescriptionColumns: channel, type, rate, publisher,
    // partition id and index, stride and maximum latency.
    EXPECT_EQ((*infos)[0], (ChannelInfo{"X1:A-FLOAT64_16", StreamDataType::Float64, 16, "fake", "p0", 0, 1, 1000}));
    EXPECT_EQ((*infos)[1], (ChannelInfo{"X1:B-INT8_32", StreamDataType::Int8, 32, "fake", "p1", 1, 1, std::nullopt}));
    EXPECT_EQ((*infos)[2],
              (ChannelInfo{"X1:C-UINT64_2048", StreamDataType::UInt64, 2048, std::nullopt, "p2", 2, 1, 1000}));
    // A second row for the same channel is kept as it is.
    EXPECT_EQ((*infos)[3], (ChannelInfo{"X1:A-FLOAT64_16", StreamDataType::UInt8, 64, std::nullopt, std::nullopt, 7,
                                        std::nullopt, std::nullopt}));
}

// The description batch's columns and their Arrow types. decode_channel_batch checks them in this
// order, and the first column that fails decides the error.
const char* kDescriptionColumns[][2] = {
    {"channel", "utf8"},       {"data_type", "utf8"},       {"sample_rate", "int32"}, {"publisher", "utf8"},
    {"partition_id", "utf8"},  {"partition_index", "uint32"}, {"stride", "uint64"},   {"max_latency", "uint64"},
};

// A description batch of one row with the given column left out or retyped.
RecordBatch description_with(const std::string& missing, const std::string& retyped = {}, const char* type = {}) {
    std::string columns;
    for (const auto& [name, column_type] : kDescriptionColumns) {
        if (name == missing) continue;
        const std::string chosen = name == retyped ? type : column_type;
        const bool text = chosen == "utf8";
        // 64-bit columns get their value as a JSON string, other numeric columns as a number, and
        // text columns as "x".
        const bool big = chosen.ends_with("64");
        columns += std::string(columns.empty() ? "" : ",") + R"({"name":")" + name + R"(","type":")" + chosen +
                   R"(","values":[)" + (text ? "\"x\"" : big ? "\"1\"" : "1") + "]}";
    }
    return columns_batch("[" + columns + "]");
}

TEST(ChannelBatchTest, AMissingColumnOrAColumnOfAnotherTypeFailsInColumnOrder) {
    const ClientError missing(ClientErrorKind::InvalidSchemaReturned);
    const ClientError wrong(ClientErrorKind::ErrorMorvaneInternalEncoding, "Wrong datatype found in a column");
    // A missing column gives InvalidSchemaReturned.
    EXPECT_EQ(decode_channel_batch(description_with("stride")).error(), missing);
    // A column of the wrong type gives ErrorMorvaneInternalEncoding carrying a fixed text.
    EXPECT_EQ(decode_channel_batch(description_with("", "sample_rate", "int64")).error(), wrong);
    EXPECT_EQ(decode_channel_batch(description_with("", "partition_index", "int32")).error(), wrong);
    // "stride" is missing and "sample_rate" mistyped: the earlier column decides.
    EXPECT_EQ(decode_channel_batch(description_with("stride", "sample_rate", "int64")).error(), wrong);
    // channel comes before max_latency, so the missing channel column decides the error.
    EXPECT_EQ(decode_channel_batch(description_with("channel", "max_latency", "int64")).error(), missing);
    auto good = decode_channel_batch(description_with(""));
    ASSERT_TRUE(good);
    EXPECT_TRUE(good->empty());  // "x" is no type name
}

}  // namespace
}  // namespace morvane_client
