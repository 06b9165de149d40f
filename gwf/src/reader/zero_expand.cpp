/*
 * Decodes streams of differentiated, zero-suppressed words. A stream starts with a 16-bit block
 * size. Each block then has a small field holding the bit width minus one, followed by one value
 * of that width per word; a bias is subtracted from each value and the result is added to a
 * running sum. BitReader hands out bits least significant first. The templated expand fixes the
 * word width. zero_expand_capacity gives an upper bound on the word count, so callers can reject
 * an impossible size before allocating the output.
 */
#include "zero_expand.hpp"

#include <algorithm>
#include <bit>
#include <cstring>

#include <fmt/format.h>

namespace gwf::reader {

namespace {

// Bits least significant first from a little-endian byte stream.
class BitReader {
public:
    explicit BitReader(std::span<const std::byte> bytes) : bytes_(bytes) {}

    // Counts whole bytes as bits, so a stream of 3 bytes read up to position 20 has 4 bits left.
    std::uint64_t bits_left() const { return bytes_.size() * 8 - position_; }

    // The next `count` bits, 1 to 64; the caller checked bits_left().
    std::uint64_t get(unsigned count) {
        // The bit position splits into a byte index and a shift within that byte; for example,
        // position 19 gives index 2 and shift 3.
        const std::size_t index = position_ >> 3;
        const unsigned shift = position_ & 7u;
        std::uint64_t value = load(index) >> shift;
        // Eight loaded bytes minus the shift cover only 64 - shift bits, so a longer request takes
        // its top bits from the ninth byte. For example, shift 3 and count 64 take 61 bits from
        // the word and 3 from byte index + 8. Because the caller has checked bits_left, that byte
        // exists.
        if (shift + count > 64) {
            value |= std::uint64_t{std::to_integer<std::uint8_t>(bytes_[index + 8])} << (64 - shift);
        }
        position_ += count;
        // Shifting a 64-bit one by 64 is undefined, so a full-width read skips the mask.
        return count == 64 ? value : value & ((std::uint64_t{1} << count) - 1);
    }

private:
    std::uint64_t load(std::size_t index) const {
        std::uint64_t word = 0;
        if (index + 8 <= bytes_.size()) {
            std::memcpy(&word, bytes_.data() + index, 8);
        } else {
            std::memcpy(&word, bytes_.data() + index, bytes_.size() - index);
        }
        // The first byte must supply the lowest bits, so a big-endian host swaps the loaded word.
        if constexpr (std::endian::native == std::endian::big) {
            word = std::byteswap(word);
        }
        return word;
    }

    std::span<const std::byte> bytes_;
    std::uint64_t position_ = 0;
};

// The width field stores the bit count minus one: 4 bits give 1 to 16 for 2-byte words, 5 give 1
// to 32, and 6 give 1 to 64 for any other size.
unsigned field_bits(std::size_t word_size) {
    return word_size == 2 ? 4 : word_size == 4 ? 5 : 6;
}

template <typename Word>
std::expected<void, std::string> expand(std::span<const std::byte> stream, std::span<std::byte> out) {
    const std::size_t count = out.size() / sizeof(Word);
    const unsigned n_field = field_bits(sizeof(Word));
    BitReader bits(stream);
    if (bits.bits_left() < 16) {
        return std::unexpected(std::string("the compressed data is shorter than its block size"));
    }
    const auto block_size = static_cast<std::size_t>(bits.get(16));
    // With block size 0 each block would yield no words, and the loop would never end.
    if (block_size == 0 && count > 0) {
        return std::unexpected(std::string("the compressed data has block size 0"));
    }
    Word sum = 0;
    std::byte* at = out.data();
    for (std::size_t done = 0; done < count;) {
        // The last block may be shorter than the block size.
        const std::size_t n = std::min(block_size, count - done);
        if (bits.bits_left() < n_field) {
            return std::unexpected(fmt::format("the compressed data ends after {} of {} values", done, count));
        }
        // A width of 1 carries no value bits: every word in the block repeats the current sum,
        // which is a difference of zero.
        const unsigned n_bits = static_cast<unsigned>(bits.get(n_field)) + 1;
        if (n_bits > 1 && bits.bits_left() < std::uint64_t{n_bits} * n) {
            return std::unexpected(fmt::format("the compressed data ends after {} of {} values", done, count));
        }
        // The bias centres the stored values on zero: with 4 bits the bias is 7, so stored values
        // 0 to 15 mean differences -7 to 8.
        const std::uint64_t bias = n_bits > 1 ? (std::uint64_t{1} << (n_bits - 1)) - 1 : 0;
        for (std::size_t i = 0; i < n; ++i) {
            if (n_bits > 1) {
                // The sum wraps in the width of Word, which matches two's-complement differences.
                sum = static_cast<Word>(sum + static_cast<Word>(bits.get(n_bits) - bias));
            }
            std::memcpy(at, &sum, sizeof(Word));
            at += sizeof(Word);
        }
        done += n;
    }
    return {};
}

}  // namespace

// Each block needs at least its width field, so (bits - 16) / field_bits bounds the block count.
// For example, 10 bytes of 4-byte words allow (80 - 16) / 5 = 12 blocks, and with block size 100
// that is at most 1200 words. A stream under 2 bytes gives 0.
std::uint64_t zero_expand_capacity(std::span<const std::byte> stream, std::size_t word_size) {
    if (stream.size() < 2) {
        return 0;
    }
    BitReader bits(stream);
    const std::uint64_t block_size = bits.get(16);
    const std::uint64_t blocks = (stream.size() * 8 - 16) / field_bits(word_size);
    return blocks * block_size;
}

std::expected<void, std::string> zero_expand(std::span<const std::byte> stream,
                                             std::size_t word_size, std::span<std::byte> out) {
    // Every word size other than 2 or 4 decodes as 8-byte words.
    switch (word_size) {
    case 2:
        return expand<std::uint16_t>(stream, out);
    case 4:
        return expand<std::uint32_t>(stream, out);
    default:
        return expand<std::uint64_t>(stream, out);
    }
}

}  // namespace gwf::reader
