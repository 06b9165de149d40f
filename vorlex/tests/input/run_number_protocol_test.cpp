/*
 * Checks the run-number wire helpers: lowercase hex encoding with the high nibble first, the
 * fixed-size request built from digest text, and little-endian decoding of 16-bit and 32-bit reply
 * fields.
 */
#include "vorlex/input/run_number_protocol.hpp"

#include <gtest/gtest.h>

namespace vorlex::run_number_protocol {
namespace {

TEST(RunNumberProtocolTest, HexEncodeIsLowerCaseHighNibbleFirst) {
    const std::uint8_t bytes[] = {0x00, 0x0f, 0xa5, 0xff};
    EXPECT_EQ(hex_encode(bytes), "000fa5ff");
    EXPECT_EQ(hex_encode({}), "");
}

TEST(RunNumberProtocolTest, RequestForAnMd5Digest) {
    // 16 bytes encode to 32 characters of text.
    std::string text = hex_encode(std::vector<std::uint8_t>(16, 0xab));
    std::optional<Request> request = encode_request(text);
    ASSERT_TRUE(request);
    EXPECT_EQ((*request)[0], 0x01);
    EXPECT_EQ((*request)[1], 0x00);
    // Bytes 2 and 3 read little-endian as 0x0020, which equals the 32-character text length here.
    // The text follows from byte 4, and zeros pad the rest up to kRequestSize.
    EXPECT_EQ((*request)[2], 0x20);
    EXPECT_EQ((*request)[3], 0x00);
    EXPECT_EQ(std::string(request->begin() + 4, request->begin() + 36), text);
    for (std::size_t i = 36; i < kRequestSize; ++i) {
        EXPECT_EQ((*request)[i], 0) << i;
    }
}

TEST(RunNumberProtocolTest, DigestTextMustFitTheField) {
    // 64 characters is the most the field holds; at 65 characters encode_request returns no
    // request.
    EXPECT_TRUE(encode_request(std::string(64, 'a')));
    EXPECT_FALSE(encode_request(std::string(65, 'a')));
}

TEST(RunNumberProtocolTest, DecodesLittleEndian) {
    const std::uint8_t word[] = {0x01, 0x02};
    EXPECT_EQ(decode_u16(std::span<const std::uint8_t, 2>(word)), 0x0201);
    const std::uint8_t number[] = {0x2a, 0x00, 0x00, 0x00};
    EXPECT_EQ(decode_i32(std::span<const std::uint8_t, 4>(number)), 42);
    const std::uint8_t negative[] = {0xff, 0xff, 0xff, 0xff};
    // Four 0xff bytes decode as -1, so the 32-bit value is read as signed two's complement.
    EXPECT_EQ(decode_i32(std::span<const std::uint8_t, 4>(negative)), -1);
}

}  // namespace
}  // namespace vorlex::run_number_protocol
