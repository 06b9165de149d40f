/*
 * Compares the C++ pattern functions with the Python module pattern.py and checks their basic
 * properties. python_values runs the script through popen for a channel name, GPS second, type and
 * list of indexes, collecting one printed line per index. text_of and normalise print both sides
 * through the same 17-digit stream, so the comparison is on values rather than on formatting. The
 * other tests check that the base depends on name and second, that writing samples in pieces
 * matches writing them at once, and that expected_samples zeroes the samples a rate leaves
 * uncarried.
 */
#include "fe_sim/pattern.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <complex>
#include <cstdio>
#include <cstring>
#include <memory>
#include <sstream>

namespace fe_sim {
namespace {

using ifo_stream::DataType;

// The values pattern.py prints for the given indexes, one line each.
std::vector<std::string> python_values(const std::string& name, std::uint32_t gps, DataType type,
                                       const std::vector<std::uint64_t>& indexes) {
    // The single quotes keep the channel name one shell argument; VORLEX_SOURCE_DIR is supplied by
    // the build.
    std::string command = fmt::format("/usr/bin/python3 {}/tools/fe_sim/pattern.py '{}' {} {}", VORLEX_SOURCE_DIR,
                                      name, gps, ifo_stream::data_type_name(type));
    for (auto i : indexes) command.append(fmt::format(" {}", i));
    // pclose as the deleter closes the pipe on every return path; if popen fails the pointer is
    // null, the loop never runs and the empty result fails the size assertion in the caller.
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    std::vector<std::string> lines;
    char line[256];
    while (pipe && std::fgets(line, sizeof line, pipe.get())) {
        // strcspn stops at the newline, so it is dropped; a line longer than 255 characters would
        // arrive as several entries.
        lines.emplace_back(line, std::strcspn(line, "\n"));
    }
    return lines;
}

template <typename T>
std::string text_of(const std::byte* at) {
    T value;
    // memcpy reads the value from a byte buffer that need not be aligned for T.
    std::memcpy(&value, at, sizeof value);
    std::ostringstream out;
    out.precision(17);
    if constexpr (std::is_same_v<T, std::complex<float>>) {
        out << double(value.real()) << " " << double(value.imag());
    } else if constexpr (std::is_floating_point_v<T>) {
        out << double(value);
    } else {
        // Unary plus promotes 8-bit integers so they print as numbers, not characters.
        out << +value;
    }
    return out.str();
}

std::string normalise(const std::string& python) {
    // Python prints 1.5 and -2.0; compare numerically through the same printer.
    std::istringstream in(python);
    std::ostringstream out;
    out.precision(17);
    std::string field;
    bool first = true;
    while (in >> field) {
        if (!first) out << " ";
        first = false;
        // Fields with '.', 'e' or 'n' (decimals, exponents, nan, inf) go through strtod and back
        // out, so Python's "-2.0" becomes "-2" just as C++ prints the value; plain integers pass
        // as text and keep all 64 bits.
        if (field.find_first_of(".en") != std::string::npos) {
            out << std::strtod(field.c_str(), nullptr);
        } else {
            out << field;
        }
    }
    return out.str();
}

TEST(Pattern, EqualsThePythonModuleForEveryType) {
    // The indexes take in the first few samples, both sides of 16, 255 and one high index.
    const std::vector<std::uint64_t> indexes = {0, 1, 2, 15, 16, 255, 1000, 16383};
    for (DataType type : ifo_stream::kAllDataTypes) {
        const std::string name = fmt::format("X1:FES3-CHECK_{}", ifo_stream::data_type_name(type));
        const std::uint32_t gps = 1400000123;
        auto expected = python_values(name, gps, type, indexes);
        ASSERT_EQ(expected.size(), indexes.size()) << ifo_stream::data_type_name(type);
        const std::size_t width = ifo_stream::data_type_width(type);
        std::vector<std::byte> bytes(width);
        for (std::size_t k = 0; k < indexes.size(); ++k) {
            // One sample at index indexes[k] is written into a buffer exactly one sample wide.
            write_samples(type, second_base(name_seed(name), gps), indexes[k], 1, bytes);
            std::string mine;
            // Any type without a case leaves mine empty, and the comparison fails.
            switch (type) {
                case DataType::Int8: mine = text_of<std::int8_t>(bytes.data()); break;
                case DataType::Int16: mine = text_of<std::int16_t>(bytes.data()); break;
                case DataType::Int32: mine = text_of<std::int32_t>(bytes.data()); break;
                case DataType::Int64: mine = text_of<std::int64_t>(bytes.data()); break;
                case DataType::Float32: mine = text_of<float>(bytes.data()); break;
                case DataType::Float64: mine = text_of<double>(bytes.data()); break;
                case DataType::Complex32: mine = text_of<std::complex<float>>(bytes.data()); break;
                case DataType::UInt8: mine = text_of<std::uint8_t>(bytes.data()); break;
                case DataType::UInt16: mine = text_of<std::uint16_t>(bytes.data()); break;
                case DataType::UInt32: mine = text_of<std::uint32_t>(bytes.data()); break;
                case DataType::UInt64: mine = text_of<std::uint64_t>(bytes.data()); break;
            }
            EXPECT_EQ(mine, normalise(expected[k])) << ifo_stream::data_type_name(type) << " index " << indexes[k];
        }
    }
}

TEST(Pattern, DependsOnNameSecondAndIndex) {
    const auto a = second_base(name_seed("X1:A"), 100);
    EXPECT_NE(a, second_base(name_seed("X1:B"), 100));
    EXPECT_NE(a, second_base(name_seed("X1:A"), 101));
    EXPECT_NE(pattern_word(a, 0), pattern_word(a, 1));
    // Written in pieces or at once, the samples are the same.
    std::vector<std::byte> whole(32 * 4), pieces(32 * 4);
    write_samples(DataType::Float32, a, 0, 32, whole);
    write_samples(DataType::Float32, a, 0, 16, std::span(pieces).first(64));
    write_samples(DataType::Float32, a, 16, 16, std::span(pieces).subspan(64));
    EXPECT_EQ(whole, pieces);
}

TEST(Pattern, ExpectedSamplesLeaveTheUncarriedTailZero) {
    ifo_stream::IFOChannel channel;
    channel.name = "X1:ODD";
    channel.data_type = DataType::UInt16;
    channel.data_rate = 100;
    // At rate 100, each of the 16 cycles carries 100 / 16 = 6 whole samples, so 96 are carried and
    // indexes 96 to 99 must stay zero.
    auto samples = std::get<std::vector<std::uint16_t>>(expected_samples(channel, 5));
    ASSERT_EQ(samples.size(), 100u);
    // The last carried sample equals the pattern word for index 95, truncated to 16 bits.
    EXPECT_EQ(samples[95], static_cast<std::uint16_t>(pattern_word(second_base(name_seed("X1:ODD"), 5), 95)));
    for (std::size_t i = 96; i < 100; ++i) EXPECT_EQ(samples[i], 0);
}

}  // namespace
}  // namespace fe_sim
