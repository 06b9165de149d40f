#include "gwf/crc.hpp"

#include <isa-l/crc.h>

#include <array>

namespace gwf::crc {

namespace {

constexpr std::uint32_t kPolynomial = 0x04C11DB7u;

// kTable[b] is the register contribution of byte b.
constexpr auto kTable = [] {
    std::array<std::uint32_t, 256> table{};
    for (std::uint32_t b = 0; b < 256; ++b) {
        std::uint32_t c = b << 24;
        for (int bit = 0; bit < 8; ++bit) {
            c = (c & 0x80000000u) ? (c << 1) ^ kPolynomial : c << 1;
        }
        table[b] = c;
    }
    return table;
}();

std::uint32_t feed_byte(std::uint32_t reg, std::uint8_t byte) {
    return (reg << 8) ^ kTable[(reg >> 24) ^ byte];
}

// a * b modulo the polynomial, both as polynomials over GF(2).
constexpr std::uint32_t multiply(std::uint32_t a, std::uint32_t b) {
    std::uint32_t product = 0;
    for (int i = 31; i >= 0; --i) {
        product = (product & 0x80000000u) ? (product << 1) ^ kPolynomial : product << 1;
        if ((b >> i) & 1u) {
            product ^= a;
        }
    }
    return product;
}

// kZeroPowers[k] = x^(8 * 2^k) modulo the polynomial: 2^k zero bytes.
constexpr auto kZeroPowers = [] {
    std::array<std::uint32_t, 64> powers{};
    powers[0] = 0x100u;  // x^8
    for (std::size_t k = 1; k < powers.size(); ++k) {
        powers[k] = multiply(powers[k - 1], powers[k - 1]);
    }
    return powers;
}();

}  // namespace

std::uint32_t update(std::uint32_t reg, std::span<const std::byte> bytes) {
    // ISA-L's carry-less multiplication CRC of the same polynomial, most
    // significant bit first; it inverts the register on the way in and out.
    return ~crc32_ieee(~reg, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

std::uint32_t shift(std::uint32_t reg, std::uint64_t count) {
    for (std::size_t k = 0; count != 0; ++k, count >>= 1) {
        if (count & 1u) {
            reg = multiply(reg, kZeroPowers[k]);
        }
    }
    return reg;
}

std::uint32_t finish(std::uint32_t reg, std::uint64_t count) {
    for (; count != 0; count >>= 8) {
        reg = feed_byte(reg, static_cast<std::uint8_t>(count & 0xFF));
    }
    return ~reg;
}

std::uint32_t cksum(std::span<const std::byte> bytes) {
    return finish(update(0, bytes), bytes.size());
}

}  // namespace gwf::crc
