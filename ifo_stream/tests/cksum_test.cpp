/*
 * Checks the cksum functions against the POSIX cksum algorithm. It covers fixed values,
 * byte-at-a-time updating through CksumState, and agreement with the system cksum command on
 * random data of assorted lengths.
 */
#include "ifo_stream/cksum.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>

namespace ifo_stream {
namespace {

// Runs the system cksum on standard input and reads only the first number printed, the checksum.
std::uint32_t cksum_utility(const std::filesystem::path& file) {
    std::string command = "cksum < '" + file.string() + "'";
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    EXPECT_TRUE(pipe);
    unsigned long value = 0;
    EXPECT_EQ(std::fscanf(pipe.get(), "%lu", &value), 1);
    return static_cast<std::uint32_t>(value);
}

TEST(Cksum, KnownValues) {
    // Empty input must give 4294967295 and "123456789" must give 930766865. A string and a
    // string_view over the same bytes, embedded zeros included, must agree.
    EXPECT_EQ(cksum(""), 4294967295u);
    EXPECT_EQ(cksum("123456789"), 930766865u);
    std::string zeros(1024, '\0');
    EXPECT_EQ(cksum(zeros), cksum(std::string_view(zeros.data(), zeros.size())));
}

TEST(Cksum, IncrementalEqualsOneShot) {
    std::string text = "[H1:CHANNEL]\ndcuid=7\n# comment\n";
    CksumState state;
    // Updating one byte at a time must match the one-shot result.
    for (char c : text) cksum_update(state, std::string_view(&c, 1));
    EXPECT_EQ(cksum_finish(state), cksum(text));
    // Finishing does not consume the state.
    EXPECT_EQ(cksum_finish(state), cksum(text));
}

TEST(Cksum, EqualsTheCksumUtility) {
    auto dir = std::filesystem::temp_directory_path();
    // A fixed seed keeps the data the same from run to run.
    std::mt19937 rng(42);
    // Lengths around the byte boundaries of the appended length.
    for (std::size_t length : {0u, 1u, 255u, 256u, 65535u, 65536u, 70001u}) {
        std::string bytes(length, '\0');
        for (auto& b : bytes) b = static_cast<char>(rng());
        auto file = dir / ("ifo_cksum_" + std::to_string(length));
        std::ofstream(file, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
        EXPECT_EQ(cksum(bytes), cksum_utility(file)) << "length " << length;
        std::filesystem::remove(file);
    }
}

}  // namespace
}  // namespace ifo_stream
