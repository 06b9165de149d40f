// The channel status listings byte for byte: records, cuts, type codes and
// float texts, named lookups.
#include <bit>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "vorlex/nds/status_listing.hpp"

namespace vorlex::nds {
namespace {

using ifo_stream::DataType;
using simple_frames::RawChannel;

// Builds a RawChannel with only the fields the listings read; all other fields keep their
// defaults.
RawChannel channel(std::string name, DataType type, std::int32_t rate, float gain, float slope, float offset,
                   std::string units) {
    RawChannel c;
    c.name = std::move(name);
    c.data_type = type;
    c.data_rate = rate;
    c.gain = gain;
    c.slope = slope;
    c.offset = offset;
    c.units = std::move(units);
    return c;
}

// The unsigned 8, 16 and 64 bit types share code 0 with Int8, while UInt32 has its own code 7. The
// size check fails the test when kAllDataTypes gains or loses a type without this table following.
TEST(NdsStatusListing, TypeCodeOfEveryType) {
    const std::vector<std::pair<DataType, std::uint16_t>> codes{
        {DataType::Int8, 0},    {DataType::Int16, 1},     {DataType::Int32, 2},  {DataType::Int64, 3},
        {DataType::Float32, 4}, {DataType::Float64, 5},   {DataType::Complex32, 6}, {DataType::UInt8, 0},
        {DataType::UInt16, 0},  {DataType::UInt32, 7},    {DataType::UInt64, 0},
    };
    ASSERT_EQ(codes.size(), ifo_stream::kAllDataTypes.size());
    for (auto [type, code] : codes) EXPECT_EQ(nds_type_code(type), code) << ifo_stream::data_type_name(type);
}

// float_text writes the shortest digits that read back as the same float, spelled out without an
// exponent: 0.1f gives "0.1" rather than its exact binary value, and 1e10f gives eleven digits.
// Negative zero keeps its sign.
TEST(NdsStatusListing, FloatTexts) {
    const std::vector<std::pair<float, std::string>> cases{
        {1.0f, "1"},
        {0.5f, "0.5"},
        {0.0f, "0"},
        {-0.0f, "-0"},
        {-2.25f, "-2.25"},
        {0.1f, "0.1"},
        {1.0f / 3.0f, "0.33333334"},
        {1e10f, "10000000000"},
        {1.5e-7f, "0.00000015"},
        {16777216.0f, "16777216"},
        {std::numeric_limits<float>::max(), "340282350000000000000000000000000000000"},
        {std::numeric_limits<float>::infinity(), "inf"},
        {-std::numeric_limits<float>::infinity(), "-inf"},
        {std::numeric_limits<float>::quiet_NaN(), "NaN"},
    };
    for (const auto& [value, text] : cases) EXPECT_EQ(float_text(value), text);
    // The smallest denormal float, about 1.4e-45, becomes 44 zeros after the point and then the
    // single digit 1.
    EXPECT_EQ(float_text(std::numeric_limits<float>::denorm_min()), "0." + std::string(44, '0') + "1");
}

// Each value is written as lowercase hex at a fixed width, zero-padded: eight digits for a u32 and
// four for a u16, so zero still takes eight.
TEST(NdsStatusListing, HexDigits) {
    std::string out;
    append_hex_u32(out, 0xABCDEF01);
    append_hex_u16(out, 0x0A0B);
    append_hex_u32(out, 0);
    EXPECT_EQ(out, "abcdef010a0b00000000");
}

// A format 2 record is fixed width: a 60-byte NUL-padded name, the rate 2048 as 00000800, an
// 8-digit field and a 4-digit field both zero here, the type code 0004 for Float32, then gain 1,
// slope 0.5 and offset -2 as their IEEE-754 bit patterns in hex, then 40 bytes of units.
TEST(NdsStatusListing, Format2RecordByteForByte) {
    std::string out;
    append_format2_record(out, channel("X1:A", DataType::Float32, 2048, 1.0f, 0.5f, -2.0f, "V"));
    std::string expected = "X1:A" + std::string(56, '\0');
    expected += "00000800";
    expected += "00000000";
    expected += "0000";
    expected += "0004";
    expected += "3f800000";
    expected += "3f000000";
    expected += "c0000000";
    expected += "V" + std::string(39, '\0');
    ASSERT_EQ(out.size(), kFormat2RecordSize);
    EXPECT_EQ(out, expected);
}

// The 60-byte name field keeps at most 59 characters and the 40-byte units field at most 39, so
// each ends with at least one NUL. For length 60 the name keeps 59 'n' and one NUL, and the units,
// 40 long, keep 39 'u' and one NUL.
TEST(NdsStatusListing, Format2CutsNamesAt59AndUnitsAt39Bytes) {
    for (std::size_t length : {58, 59, 60, 61, 100}) {
        std::string out;
        append_format2_record(out, channel(std::string(length, 'n'), DataType::Int16, 16, 1, 1, 0,
                                           std::string(length - 20, 'u')));
        ASSERT_EQ(out.size(), kFormat2RecordSize) << length;
        const std::size_t name_kept = std::min<std::size_t>(length, 59);
        EXPECT_EQ(out.substr(0, 60), std::string(name_kept, 'n') + std::string(60 - name_kept, '\0')) << length;
        const std::size_t units_kept = std::min<std::size_t>(length - 20, 39);
        // The units field starts at byte 108: 60 for the name, then 8, 8, 4 and 4 hex digits, then
        // 24 for the three floats.
        EXPECT_EQ(out.substr(108), std::string(units_kept, 'u') + std::string(40 - units_kept, '\0')) << length;
    }
}

// Format 3 writes one line per field with no width limit: name, rate, type code (0 for UInt64),
// two zero fields, units, gain, slope, offset.
TEST(NdsStatusListing, Format3RecordKeepsLongTextsWhole) {
    std::string out;
    const std::string name(70, 'n');
    append_format3_record(out, channel(name, DataType::UInt64, 16384, 0.25f, 1.0f, 0.0f, std::string(45, 'u')));
    EXPECT_EQ(out, name + "\n16384\n0\n0\n0\n" + std::string(45, 'u') + "\n0.25\n1\n0\n");
}

// The third entry repeats the name X1:A with another type, so lookups can show which of two equal
// names wins.
const std::vector<RawChannel> kChannels{
    channel("X1:A", DataType::Int16, 16, 1, 1, 0, "counts"),
    channel("X1:B", DataType::Float64, 64, 2, 1, 0.5f, "m"),
    channel("X1:A", DataType::Int32, 32, 1, 1, 0, "dup"),
};

// Both formats put a count first, eight hex digits in format 2 and a decimal line in format 3, and
// keep the list's order, duplicate included.
TEST(NdsStatusListing, WholeListsInBothFormats) {
    auto two = status_listing(2, std::nullopt, kChannels);
    ASSERT_TRUE(two);
    EXPECT_TRUE(two->with_code);
    EXPECT_EQ(two->payload.size(), 8 + 3 * kFormat2RecordSize);
    EXPECT_EQ(two->payload.substr(0, 8), "00000003");
    auto three = status_listing(3, std::nullopt, kChannels);
    ASSERT_TRUE(three);
    EXPECT_TRUE(three->with_code);
    EXPECT_EQ(three->payload,
              "3\nX1:A\n16\n1\n0\n0\ncounts\n1\n1\n0\nX1:B\n64\n5\n0\n0\nm\n2\n1\n0.5\nX1:A\n32\n2\n0\n0\ndup\n1\n1\n0\n");
}

// An empty channel list still yields a listing that holds a count of zero.
TEST(NdsStatusListing, EmptyListBeforeTheFirstBlock) {
    EXPECT_EQ(status_listing(2, std::nullopt, {})->payload, "00000000");
    EXPECT_EQ(status_listing(3, std::nullopt, {})->payload, "0\n");
}

// Lookup compares names exactly, so a name differing only in case, or an empty name, finds nothing
// and the result is empty.
TEST(NdsStatusListing, NamedLookupsFindTheFirstExactMatch) {
    auto two = status_listing(2, "X1:A", kChannels);
    ASSERT_TRUE(two);
    EXPECT_TRUE(two->with_code);
    EXPECT_EQ(two->payload.substr(0, 8), "00000001");
    // Byte 88 is the type code of the one record: 8 count digits, 60 name bytes, then 8, 8 and 4
    // digits.
    EXPECT_EQ(two->payload.substr(8 + 80, 4), "0001");  // the first X1:A, an Int16
    auto three = status_listing(3, "X1:B", kChannels);
    ASSERT_TRUE(three);
    EXPECT_FALSE(three->with_code);  // one record only, no code and no count
    EXPECT_EQ(three->payload, "X1:B\n64\n5\n0\n0\nm\n2\n1\n0.5\n");
    EXPECT_FALSE(status_listing(2, "x1:a", kChannels));
    EXPECT_FALSE(status_listing(3, "", kChannels));
    EXPECT_FALSE(status_listing(3, "X1:C", kChannels));
}

}  // namespace
}  // namespace vorlex::nds
