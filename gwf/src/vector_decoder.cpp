/*
 * Turns the stored bytes of one FrVect into host-order element bytes or a list of strings. Decoder
 * first checks the type, the stored size against nBytes and the compression code. It splits the
 * code into a scheme in the low byte and a flag for the writer's byte order. Numbers are copied
 * raw, inflated from zlib (and integrated for the differentiated scheme), or expanded from zero
 * suppression. Every output size is bounded by max_bytes before allocation. Strings may only be
 * raw or zlib-compressed. inflate serves both paths, either for an exact size or for a size
 * bounded from the stored length.
 */
#include "gwf/vector_decoder.hpp"

#include <isa-l/igzip_lib.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <memory>

#include <fmt/format.h>

#include "reader/byte_cursor.hpp"
#include "reader/zero_expand.hpp"

namespace gwf {

namespace {

constexpr std::uint16_t kSchemeRaw = 0;
constexpr std::uint16_t kSchemeGzip = 1;
constexpr std::uint16_t kSchemeDiffGzip = 3;
constexpr std::uint16_t kSchemeZero2 = 5;
constexpr std::uint16_t kSchemeZero4 = 8;
constexpr std::uint16_t kSchemeZero8 = 10;
// For a compressed vector, this bit says the writer was little-endian; raw data uses the file's
// order instead.
constexpr std::uint16_t kLittleEndianWriter = 0x100;
// Deflate cannot shrink data by more than about 1032 to 1.
constexpr std::uint64_t kDeflateRatio = 1032;

// A complex element holds two components of half its width, and byte order applies to each
// component.
bool is_complex(std::uint16_t type) { return type == 6 || type == 7; }

// Only whole words are reversed; trailing bytes shorter than a word stay as they are.
void reverse_words(std::span<std::byte> bytes, std::size_t word_size) {
    for (std::size_t i = 0; i + word_size <= bytes.size(); i += word_size) {
        std::reverse(bytes.begin() + static_cast<std::ptrdiff_t>(i),
                     bytes.begin() + static_cast<std::ptrdiff_t>(i + word_size));
    }
}

// Words of `order` to the host's order.
void swap_words(std::span<std::byte> bytes, std::size_t word_size, ByteOrder order) {
    // Reverses only when the data order differs from the host's.
    if ((order == ByteOrder::Little) != (std::endian::native == std::endian::little)) {
        reverse_words(bytes, word_size);
    }
}

template <typename Word>
void integrate(std::span<std::byte> bytes) {
    Word sum = 0;
    // A running sum that wraps: 16-bit differences 5, 3, 65534 (which is -2) give 5, 8, 6.
    for (std::size_t i = 0; i + sizeof(Word) <= bytes.size(); i += sizeof(Word)) {
        Word d;
        std::memcpy(&d, bytes.data() + i, sizeof d);
        sum = static_cast<Word>(sum + d);
        std::memcpy(bytes.data() + i, &sum, sizeof sum);
    }
}

// Undoes the differentiation of words of `word_size` bytes in host order.
void integrate(std::span<std::byte> bytes, std::size_t word_size) {
    // Every width other than 1, 2 or 4 is integrated as 8-byte words.
    switch (word_size) {
    case 1: integrate<std::uint8_t>(bytes); break;
    case 2: integrate<std::uint16_t>(bytes); break;
    case 4: integrate<std::uint32_t>(bytes); break;
    default: integrate<std::uint64_t>(bytes); break;
    }
}

// Complex values stored as all real parts, then all imaginary parts, become
// (real, imaginary) pairs.
void interleave(std::span<std::byte> bytes, std::size_t component) {
    // A copy is needed because the pairs are written over the source in place. With two values,
    // [r0 r1 i0 i1] becomes [r0 i0 r1 i1].
    const std::vector<std::byte> split(bytes.begin(), bytes.end());
    const std::size_t n = bytes.size() / (2 * component);
    for (std::size_t i = 0; i < n; ++i) {
        std::memcpy(bytes.data() + 2 * i * component, split.data() + i * component, component);
        std::memcpy(bytes.data() + (2 * i + 1) * component, split.data() + (n + i) * component,
                    component);
    }
}

class Decoder {
public:
    Decoder(std::span<const std::byte> stored, const StoredVect& vect, ByteOrder file_order,
            std::uint64_t max_bytes)
        : stored_(stored), vect_(vect), file_order_(file_order), max_bytes_(max_bytes) {}

    std::expected<DecodedVect, Error> decode() {
        // nullopt marks an unknown type, and 0 marks a string vector.
        const auto size = stored_element_size(vect_.type);
        if (!size) {
            return fail(fmt::format("unknown element type {}", vect_.type));
        }
        // The stored span must be exactly nBytes long.
        if (stored_.size() != vect_.n_bytes) {
            return fail(fmt::format("{} stored bytes, nBytes says {}", stored_.size(), vect_.n_bytes));
        }
        // Only the low byte and the writer-order bit may be set.
        if ((vect_.compress & ~(kLittleEndianWriter | 0xFFu)) != 0) {
            return fail(fmt::format("unknown compression code {}", vect_.compress));
        }
        scheme_ = vect_.compress & 0xFFu;
        // For example, compress 0x103 gives scheme 3 with little-endian data, and 0x003 gives the
        // same scheme with big-endian data.
        data_order_ = scheme_ == kSchemeRaw ? file_order_
                      : (vect_.compress & kLittleEndianWriter) ? ByteOrder::Little
                                                               : ByteOrder::Big;
        if (*size == 0) {
            return decode_texts();
        }
        return decode_numbers(*size);
    }

private:
    // Every corruption error names the vector and its offset.
    std::unexpected<Error> fail(std::string what) const {
        return std::unexpected(Error{ErrorKind::CorruptFrameFile,
                                     fmt::format("FrVect {} at offset {}: {}", vect_.name,
                                                 vect_.offset, what)});
    }

    std::expected<DecodedVect, Error> decode_numbers(std::size_t element_size) {
        const bool complex = is_complex(vect_.type);
        // Swapping works per component, so each half of a complex value is reversed on its own.
        const std::size_t component = complex ? element_size / 2 : element_size;
        std::uint64_t total = 0;
        // The decoded size is checked for overflow and against the limit before anything is
        // allocated.
        if (__builtin_mul_overflow(vect_.n_data, element_size, &total) || total > max_bytes_) {
            return std::unexpected(Error{ErrorKind::VectorTooLarge,
                                         fmt::format("FrVect {} at offset {}: {} elements of {} bytes, the limit is {} bytes",
                                                     vect_.name, vect_.offset, vect_.n_data,
                                                     element_size, max_bytes_)});
        }
        DecodedVect out;
        switch (scheme_) {
        case kSchemeRaw:
            // Raw data must hold exactly n_data elements.
            if (total != stored_.size()) {
                return fail(fmt::format("raw data of {} bytes for {} elements of {} bytes",
                                        stored_.size(), vect_.n_data, element_size));
            }
            out.elements.assign(stored_.begin(), stored_.end());
            swap_words(out.elements, component, data_order_);
            return out;
        case kSchemeGzip:
        case kSchemeDiffGzip: {
            if (scheme_ == kSchemeDiffGzip && complex) {
                return fail("differentiation of complex data is not defined");
            }
            auto inflated = inflate(total);
            if (!inflated) {
                return std::unexpected(inflated.error());
            }
            out.elements = std::move(*inflated);
            // Integration is arithmetic on host-order words, so the swap must come first.
            swap_words(out.elements, component, data_order_);
            if (scheme_ == kSchemeDiffGzip) {
                integrate(out.elements, element_size);
            }
            return out;
        }
        case kSchemeZero2:
        case kSchemeZero4:
        case kSchemeZero8: {
            const std::size_t word = scheme_ == kSchemeZero2 ? 2 : scheme_ == kSchemeZero4 ? 4 : 8;
            // The scheme fixes the word width, and it must match the component width, so complex
            // values expand per component.
            if (component != word) {
                return fail(fmt::format("compression {} takes {}-byte words, the elements have {}-byte values",
                                        vect_.compress, word, component));
            }
            if (stored_.size() % word != 0) {
                return fail(fmt::format("{} compressed bytes are no whole number of {}-byte words",
                                        stored_.size(), word));
            }
            // The expander reads a little-endian bit stream.
            std::vector<std::byte> stream;
            std::span<const std::byte> little = stored_;
            // Reversing each big-endian word yields the little-endian bit stream the expander
            // reads.
            if (data_order_ == ByteOrder::Big) {
                stream.assign(stored_.begin(), stored_.end());
                reverse_words(stream, word);
                little = stream;
            }
            // An impossible element count is rejected before the output buffer of total bytes is
            // allocated.
            if (total / word > reader::zero_expand_capacity(little, word)) {
                return fail(fmt::format("{} compressed bytes cannot hold {} values", stored_.size(),
                                        total / word));
            }
            out.elements.resize(total);
            if (auto expanded = reader::zero_expand(little, word, out.elements); !expanded) {
                return fail(expanded.error());
            }
            // Complex data expands as all real parts followed by all imaginary parts.
            if (complex) {
                interleave(out.elements, component);
            }
            return out;
        }
        default:
            return fail(fmt::format("unknown compression code {}", vect_.compress));
        }
    }

    std::expected<DecodedVect, Error> decode_texts() {
        std::vector<std::byte> inflated;
        std::span<const std::byte> bytes = stored_;
        if (scheme_ == kSchemeGzip) {
            // Strings have no known decoded size, so the inflate bound comes from the stored
            // length.
            auto out = inflate(std::nullopt);
            if (!out) {
                return std::unexpected(out.error());
            }
            inflated = std::move(*out);
            bytes = inflated;
        } else if (scheme_ != kSchemeRaw) {
            return fail(fmt::format("compression {} is not defined for STRING vectors", vect_.compress));
        }
        // The check treats each string as taking at least 3 bytes, which bounds n_data before
        // reserve allocates.
        if (vect_.n_data > bytes.size() / 3) {
            return fail(fmt::format("{} bytes cannot hold {} strings", bytes.size(), vect_.n_data));
        }
        // String lengths are read in the data's byte order.
        reader::ByteCursor cursor(bytes, 0, data_order_);
        DecodedVect out;
        out.texts.reserve(static_cast<std::size_t>(vect_.n_data));
        for (std::uint64_t i = 0; i < vect_.n_data; ++i) {
            auto text = cursor.get_string();
            if (!text) {
                return fail(fmt::format("string {}: {}", i, text.error()));
            }
            out.texts.push_back(std::move(*text));
        }
        // Any byte after the last string is rejected.
        if (cursor.remaining() != 0) {
            return fail(fmt::format("{} bytes follow the last string", cursor.remaining()));
        }
        return out;
    }

    // Inflates the zlib stream to exactly `size` bytes, or for an unknown
    // size to as much as the stored size can stand for within the limit.
    std::expected<std::vector<std::byte>, Error> inflate(std::optional<std::uint64_t> size) {
        // The input can expand at most kDeflateRatio times, plus 1024 bytes of slack, and never
        // past max_bytes. For example, 100 stored bytes bound the output at 104224 bytes. On
        // overflow the limit alone applies.
        std::uint64_t bound = 0;
        if (__builtin_mul_overflow(stored_.size(), kDeflateRatio, &bound)) {
            bound = max_bytes_;
        }
        bound = std::min(bound + 1024, max_bytes_);
        // A known size beyond the bound is rejected without inflating.
        if (size && *size > bound) {
            return fail(fmt::format("{} compressed bytes cannot inflate to {} bytes", stored_.size(), *size));
        }
        auto state = std::make_unique_for_overwrite<inflate_state>();  // isal_inflate_init sets it up
        isal_inflate_init(state.get());
        // Makes igzip expect a zlib header and trailer around the deflate data.
        state->crc_flag = ISAL_ZLIB;
        state->next_in = reinterpret_cast<std::uint8_t*>(const_cast<std::byte*>(stored_.data()));
        // One byte more than a known size: the stream must end within it.
        std::vector<std::byte> out(static_cast<std::size_t>(
            size ? *size + 1 : std::min<std::uint64_t>(bound, 1 << 16)));
        // Counts the input not yet handed to igzip.
        std::uint64_t in_left = stored_.size();
        std::size_t produced = 0;
        for (;;) {
            // igzip's counts are 32-bit, so input and output go in slices of at most 2^30 bytes.
            const auto in_chunk = static_cast<std::uint32_t>(std::min<std::uint64_t>(in_left, 1u << 30));
            if (state->avail_in == 0 && in_left > 0) {
                state->avail_in = in_chunk;
                in_left -= in_chunk;
            }
            state->next_out = reinterpret_cast<std::uint8_t*>(out.data() + produced);
            const auto room = static_cast<std::uint32_t>(std::min<std::size_t>(out.size() - produced, 1u << 30));
            state->avail_out = room;
            const int status = isal_inflate(state.get());
            // Whatever igzip used of the room offered is the amount just written.
            produced += room - state->avail_out;
            if (status != ISAL_DECOMP_OK) {
                return fail(fmt::format("the zlib data is damaged (igzip status {})", status));
            }
            // The end of the zlib stream stops the loop.
            if (state->block_state == ISAL_BLOCK_FINISH) {
                break;
            }
            // With all input used, room left over and no end reached, the stream is truncated.
            if (state->avail_in == 0 && in_left == 0 && state->avail_out != 0) {
                return fail("the zlib data ends early");
            }
            // A full buffer with a known size means the extra byte was written, so the data is
            // longer than expected. With an unknown size the buffer doubles (65536, 131072, …) up
            // to the bound.
            if (produced == out.size()) {
                if (size || out.size() >= bound) {
                    return fail(fmt::format("the zlib data inflates to more than {} bytes", out.size()));
                }
                out.resize(static_cast<std::size_t>(std::min<std::uint64_t>(bound, out.size() * 2)));
            }
        }
        // Input left after the stream's end is rejected.
        if (state->avail_in != 0 || in_left != 0) {
            return fail("bytes follow the end of the zlib data");
        }
        // A stream that ends short of the known size is rejected.
        if (size && produced != *size) {
            return fail(fmt::format("the zlib data inflates to {} bytes, not {}", produced, *size));
        }
        out.resize(produced);
        return out;
    }

    std::span<const std::byte> stored_;
    // A reference, so a Decoder must not outlive the StoredVect it was given.
    const StoredVect& vect_;
    ByteOrder file_order_;
    std::uint64_t max_bytes_;
    std::uint16_t scheme_ = 0;
    ByteOrder data_order_ = ByteOrder::Little;
};

}  // namespace

// A string type reports size 0 so that decode can tell it apart from numbers.
std::optional<std::size_t> stored_element_size(std::uint16_t type) {
    if (type == kVectTypeString) {
        return 0;
    }
    // element_size gives 0 for a number VectType does not name.
    const std::size_t size = element_size(static_cast<VectType>(type));
    if (size == 0) {
        return std::nullopt;
    }
    return size;
}

std::expected<DecodedVect, Error> decode_vector(const FrameFile& file, const StoredVect& vect,
                                                std::uint64_t max_bytes) {
    // Takes the vector's bytes from the file, using the file header's byte order for raw data.
    return decode_vector(file.stored_data(vect), vect, file.header.byte_order, max_bytes);
}

std::expected<DecodedVect, Error> decode_vector(std::span<const std::byte> stored,
                                                const StoredVect& vect, ByteOrder file_order,
                                                std::uint64_t max_bytes) {
    // Each call builds a fresh Decoder, because its scheme and order are set per vector.
    return Decoder(stored, vect, file_order, max_bytes).decode();
}

}  // namespace gwf
