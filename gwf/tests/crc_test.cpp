/*
 * Tests the CRC-32 routines against POSIX cksum values, against a bit-by-bit reference for the
 * fast path, and against the identity that lets shift join the CRCs of adjacent blocks.
 */
#include "gwf/crc.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string_view>
#include <vector>

namespace {

std::span<const std::byte> bytes_of(std::string_view text) {
    return std::as_bytes(std::span(text.data(), text.size()));
}

// The byte-at-a-time definition, against which the fast path is checked.
std::uint32_t reference_update(std::uint32_t reg, std::span<const std::byte> bytes) {
    // Each byte enters the top eight bits of the register, which then shifts left one bit at a
    // time under polynomial 0x04C11DB7, with no reflection. The caller supplies the starting
    // value, and no final XOR is applied.
    for (std::byte b : bytes) {
        reg ^= std::uint32_t(std::to_integer<std::uint8_t>(b)) << 24;
        for (int bit = 0; bit < 8; ++bit) {
            reg = (reg & 0x80000000u) ? (reg << 1) ^ 0x04C11DB7u : reg << 1;
        }
    }
    return reg;
}

std::vector<std::byte> random_bytes(std::size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::vector<std::byte> out(n);
    for (auto& b : out) {
        b = std::byte(rng() & 0xFF);
    }
    return out;
}

TEST(Crc, MatchesPosixCksum) {
    // Values printed by GNU cksum.
    EXPECT_EQ(gwf::crc::cksum({}), 4294967295u);
    EXPECT_EQ(gwf::crc::cksum(bytes_of("123456789")), 930766865u);
    std::vector<std::byte> zeros(1000);
    EXPECT_EQ(gwf::crc::cksum(zeros), 2610763910u);
}

TEST(Crc, FastPathEqualsBytewiseDefinitionAtEveryLength) {
    const auto data = random_bytes(100, 7);
    for (std::size_t n = 0; n <= data.size(); ++n) {
        const auto part = std::span(data).first(n);
        // A nonzero starting register makes any mishandling of the incoming value show up.
        EXPECT_EQ(gwf::crc::update(0x1234567u, part), reference_update(0x1234567u, part)) << n;
    }
    // Long runs at every alignment, where the folding loops take over.
    const auto long_data = random_bytes(70000, 8);
    for (std::size_t offset = 0; offset < 16; ++offset) {
        for (std::size_t n : {127u, 128u, 255u, 256u, 1000u, 4097u, 69000u}) {
            const auto part = std::span(long_data).subspan(offset, n);
            EXPECT_EQ(gwf::crc::update(0xFFFFFFFFu, part), reference_update(0xFFFFFFFFu, part))
                << offset << " " << n;
        }
    }
}

TEST(Crc, ShiftLetsARegisterAbsorbABlock) {
    const auto a = random_bytes(37, 1);
    for (std::size_t n : {0u, 1u, 8u, 255u, 256u, 70000u}) {
        const auto b = random_bytes(n, 2);
        const std::uint32_t running = gwf::crc::update(0, a);
        // Because CRC is linear, the register after b equals the running register carried over
        // b.size() bytes, XORed with b's CRC taken from zero.
        EXPECT_EQ(gwf::crc::update(running, b),
                  gwf::crc::shift(running, b.size()) ^ gwf::crc::update(0, b))
            << n;
    }
}

}  // namespace
