/*
 * Tests the channel-list summary against byte layouts written out by hand, plus the MD5 hasher and
 * the running checksum. Bytes builds little-endian words, float bit patterns and raw text in
 * order. md5_of and ifo_stream::cksum turn those bytes into the values a summary must match.
 * list_of wraps channels with a config checksum of 77 unless another is given.
 */
#include "simple_frames/channel_list_summary.hpp"

#include <gtest/gtest.h>

#include <cstring>

#include "gwf/md5.hpp"
#include "simple_frames/cksum.hpp"
#include "simple_frames/md5_hasher.hpp"
#include "test_channels.hpp"

namespace {

using ifo_stream::ChannelList;
using ifo_stream::DataType;
using simple_frames::RunNumberHashVersion;
using simple_frames::summarize_channel_list;
using simple_frames::testing::channel;
using simple_frames::testing::test_point;

std::vector<std::uint8_t> md5_of(std::span<const std::byte> bytes) {
    gwf::Md5 md5;
    md5.update(bytes);
    const auto digest = md5.digest();
    return {digest.begin(), digest.end()};
}

ChannelList list_of(std::vector<ifo_stream::IFOChannel> channels, std::uint32_t config_crc = 77) {
    ChannelList list;
    list.channels = std::move(channels);
    list.config_crc = config_crc;
    return list;
}

struct Bytes {
    std::vector<std::byte> out;
    Bytes& word(std::uint32_t v) {
        // Lowest byte first: word(0x01020304) appends 04 03 02 01.
        for (int i = 0; i < 4; ++i) out.push_back(std::byte((v >> (8 * i)) & 0xFF));
        return *this;
    }
    Bytes& f32(float v) {
        std::uint32_t bits;
        // memcpy copies the float's bit pattern without a type-punning cast, e.g. 1.0f becomes the
        // word 0x3F800000.
        std::memcpy(&bits, &v, 4);
        return word(bits);
    }
    Bytes& text(std::string_view t) {
        // Text is appended with no length and no terminator, so a string_view with embedded NULs
        // adds those bytes too.
        for (char c : t) out.push_back(std::byte(c));
        return *this;
    }
};

TEST(ChannelListSummary, EmptyListHasTheFingerprintsOfNoBytes) {
    // Both digest forms must give the same fingerprints for an empty list.
    for (auto version : {RunNumberHashVersion::V0Broken, RunNumberHashVersion::V1}) {
        const auto summary = summarize_channel_list(list_of({}), version);
        EXPECT_TRUE(summary.channels.empty());
        EXPECT_EQ(summary.channel_list_crc, 4294967295u);
        EXPECT_EQ(summary.md5, md5_of({}));
        EXPECT_EQ(gwf::to_hex(gwf::Md5().digest()), "d41d8cd98f00b204e9800998ecf8427e");
        EXPECT_EQ(summary.config_crc, 77);
    }
}

TEST(ChannelListSummary, DigestWordsAreExactlyTheDocumentedBytes) {
    auto a = channel("X1:SHORT", DataType::Int16, 2048, 12);
    a.ch_num = 3;
    a.acquire = 1;
    a.signal_gain = 2.5f;
    a.signal_slope = 0.125f;
    a.signal_offset = -1.0f;
    a.units = "micrometers";
    auto tp = test_point("X1:TP", 16384);
    tp.ch_num = 9;

    using namespace std::string_view_literals;
    const auto words = [](Bytes& b, std::uint32_t ch_num, std::uint32_t index,
                          std::string_view name, std::uint32_t rate, std::uint32_t acquire,
                          std::uint32_t width, std::uint32_t dcu, std::uint32_t code, float gain,
                          float slope, float offset, std::string_view units) {
        // acquire is written twice and then followed by a zero word, in the order the summary is
        // expected to hash.
        b.word(ch_num).word(index).text(name).word(rate).word(acquire).word(acquire).word(0);
        b.word(width).word(dcu).word(code).f32(gain).f32(slope).f32(offset).text(units);
    };
    // V1 (and the CRC): whole texts; the test point with acquire 0 and "none".
    Bytes v1;
    words(v1, 3, 0, "X1:SHORT", 2048, 1, 2, 12, 1, 2.5f, 0.125f, -1.0f, "micrometers");
    words(v1, 9, 1, "X1:TP", 16384, 0, 4, 5, 4, 1.0f, 1.0f, 0.0f, "none");
    // V0Broken: names and units as 8 bytes, the test point keeping its own units.
    Bytes v0;
    words(v0, 3, 0, "X1:SHORT", 2048, 1, 2, 12, 1, 2.5f, 0.125f, -1.0f, "micromet");
    // Cutting or NUL-padding to 8 bytes means "X1:TP" gains three NULs and "micrometers" loses its
    // last three letters.
    words(v0, 9, 1, "X1:TP\0\0\0"sv, 16384, 0, 4, 5, 4, 1.0f, 1.0f, 0.0f, "V\0\0\0\0\0\0\0"sv);

    const auto s1 = summarize_channel_list(list_of({a, tp}), RunNumberHashVersion::V1);
    const auto s0 = summarize_channel_list(list_of({a, tp}), RunNumberHashVersion::V0Broken);
    EXPECT_EQ(s1.md5, md5_of(v1.out));
    EXPECT_EQ(s0.md5, md5_of(v0.out));
    EXPECT_EQ(s1.channel_list_crc, ifo_stream::cksum(v1.out));
    // Both versions' CRCs are checked against v1's bytes, so the CRC always uses the whole texts,
    // whatever the digest form.
    EXPECT_EQ(s0.channel_list_crc, ifo_stream::cksum(v1.out));
}

TEST(ChannelListSummary, TestPointsCountInFingerprintsAndIndexesButAreNotPublished) {
    const auto only_tp = summarize_channel_list(list_of({test_point("X1:TP", 256)}),
                                                RunNumberHashVersion::V1);
    // A test point on its own gives no published channel but still changes both fingerprints, and
    // a different name changes the MD5.
    EXPECT_TRUE(only_tp.channels.empty());
    EXPECT_NE(only_tp.channel_list_crc, 4294967295u);
    const auto other_tp = summarize_channel_list(list_of({test_point("X1:TQ", 256)}),
                                                 RunNumberHashVersion::V1);
    EXPECT_NE(only_tp.md5, other_tp.md5);

    auto a = channel("X1:A", DataType::Float64, 16);
    a.signal_gain = 3.0f;
    a.signal_slope = 4.0f;
    a.signal_offset = 5.0f;
    a.units = "m";
    const auto summary = summarize_channel_list(
        list_of({a, test_point("X1:T", 256), channel("X1:B", DataType::UInt32, 512)}),
        RunNumberHashVersion::V1);
    ASSERT_EQ(summary.channels.size(), 2u);
    EXPECT_EQ(summary.channels[0],
              (simple_frames::RawChannel{"X1:A", DataType::Float64, 0, 16, 3.0f, 4.0f, 5.0f, "m"}));
    EXPECT_EQ(summary.channels[1].name, "X1:B");
    EXPECT_EQ(summary.channels[1].index, 2u);
}

TEST(ChannelListSummary, CutFormIgnoresNameBytesAfterTheEighth) {
    const auto digest = [](const char* name, RunNumberHashVersion version) {
        return summarize_channel_list(list_of({channel(name, DataType::Int32, 64)}), version);
    };
    const auto v0a = digest("X1:ABCDEF", RunNumberHashVersion::V0Broken);
    const auto v0b = digest("X1:ABCDEG", RunNumberHashVersion::V0Broken);
    EXPECT_EQ(v0a.md5, v0b.md5);
    // The cut form sees only "X1:ABCDE" in both names, so the MD5s match while the CRCs still tell
    // them apart.
    EXPECT_NE(v0a.channel_list_crc, v0b.channel_list_crc);
    const auto v1a = digest("X1:ABCDEF", RunNumberHashVersion::V1);
    const auto v1b = digest("X1:ABCDEG", RunNumberHashVersion::V1);
    EXPECT_NE(v1a.md5, v1b.md5);
    EXPECT_NE(v1a.channel_list_crc, v1b.channel_list_crc);
    // The CRC never depends on the digest form.
    EXPECT_EQ(v0a.channel_list_crc, v1a.channel_list_crc);
}

TEST(ChannelListSummary, ConfigurationChecksumIsCopiedBitForBit) {
    for (auto version : {RunNumberHashVersion::V0Broken, RunNumberHashVersion::V1}) {
        const auto summary =
            summarize_channel_list(list_of({channel("X1:A", DataType::Int8, 16)}, 0xFFFFFFF0u), version);
        // 0xFFFFFFF0 is stored as a signed 32-bit value, which reads as -16.
        EXPECT_EQ(summary.config_crc, -16);
    }
}

TEST(MD5Hasher, DigestOfPiecesEqualsDigestOfWhole) {
    auto hasher = simple_frames::new_md5_hasher();
    const std::string_view text = "The quick brown fox jumps over the lazy dog";
    // The text is fed as 10 bytes and then the rest, to show that updates add up to the whole.
    hasher.update(std::as_bytes(std::span(text.data(), 10)));
    hasher.update(std::as_bytes(std::span(text.data() + 10, text.size() - 10)));
    EXPECT_EQ(gwf::to_hex(hasher.value()), "9e107d9d372bb6826bd81d3542a419d6");
    // The test expects value() to be repeatable: two calls give the same digest.
    EXPECT_EQ(hasher.value(), hasher.value());
}

TEST(Cksum, RunningStateMatchesTheUtility) {
    simple_frames::CksumState state;
    simple_frames::cksum_update(state, std::string_view("1234"));
    simple_frames::cksum_update(state, std::string_view("56789"));
    // length counts every byte fed across both updates: 4 + 5 = 9.
    EXPECT_EQ(state.length, 9u);
    EXPECT_EQ(simple_frames::cksum_finish(state), 930766865u);
}

}  // namespace
