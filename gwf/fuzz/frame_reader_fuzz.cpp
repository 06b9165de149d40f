// libFuzzer target: the frame file reader and the vector decoder on
// arbitrary bytes. Checksums are verified only for inputs whose first byte is
// odd: a mutated file rarely keeps its CRCs, and the walk past a bad
// checksum is what most of the parsing is.

#include <cstdint>
#include <cstring>
#include <vector>

#include "gwf/frame_reader.hpp"
#include "gwf/vector_decoder.hpp"

namespace {

// Decoding stops here, so that a few bytes claiming gigabytes do not
// exhaust the fuzzer's memory.
constexpr std::uint64_t kDecodeLimit = std::uint64_t{64} << 20;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<std::byte> bytes(size);
    if (size > 0) {
        std::memcpy(bytes.data(), data, size);
    }
    const bool verify = size > 0 && (data[0] & 1u) != 0;
    gwf::FrameFileReader reader(gwf::ReadOptions{.verify_checksums = verify});
    auto file = reader.read_bytes(std::move(bytes));
    if (!file) {
        return 0;
    }
    gwf::for_each_vector(*file, [&](const std::string&, const gwf::StoredVect& v) {
        (void)gwf::decode_vector(*file, v, kDecodeLimit);
        return true;
    });
    return 0;
}
