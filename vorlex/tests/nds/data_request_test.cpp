// Live-data requests: refusals, block lengths, reindexing, and the bytes of
// reconfigure and data blocks for every sample type.
#include <bit>
#include <complex>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "test_blocks.hpp"
#include "vorlex/nds/data_request.hpp"

namespace vorlex::nds {
namespace {

using ifo_stream::DataType;
using testing::make_block;
using testing::make_list;
using testing::TestChannel;

// Wraps each name as a plain request with no trend suffix, keeping the given order and any
// duplicates.
std::vector<ChannelRequest> names(std::vector<std::string> list) {
    std::vector<ChannelRequest> requests;
    for (auto& name : list) requests.push_back({std::move(name), TrendSuffix::None});
    return requests;
}

// Builds a byte string from small integers, one char per value, so expected wire bytes can be
// written as numbers.
std::string bytes(std::initializer_list<unsigned> values) {
    std::string out;
    for (unsigned v : values) out += static_cast<char>(v);
    return out;
}

// The list holds "A" twice, at positions 0 and 2 with different types, and has list version
// 0x1234; tests use it to see which duplicate a name resolves to.
const auto kList = make_list({{"A", DataType::Int16, 16}, {"B", DataType::Float64, 64}, {"A", DataType::Int32, 32}},
                             0x1234);

TEST(NdsDataRequest, AcceptsKnownNamesInRequestOrderDuplicatesIncluded) {
    auto request = make_data_request(names({"B", "A", "B"}), ChannelIndex(kList));
    ASSERT_TRUE(request);
    EXPECT_EQ(request->version, 0x1234U);
    // The rate is summed per request entry, duplicates included: B is 64 Hz Float64 (512 bytes)
    // twice plus A at 16 Hz Int16 (32 bytes), 1056 in all.
    EXPECT_EQ(request->bytes_per_second, 64 * 8 + 16 * 2 + 64 * 8U);
    ASSERT_EQ(request->entries.size(), 3U);
    // The name resolves to the first list entry with that name, position 0 (Int16), never to the
    // Int32 "A" at position 2.
    EXPECT_EQ(request->entries[1].position, 0U);  // the first "A"
    EXPECT_EQ(request->entries[1].channel.data_type, DataType::Int16);
    EXPECT_EQ(lookup_lines(*request),
              (std::vector<std::string>{"lookup 0 B -> index Some(1)", "lookup 1 A -> index Some(0)",
                                        "lookup 2 B -> index Some(1)"}));
}

TEST(NdsDataRequest, Refusals) {
    const ChannelIndex index(kList);
    EXPECT_EQ(make_data_request({}, index).error(), RequestRefusal::Empty);
    EXPECT_EQ(make_data_request({{"A", TrendSuffix::Mean}}, index).error(), RequestRefusal::TrendChannel);
    EXPECT_EQ(make_data_request(names({"A", "C"}), index).error(), RequestRefusal::UnknownChannel);
    // Names are matched case-sensitively, so "a" does not find "A".
    EXPECT_EQ(make_data_request(names({"a"}), index).error(), RequestRefusal::UnknownChannel);
    // An empty channel list refuses every name as unknown rather than as an empty request.
    EXPECT_EQ(make_data_request(names({"A"}), ChannelIndex(make_list({}, 0))).error(), RequestRefusal::UnknownChannel);
}

TEST(NdsDataRequest, ABlockLongerThanItsLengthWordCanSayIsRefused) {
    // 2^31 - 1 samples a second of 8 bytes: 16 GiB a block. Two of E and
    // one of F fill the 32-bit length word (16 header bytes included) exactly.
    auto huge = make_list({{"H", DataType::Float64, std::numeric_limits<std::int32_t>::max()},
                           {"E", DataType::Int8, 0x7FFFFFF7},
                           {"F", DataType::Int8, 1}},
                          1);
    // One second of H is (2^31 - 1) * 8 bytes, far past what a 32-bit length word can hold.
    EXPECT_EQ(make_data_request(names({"H"}), ChannelIndex(huge)).error(), RequestRefusal::BlockTooLarge);
    auto fits = make_data_request(names({"E", "E", "F"}), ChannelIndex(huge));
    ASSERT_TRUE(fits);
    std::string header;
    // The length word counts 16 header bytes plus the payload: 2 * 0x7FFFFFF7 + 1 + 16 =
    // 0xFFFFFFFF, the largest value the word holds.
    append_data_block_header(header, *fits, 0);
    EXPECT_EQ(header.substr(0, 4), std::string(4, '\xff'));
    // One more F byte would make the length 2^32, which no longer fits.
    EXPECT_EQ(make_data_request(names({"E", "E", "F", "F"}), ChannelIndex(huge)).error(), RequestRefusal::BlockTooLarge);
}

TEST(NdsDataRequest, ReconfigureBlockBytes) {
    auto request = make_data_request(names({"A", "B"}), ChannelIndex(kList));
    ASSERT_TRUE(request);
    // Clearing the position marks B absent: its entry keeps its offset and slope but its last
    // status word reads 0x0bad instead of 0.
    request->entries[1].position.reset();
    std::string out;
    // Layout traced from the bytes: length 40, three 0xFFFFFFFF words, sequence 0, then 12 bytes
    // per entry (offset, slope, status); 40 = 16 + 2 * 12.
    append_reconfigure_block(out, *request);
    // offset 0.5 and 1.0 (0.5 per list position), slope 2.0
    EXPECT_EQ(out, bytes({0, 0, 0, 40, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 0, 0, 0, 0,
                          0x3f, 0, 0, 0, 0x40, 0, 0, 0, 0, 0, 0, 0,
                          0x3f, 0x80, 0, 0, 0x40, 0, 0, 0, 0, 0, 0x0b, 0xad}));
}

TEST(NdsDataRequest, DataBlockHeaderKeepsTheLowGpsWord) {
    auto request = make_data_request(names({"A"}), ChannelIndex(kList));
    ASSERT_TRUE(request);
    request->sequence = 7;
    std::string out;
    // The GPS time 0x100000005 is cut to its low 32 bits, 5; the length 48 is 16 header bytes plus
    // 16 Int16 samples (32 bytes), and the seconds word is 1.
    append_data_block_header(out, *request, 0x100000005ULL);
    EXPECT_EQ(out, bytes({0, 0, 0, 48, 0, 0, 0, 1, 0, 0, 0, 5, 0, 0, 0, 0, 0, 0, 0, 7}));
}

// One sample of each type, and its big-endian bytes.
TEST(NdsDataRequest, EverySampleTypeIsWrittenBigEndian) {
    struct Case {
        ifo_stream::SampleBuffer samples;
        std::string expected;
    };
    const std::vector<Case> cases{
        {std::vector<std::int8_t>{-2}, bytes({0xfe})},
        {std::vector<std::int16_t>{0x0102}, bytes({1, 2})},
        {std::vector<std::int32_t>{-2}, bytes({0xff, 0xff, 0xff, 0xfe})},
        {std::vector<std::int64_t>{0x0102030405060708}, bytes({1, 2, 3, 4, 5, 6, 7, 8})},
        {std::vector<float>{1.0f}, bytes({0x3f, 0x80, 0, 0})},
        {std::vector<double>{-2.0}, bytes({0xc0, 0, 0, 0, 0, 0, 0, 0})},
        {std::vector<std::complex<float>>{{1.0f, -2.0f}}, bytes({0x3f, 0x80, 0, 0, 0xc0, 0, 0, 0})},
        {std::vector<std::uint8_t>{0xab}, bytes({0xab})},
        {std::vector<std::uint16_t>{0xfffe}, bytes({0xff, 0xfe})},
        {std::vector<std::uint32_t>{0x01020304}, bytes({1, 2, 3, 4})},
        {std::vector<std::uint64_t>{0xf102030405060708}, bytes({0xf1, 2, 3, 4, 5, 6, 7, 8})},
    };
    // One case per data type; only the count is checked, so a new type needs a new case here.
    ASSERT_EQ(cases.size(), ifo_stream::kAllDataTypes.size());
    for (const auto& c : cases) {
        // The type is taken from the sample vector held in the buffer, so the entry and the
        // samples always agree in these cases.
        const DataType type = ifo_stream::sample_type(c.samples);
        RequestedChannel entry;
        entry.channel.data_type = type;
        // A rate of 1 means exactly one sample a second, so the output is the width of one sample.
        entry.channel.data_rate = 1;
        entry.position = 0;
        ifo_stream::ChannelSamples samples;
        samples.samples = c.samples;
        std::string out;
        append_entry_samples(out, entry, &samples);
        EXPECT_EQ(out, c.expected) << ifo_stream::data_type_name(type);
        entry.position.reset();
        out.clear();
        // An absent entry with no samples still takes its full width, written as zero bytes.
        append_entry_samples(out, entry, nullptr);
        EXPECT_EQ(out, std::string(c.expected.size(), '\0')) << ifo_stream::data_type_name(type);
    }
}

TEST(NdsDataRequest, SamplesOfAnotherTypeOrRateAreNotSent) {
    auto request = make_data_request(names({"A"}), ChannelIndex(kList));
    ASSERT_TRUE(request);
    const auto& entry = request->entries[0];
    ifo_stream::ChannelSamples wrong_type;
    wrong_type.samples = std::vector<std::int32_t>(16, 7);
    ifo_stream::ChannelSamples wrong_rate;
    wrong_rate.samples = std::vector<std::int16_t>(8, 7);
    // A series fits only with the requested type and exactly rate samples: 16 Int32 values fail on
    // type, 8 Int16 values on count.
    EXPECT_FALSE(samples_fit(entry, wrong_type));
    EXPECT_FALSE(samples_fit(entry, wrong_rate));
    std::string out;
    append_entry_samples(out, entry, &wrong_rate);
    // A series that does not fit is replaced by zeros, 16 samples * 2 bytes, never sent in part.
    EXPECT_EQ(out, std::string(32, '\0'));
}

TEST(NdsDataRequest, ReindexFollowsNameTypeAndRate) {
    auto request = make_data_request(names({"A", "B"}), ChannelIndex(kList));
    ASSERT_TRUE(request);
    // B gone, A moved.
    reindex(*request, ChannelIndex(make_list({{"X", DataType::Int8, 16}, {"A", DataType::Int16, 16}}, 2)));
    EXPECT_EQ(request->version, 2U);
    EXPECT_EQ(request->entries[0].position, 1U);
    EXPECT_EQ(request->entries[1].position, std::nullopt);
    EXPECT_EQ(lookup_lines(*request)[1], "lookup 1 B -> index None");
    // B back with another rate, A with another type: both absent.
    reindex(*request, ChannelIndex(make_list({{"A", DataType::Int32, 16}, {"B", DataType::Float64, 16}}, 3)));
    EXPECT_EQ(request->entries[0].position, std::nullopt);
    EXPECT_EQ(request->entries[1].position, std::nullopt);
    // Both back as requested; the request's own calibration stays.
    reindex(*request, ChannelIndex(make_list({{"B", DataType::Float64, 64}, {"A", DataType::Int16, 16}}, 4)));
    EXPECT_EQ(request->entries[0].position, 1U);
    EXPECT_EQ(request->entries[1].position, 0U);
    // A keeps the 0.5 offset from the list it was requested under, even though the new list puts
    // it at position 1.
    EXPECT_EQ(request->entries[0].channel.offset, 0.5f);
    // An empty list makes every entry absent.
    reindex(*request, ChannelIndex(make_list({}, 0)));
    EXPECT_EQ(request->entries[0].position, std::nullopt);
    EXPECT_EQ(request->entries[1].position, std::nullopt);
}

}  // namespace
}  // namespace vorlex::nds
