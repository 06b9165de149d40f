/*
 * Tests zero_suppress on its own, outside any frame. The cases are the format's worked example, a
 * refusal when a step is the most negative value of its width, a refusal when the output would not
 * be smaller, and the shrinking of constant data to little more than block headers. bytes_of and
 * words_of move between typed values and host-order bytes, so the expected words are compared in
 * host order.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <vector>

#include "gwf/compression.hpp"

namespace {

template <typename T>
std::vector<std::byte> bytes_of(const std::vector<T>& values) {
    std::vector<std::byte> out(values.size() * sizeof(T));
    std::memcpy(out.data(), values.data(), out.size());
    return out;
}

// Trailing bytes that don't fill a whole word are dropped.
template <typename Word>
std::vector<Word> words_of(std::span<const std::byte> bytes) {
    std::vector<Word> out(bytes.size() / sizeof(Word));
    std::memcpy(out.data(), bytes.data(), out.size() * sizeof(Word));
    return out;
}

TEST(ZeroSuppress, EncodesTheFormatsWorkedExample) {
    // INT_2S 82 85 85 81 80 82 84 85 with block size 3, as the frame format
    // spells it out, gives the words 0003 2D17 37F8 2963 0025.
    const auto raw = bytes_of(std::vector<std::int16_t>{82, 85, 85, 81, 80, 82, 84, 85});
    std::vector<std::byte> out(gwf::zero_suppress_capacity(raw.size()));
    const auto size = gwf::zero_suppress(raw, 2, 3, out);
    ASSERT_TRUE(size.has_value());
    EXPECT_EQ(words_of<std::uint16_t>(std::span(out).first(*size)),
              (std::vector<std::uint16_t>{0x0003, 0x2D17, 0x37F8, 0x2963, 0x0025}));
}

TEST(ZeroSuppress, GivesUpOnTheMostNegativeDifference) {
    // 0 then INT_MIN: the difference INT_MIN has no code.
    for (std::size_t word : {2u, 4u, 8u}) {
        std::vector<std::byte> raw(word * 64);
        // With every byte zero except the top byte of the second word, on a little-endian host the
        // values are 0 then the width's minimum (0x8000 for 2 bytes), so the first step is that
        // minimum.
        raw[2 * word - 1] = std::byte{0x80};
        std::vector<std::byte> out(gwf::zero_suppress_capacity(raw.size()));
        EXPECT_FALSE(gwf::zero_suppress(raw, word, 8, out).has_value()) << word;
    }
}

TEST(ZeroSuppress, GivesUpWhenNotSmaller) {
    // Each linear congruential step changes all 32 bits, so every difference needs nearly full
    // width and the encoded form can't be smaller than the 4000 input bytes.
    std::vector<std::uint32_t> values;
    std::uint32_t x = 1;
    for (int i = 0; i < 1000; ++i) {
        x = x * 1664525u + 1013904223u;  // full-width jumps
        values.push_back(x);
    }
    const auto raw = bytes_of(values);
    std::vector<std::byte> out(gwf::zero_suppress_capacity(raw.size()));
    EXPECT_FALSE(gwf::zero_suppress(raw, 4, 8, out).has_value());
}

TEST(ZeroSuppress, ConstantDataShrinksToBlockHeaders) {
    const auto raw = bytes_of(std::vector<std::int64_t>(800, 5));
    std::vector<std::byte> out(gwf::zero_suppress_capacity(raw.size()));
    const auto size = gwf::zero_suppress(raw, 8, 8, out);
    ASSERT_TRUE(size.has_value());
    // 16 bits of block size, one 6-bit field per block, the first block
    // holding the step from 0 to 5.
    EXPECT_LE(*size, 2u + 100u + 8u + 8u);
    // The encoded length comes out as a whole number of 8-byte words.
    EXPECT_EQ(*size % 8, 0u);
}

}  // namespace
