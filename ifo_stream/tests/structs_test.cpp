/*
 * Pins down the fixed tables behind the stream types. For each DataType it checks the enum
 * position, width, name and numeric code, and that the code maps back to the type. It also checks
 * that a zeroed sample buffer reports its type, count and byte length. Further cases cover the
 * neutral SignalConversion, one built from a channel, and the display and debug texts of every
 * IfoStreamError kind.
 */
#include "ifo_stream/error.hpp"
#include "ifo_stream/structs.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace ifo_stream {
namespace {

TEST(DataType, TableOfWidthsNamesAndCodes) {
    struct Row {
        DataType type;
        std::size_t width;
        std::string_view name;
        std::uint32_t code;
    };
    // The codes do not follow enum order: Int8 at index 0 has code 8 and UInt32 has code 7. A code
    // therefore maps to a type only through a table, and codes 1 to 11 are the ones in use.
    const Row rows[] = {
        {DataType::Int8, 1, "Int8", 8},          {DataType::Int16, 2, "Int16", 1},
        {DataType::Int32, 4, "Int32", 2},        {DataType::Int64, 8, "Int64", 3},
        {DataType::Float32, 4, "Float32", 4},    {DataType::Float64, 8, "Float64", 5},
        {DataType::Complex32, 8, "Complex32", 6}, {DataType::UInt8, 1, "UInt8", 9},
        {DataType::UInt16, 2, "UInt16", 10},     {DataType::UInt32, 4, "UInt32", 7},
        {DataType::UInt64, 8, "UInt64", 11},
    };
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        const Row& row = rows[i];
        // Row i must be the type whose underlying value is i, and kAllDataTypes must list the
        // types in that same order.
        EXPECT_EQ(static_cast<std::size_t>(row.type), i);
        EXPECT_EQ(kAllDataTypes[i], row.type);
        EXPECT_EQ(data_type_width(row.type), row.width);
        EXPECT_EQ(data_type_name(row.type), row.name);
        EXPECT_EQ(data_type_code(row.type), row.code);
        EXPECT_EQ(data_type_from_code(row.code), row.type);
        // The sample buffer of each type has the type's width.
        auto samples = make_zeroed_samples(row.type, 3);
        EXPECT_EQ(sample_type(samples), row.type);
        EXPECT_EQ(sample_count(samples), 3u);
        EXPECT_EQ(sample_bytes(samples).size(), 3 * row.width);
    }
    // The codes just outside the range used, 0 and 12, give no type.
    EXPECT_EQ(data_type_from_code(0), std::nullopt);
    EXPECT_EQ(data_type_from_code(12), std::nullopt);
}

TEST(SignalConversion, DefaultAndFromChannel) {
    // The default is the identity conversion: raw counts, gain and slope 1, offset 0.
    SignalConversion neutral;
    EXPECT_EQ(neutral.units, "counts");
    EXPECT_EQ(neutral.gain, 1.0f);
    EXPECT_EQ(neutral.slope, 1.0f);
    EXPECT_EQ(neutral.offset, 0.0f);

    IFOChannel channel;
    channel.units = "V";
    channel.signal_gain = 2.0f;
    channel.signal_slope = 3.0f;
    channel.signal_offset = 4.0f;
    // Units, gain, slope and offset are taken from the channel in the struct's field order.
    EXPECT_EQ(SignalConversion::from_channel(channel), (SignalConversion{"V", 2.0f, 3.0f, 4.0f}));
}

TEST(IfoStreamError, DisplayAndDebugForms) {
    struct Row {
        IfoStreamError error;
        std::string display;
        std::string debug;
    };
    // The display form appends ": " and the text for InvalidMemoryBuffer and " - " for General.
    // The debug form quotes the text and escapes quotes and backslashes, while the UnknownChannels
    // row shows that a newline stays unescaped.
    const std::vector<Row> rows = {
        {{IfoStreamErrorKind::InvalidMemoryBuffer, ""}, "Invalid memory buffer", "InvalidMemoryBuffer"},
        {{IfoStreamErrorKind::InvalidMemoryBuffer, "too \"big\""}, "Invalid memory buffer: too \"big\"",
         "InvalidMemoryBuffer(\"too \\\"big\\\"\")"},
        {{IfoStreamErrorKind::Timeout, ""}, "Timed out", "Timeout"},
        {{IfoStreamErrorKind::UnsupportedChannelType, ""}, "Unsupported channel type",
         "UnsupportedChannelType"},
        {{IfoStreamErrorKind::MalformedChannel, ""}, "Malformed channel", "MalformedChannel"},
        {{IfoStreamErrorKind::NoChannelsInDcu, ""}, "No channels in dcu", "NoChannelsInDcu"},
        {{IfoStreamErrorKind::DuplicateDCU, ""}, "Duplicate DCU/Model found", "DuplicateDCU"},
        {{IfoStreamErrorKind::InvalidURI, ""}, "Invalid URI", "InvalidURI"},
        {{IfoStreamErrorKind::UnknownChannels, "A\nB"}, "The following channels are not known A\nB",
         "UnknownChannels(\"A\nB\")"},
        {IfoStreamError::general("Unable to open file"), "General error - Unable to open file",
         "General(\"Unable to open file\")"},
        {IfoStreamError::general("say \"hi\" \\"), "General error - say \"hi\" \\",
         "General(\"say \\\"hi\\\" \\\\\")"},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(row.error.display(), row.display);
        EXPECT_EQ(row.error.debug(), row.debug);
    }
}

}  // namespace
}  // namespace ifo_stream
