/*
 * Checks decode_vector against stored vectors built by hand. The helpers turn typed arrays into
 * host bytes, reverse them word by word to mimic a big-endian writer, deflate them with zlib at
 * level 1, and wrap them in a StoredVect with a fixed name and offset whose byte count always
 * equals the data's length. The tests cover the format's zero-suppression example, a table of
 * compression codes for each word size, the real-then-imaginary order of complex data, string
 * vectors, the error text for damaged input, and the cap on decoded size.
 */
#include "gwf/vector_decoder.hpp"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>

#include "gwf/compression.hpp"

namespace {

// The bytes come out in host order, and the "little" cases feed them to the decoder unchanged, so
// those cases take the host to be little-endian.
template <typename T>
std::vector<std::byte> bytes_of(const std::vector<T>& values) {
    std::vector<std::byte> out(values.size() * sizeof(T));
    std::memcpy(out.data(), values.data(), out.size());
    return out;
}

// Each whole group of `word` bytes is reversed in place and a trailing partial group is left
// alone, so with word 2 the bytes 03 00 become 00 03.
std::vector<std::byte> big_endian_words(std::vector<std::byte> bytes, std::size_t word) {
    for (std::size_t i = 0; i + word <= bytes.size(); i += word) {
        std::reverse(bytes.begin() + static_cast<std::ptrdiff_t>(i),
                     bytes.begin() + static_cast<std::ptrdiff_t>(i + word));
    }
    return bytes;
}

// compressBound sizes the buffer for the worst case, compress2 then writes the real length back
// into size, and the vector is cut to it.
std::vector<std::byte> zlib(const std::vector<std::byte>& raw) {
    uLongf size = compressBound(raw.size());
    std::vector<std::byte> out(size);
    EXPECT_EQ(compress2(reinterpret_cast<Bytef*>(out.data()), &size,
                        reinterpret_cast<const Bytef*>(raw.data()), raw.size(), 1),
              Z_OK);
    out.resize(size);
    return out;
}

// The fixed name and offset are what the error test expects to find at the start of every message.
gwf::StoredVect stored(std::uint16_t type, std::uint16_t compress, std::uint64_t n_data,
                       std::size_t n_bytes) {
    gwf::StoredVect v;
    v.name = "X1:V";
    v.offset = 1234;
    v.type = type;
    v.compress = compress;
    v.n_data = n_data;
    v.n_bytes = n_bytes;
    return v;
}

std::expected<gwf::DecodedVect, gwf::Error> decode(std::uint16_t type, std::uint16_t compress,
                                                   std::uint64_t n_data,
                                                   const std::vector<std::byte>& data,
                                                   gwf::ByteOrder order = gwf::ByteOrder::Little) {
    // n_bytes is taken from the data itself, so every case's stored length matches the bytes it
    // supplies.
    return gwf::decode_vector(data, stored(type, compress, n_data, data.size()), order);
}

TEST(VectorDecoder, ZeroSuppressionExampleInBothByteOrders) {
    // Eight INT_2S values in blocks of 3, as the format's own example encodes them.
    const std::vector<std::uint16_t> words = {0x0003, 0x2D17, 0x37F8, 0x2963, 0x0025};
    const std::vector<std::int16_t> values = {82, 85, 85, 81, 80, 82, 84, 85};
    // Codes 261 and 5 differ only by 0x100. Here 261 is paired with little-endian words and 5 with
    // the same words reversed for a big-endian reader.
    auto little = decode(1, 261, 8, bytes_of(words));
    ASSERT_TRUE(little.has_value()) << little.error().message();
    EXPECT_EQ(little->elements, bytes_of(values));
    auto big = decode(1, 5, 8, big_endian_words(bytes_of(words), 2), gwf::ByteOrder::Big);
    ASSERT_TRUE(big.has_value()) << big.error().message();
    EXPECT_EQ(big->elements, bytes_of(values));
}

TEST(VectorDecoder, EveryCompressionCodeOfEveryWordSize) {
    const std::vector<std::int32_t> ints = {5, -7, 1 << 20, -(1 << 30), 0, 0, 3, 2147483647};
    const std::vector<std::int64_t> longs = {5, -7, 1LL << 40, -(1LL << 62), 0, 3};
    const std::vector<float> floats = {1.5f, -2.25f, 1e30f, 0.0f};
    const std::vector<double> doubles = {1.5, -2.25, 1e300, 0.0};
    const std::vector<std::int32_t> int_diffs = {5, -12, (1 << 20) + 7, 0, 0, 0, 0, 0};

    std::vector<std::byte> zero4(gwf::zero_suppress_capacity(64 * 4));
    // A sparse vector, so zero suppression pays off.
    const std::vector<std::int32_t> sparse(64, 9);
    // The third argument is the block size, and the returned size is what the encoder actually
    // wrote into the buffer sized by zero_suppress_capacity.
    const auto zs4 = gwf::zero_suppress(bytes_of(sparse), 4, 8, zero4);
    ASSERT_TRUE(zs4.has_value());
    zero4.resize(*zs4);
    const std::vector<std::int64_t> sparse8(64, -3);
    std::vector<std::byte> zero8(gwf::zero_suppress_capacity(64 * 8));
    const auto zs8 = gwf::zero_suppress(bytes_of(sparse8), 8, 8, zero8);
    ASSERT_TRUE(zs8.has_value());
    zero8.resize(*zs8);
    // Differentiated values: running sums give `ints`' prefix sums.
    std::vector<std::int32_t> summed(int_diffs.size());
    // The running sums come out as 5, -7 and 1 << 20, and then 1 << 20 again for every later zero
    // difference.
    std::int32_t sum = 0;
    for (std::size_t i = 0; i < int_diffs.size(); ++i) {
        sum += int_diffs[i];
        summed[i] = sum;
    }

    struct Case {
        const char* what;
        std::uint16_t type;
        std::uint16_t compress;
        std::vector<std::byte> stored;
        gwf::ByteOrder order;
        std::vector<std::byte> expected;
    };
    // In the "big-endian writer" case the order argument is Little, but the code lacks the 0x100
    // bit and the deflated floats are big-endian. That expectation can hold only if the decoder
    // takes the element byte order from the code and not from the argument.
    const Case cases[] = {
        {"raw int32, little", 4, 256, bytes_of(ints), gwf::ByteOrder::Little, bytes_of(ints)},
        {"raw int32, big", 4, 0, big_endian_words(bytes_of(ints), 4), gwf::ByteOrder::Big, bytes_of(ints)},
        {"raw float64, big", 2, 0, big_endian_words(bytes_of(doubles), 8), gwf::ByteOrder::Big, bytes_of(doubles)},
        {"gzip float32, little", 3, 257, zlib(bytes_of(floats)), gwf::ByteOrder::Little, bytes_of(floats)},
        {"gzip float32 of a big-endian writer", 3, 1, zlib(big_endian_words(bytes_of(floats), 4)),
         gwf::ByteOrder::Little, bytes_of(floats)},
        {"gzip int64, big", 5, 1, zlib(big_endian_words(bytes_of(longs), 8)), gwf::ByteOrder::Big, bytes_of(longs)},
        {"diff gzip int32, little", 4, 259, zlib(bytes_of(int_diffs)), gwf::ByteOrder::Little, bytes_of(summed)},
        {"diff gzip int32, big", 4, 3, zlib(big_endian_words(bytes_of(int_diffs), 4)), gwf::ByteOrder::Big,
         bytes_of(summed)},
        {"zero suppression int32, little", 4, 264, zero4, gwf::ByteOrder::Little, bytes_of(sparse)},
        {"zero suppression int32, big", 4, 8, big_endian_words(zero4, 4), gwf::ByteOrder::Big, bytes_of(sparse)},
        {"zero suppression int64, big", 5, 10, big_endian_words(zero8, 8), gwf::ByteOrder::Big, bytes_of(sparse8)},
        {"zero suppression int64, little", 11, 266, zero8, gwf::ByteOrder::Little, bytes_of(sparse8)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The element count is the expected byte length divided by the width for the stored type,
        // so the eight int32 values of 32 bytes give 8.
        const std::size_t width = *gwf::stored_element_size(c.type);
        auto out = decode(c.type, c.compress, c.expected.size() / width, c.stored, c.order);
        ASSERT_TRUE(out.has_value()) << out.error().message();
        EXPECT_EQ(out->elements, c.expected);
    }
}

TEST(VectorDecoder, ComplexZeroSuppressionTakesRealPartsFirst) {
    // 32 complex64 values k + 2i: all real parts, then all imaginary parts.
    std::vector<float> split(64, 2.0f);
    std::vector<float> pairs(64, 2.0f);
    for (std::size_t k = 0; k < 32; ++k) {
        split[k] = static_cast<float>(k);
        pairs[2 * k] = static_cast<float>(k);
    }
    std::vector<std::byte> encoded(gwf::zero_suppress_capacity(64 * 4));
    const auto size = gwf::zero_suppress(bytes_of(split), 4, 8, encoded);
    ASSERT_TRUE(size.has_value());
    encoded.resize(*size);
    // n_data counts 32 complex values although 64 floats were encoded, and the expected bytes
    // interleave them so that pairs[2k] is k and pairs[2k + 1] is 2.
    auto out = decode(6, 264, 32, encoded);
    ASSERT_TRUE(out.has_value()) << out.error().message();
    EXPECT_EQ(out->elements, bytes_of(pairs));
}

TEST(VectorDecoder, StringVectorsRawAndCompressed) {
    const auto strings = [](gwf::ByteOrder order) {
        std::vector<std::byte> out;
        for (std::string text : {"first", "", "third"}) {
            // Each string is stored as a 2-byte length that counts its terminating zero byte, then
            // its characters, then that zero. "first" has length 6, and the empty string has
            // length 1 and only the zero.
            const auto n = static_cast<std::uint16_t>(text.size() + 1);
            // For big-endian output the two length bytes are swapped, so 6 is written as 0x0600 in
            // host order.
            const std::uint16_t stored_n = order == gwf::ByteOrder::Little ? n : static_cast<std::uint16_t>((n << 8) | (n >> 8));
            const auto* p = reinterpret_cast<const std::byte*>(&stored_n);
            out.insert(out.end(), p, p + 2);
            for (char c : text) out.push_back(static_cast<std::byte>(c));
            out.push_back(std::byte{0});
        }
        return out;
    };
    const std::vector<std::string> expected = {"first", "", "third"};
    auto raw = decode(8, 0, 3, strings(gwf::ByteOrder::Big), gwf::ByteOrder::Big);
    ASSERT_TRUE(raw.has_value()) << raw.error().message();
    EXPECT_EQ(raw->texts, expected);
    auto gzipped = decode(8, 257, 3, zlib(strings(gwf::ByteOrder::Little)));
    ASSERT_TRUE(gzipped.has_value()) << gzipped.error().message();
    EXPECT_EQ(gzipped->texts, expected);
}

TEST(VectorDecoder, DamagedVectorsAreRefusedWithTheirNameAndOffset) {
    const std::vector<std::int32_t> ints(16, 7);
    auto damaged_zlib = zlib(bytes_of(ints));
    damaged_zlib[damaged_zlib.size() - 1] ^= std::byte{1};  // the Adler-32 sum
    const std::vector<std::uint16_t> zs = {0x0003, 0x2D17};
    struct Case {
        const char* what;
        std::uint16_t type;
        std::uint16_t compress;
        std::uint64_t n_data;
        std::vector<std::byte> stored;
        std::string message;
    };
    // The sizes in the messages follow from the inputs. Sixteen int32 values are 64 bytes, so 17
    // elements want 68 and 15 want 60. Code 0x1100 is printed as 4352, and the two zero-suppressed
    // words are 4 bytes against 1000 claimed values.
    const Case cases[] = {
        {"raw size", 4, 256, 17, bytes_of(ints), "raw data of 64 bytes for 17 elements of 4 bytes"},
        {"unknown type", 13, 256, 1, bytes_of(ints), "unknown element type 13"},
        {"unknown code", 4, 258, 16, bytes_of(ints), "unknown compression code 258"},
        {"unknown flag", 4, 0x1100, 16, bytes_of(ints), "unknown compression code 4352"},
        {"damaged zlib", 4, 257, 16, damaged_zlib, "the zlib data is damaged"},
        {"zlib too short", 4, 257, 17, zlib(bytes_of(ints)), "the zlib data inflates to 64 bytes, not 68"},
        {"zlib too long", 4, 257, 15, zlib(bytes_of(ints)), "the zlib data inflates to more than"},
        {"word size", 4, 261, 2, bytes_of(zs), "compression 261 takes 2-byte words"},
        {"ends early", 1, 261, 8, bytes_of(zs), "the compressed data ends after 0 of 8 values"},
        {"claims too much", 1, 261, 1000, bytes_of(zs), "4 compressed bytes cannot hold 1000 values"},
        {"complex differences", 6, 259, 8, zlib(bytes_of(ints)), "differentiation of complex data"},
        {"string scheme", 8, 261, 1, bytes_of(zs), "compression 261 is not defined for STRING vectors"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto out = decode(c.type, c.compress, c.n_data, c.stored);
        ASSERT_FALSE(out.has_value());
        EXPECT_EQ(out.error().kind, gwf::ErrorKind::CorruptFrameFile);
        // find only requires the prefix and case text to appear somewhere, so a message may carry
        // more text after it, as the "more than" case relies on.
        EXPECT_NE(out.error().message().find("FrVect X1:V at offset 1234: " + c.message), std::string::npos)
            << out.error().message();
    }
}

TEST(VectorDecoder, DecodedSizeIsLimited) {
    // One header word of 0xFFFF and three zero words describe blocks of 65535 zeros, and 65535 ×
    // 12 INT_2S values decode to 1,572,840 bytes. That is over the 1 << 20 (1,048,576) limit but
    // under 4 << 20 (4,194,304), so only the first call fails.
    const std::vector<std::uint16_t> zeros = {0xFFFF, 0x0000, 0x0000, 0x0000};  // blocks of 65535
    auto out = gwf::decode_vector(bytes_of(zeros), stored(1, 261, 65535 * 12, 8),
                                  gwf::ByteOrder::Little, 1 << 20);
    ASSERT_FALSE(out.has_value());
    EXPECT_EQ(out.error().kind, gwf::ErrorKind::VectorTooLarge);
    auto within = gwf::decode_vector(bytes_of(zeros), stored(1, 261, 65535 * 12, 8),
                                     gwf::ByteOrder::Little, 4 << 20);
    ASSERT_TRUE(within.has_value()) << within.error().message();
    EXPECT_EQ(within->elements.size(), 65535u * 12 * 2);
}

}  // namespace
