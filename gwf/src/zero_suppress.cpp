#include <bit>
#include <cstring>
#include <limits>
#include <type_traits>

#include "gwf/compression.hpp"

namespace gwf {

namespace {

// Bits are packed least significant first into a little-endian byte stream;
// on a little-endian writer that is the word layout the format asks for.
class BitWriter {
public:
    explicit BitWriter(std::byte* out) : out_(out) {}

    // Appends the low `bits` bits of `value`, which has no higher bits set;
    // bits <= 8 * sizeof(Word).
    template <typename Word>
    void put(Word value, unsigned bits) {
        if constexpr (sizeof(Word) == 8) {
            if (bits > 32) {
                put32(value & 0xFFFFFFFFu, 32);
                put32(value >> 32, bits - 32);
                return;
            }
        }
        put32(value, bits);
    }

    // Bytes written so far, the pending partial word included.
    std::size_t size() const { return written_ + (pending_ + 7) / 8; }

    // Writes the pending bits and pads with zeros to a whole word.
    std::size_t finish(std::size_t word_size) {
        std::memcpy(out_ + written_, &accumulator_, sizeof accumulator_);
        std::size_t total = size();
        const std::size_t padded = (total + word_size - 1) / word_size * word_size;
        std::memset(out_ + total, 0, padded - total);
        return padded;
    }

private:
    // Invariant between calls: pending_ < 32. Branch-free: the low word is
    // stored every time and kept once it is complete.
    void put32(std::uint64_t value, unsigned bits) {
        accumulator_ |= value << pending_;
        pending_ += bits;
        const auto low = static_cast<std::uint32_t>(accumulator_);
        std::memcpy(out_ + written_, &low, sizeof low);
        const unsigned complete = pending_ & 32u;  // 32 once a word is full
        written_ += complete / 8;
        accumulator_ >>= complete;
        pending_ -= complete;
    }

    std::byte* out_;
    std::size_t written_ = 0;
    std::uint64_t accumulator_ = 0;
    unsigned pending_ = 0;
};

template <typename Word>
std::optional<std::size_t> encode(std::span<const std::byte> raw, std::size_t block_size,
                                  std::span<std::byte> out) {
    using Signed = std::make_signed_t<Word>;
    constexpr unsigned kWordBits = 8 * sizeof(Word);
    // Width of the field that holds nBits - 1: 4, 5 or 6 bits.
    constexpr unsigned kFieldBits = std::bit_width(kWordBits) - 1;
    const std::size_t count = raw.size() / sizeof(Word);
    const std::size_t limit = raw.size();

    BitWriter writer(out.data());
    writer.put(static_cast<std::uint16_t>(block_size), 16);
    Word previous = 0;
    Word block[64];
    for (std::size_t start = 0; start < count; start += block_size) {
        const std::size_t n = std::min(block_size, count - start);
        Word magnitudes = 0;
        for (std::size_t i = 0; i < n; ++i) {
            Word value;
            std::memcpy(&value, raw.data() + (start + i) * sizeof(Word), sizeof(Word));
            const auto difference = static_cast<Word>(value - previous);
            previous = value;
            block[i] = difference;
            const auto signed_difference = static_cast<Signed>(difference);
            magnitudes |= signed_difference < 0 ? static_cast<Word>(Word{0} - difference)
                                                : difference;
        }
        const unsigned n_bits = magnitudes == 0 ? 1u : std::bit_width(magnitudes) + 1u;
        if (n_bits > kWordBits) {
            return std::nullopt;  // the most negative difference has no code
        }
        writer.put(static_cast<Word>(n_bits - 1), kFieldBits);
        if (n_bits > 1) {
            const Word offset = static_cast<Word>((Word{1} << (n_bits - 1)) - 1);
            for (std::size_t i = 0; i < n; ++i) {
                writer.put(static_cast<Word>(block[i] + offset), n_bits);
            }
        }
        if (writer.size() >= limit) {
            return std::nullopt;
        }
    }
    const std::size_t size = writer.finish(sizeof(Word));
    if (size >= limit) {
        return std::nullopt;
    }
    return size;
}

}  // namespace

std::size_t zero_suppress_capacity(std::size_t raw_size) {
    // One block may overshoot the raw size by a word and its field before the
    // size check stops the encoder; the writer stores 8 bytes at a time.
    return raw_size + 64 * 8 + 16;
}

std::size_t zero_suppress_block_size(std::size_t word_size) {
    return word_size == 2 ? 12 : 8;
}

std::optional<std::size_t> zero_suppress(std::span<const std::byte> raw, std::size_t word_size,
                                         std::size_t block_size, std::span<std::byte> out) {
    if (block_size == 0 || block_size > 64 || raw.size() % word_size != 0 ||
        out.size() < zero_suppress_capacity(raw.size())) {
        return std::nullopt;
    }
    switch (word_size) {
    case 2:
        return encode<std::uint16_t>(raw, block_size, out);
    case 4:
        return encode<std::uint32_t>(raw, block_size, out);
    case 8:
        return encode<std::uint64_t>(raw, block_size, out);
    default:
        return std::nullopt;
    }
}

}  // namespace gwf
