/*
 * Tests writing and reading the TOML detector description. `kSample` is exactly what
 * `serialize_ifo_description` produces for `sample_ifo_description`, and what
 * `load_ifo_description` must read back. The `IfoDescriptionFile` fixture gives each test its own
 * temporary directory and writes numbered files into it. `with_line` derives variants of the
 * sample by replacing or dropping one key's line. Parse failures carry a "cannot parse '<path>': "
 * prefix, while files that cannot be read report "cannot read '<path>': ".
 */
#include "vorlex/startup/ifo_description.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>

#include <fmt/format.h>
#include <unistd.h>
#include <string>

namespace {

using namespace vorlex;

// Twelve lines in field order. The 32-bit fields appear with more digits than `debug_float`'s
// short form gives for those fields.
const std::string kSample =
    "name = \"H1\"\n"
    "prefix = \"H1\"\n"
    "latitude = 0.8119199551\n"
    "longitude = -2.0840000343\n"
    "elevation = 142.5540008544922\n"
    "arm_x_azimuth = 5.654898643493652\n"
    "arm_y_azimuth = 4.083674430847168\n"
    "arm_x_altitude = -0.0006195000023581088\n"
    "arm_y_altitude = 0.00001249999968422344\n"
    "arm_x_midpoint = 449.0\n"
    "arm_y_midpoint = 449.0\n"
    "local_time = -28800\n";

class IfoDescriptionFile : public testing::Test {
protected:
    // A counter names each file, so several writes in one test never overwrite each other. Binary
    // mode writes the bytes unchanged, which the invalid-UTF-8 case needs. The temporary stream is
    // flushed and closed before the path is returned.
    std::string write(const std::string& text) {
        std::string path = (dir_ / fmt::format("ifo{}.toml", count_++)).string();
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }

    // The sample with the line of `key` replaced (or dropped when empty).
    static std::string with_line(const std::string& key, const std::string& line) {
        std::string text = kSample;
        // Searching for "key = " matches the start of that key's line. The key must occur in
        // `kSample`: with npos, `replace` would throw `std::out_of_range`.
        auto start = text.find(key + " = ");
        // The +1 takes in the newline, so the whole line is replaced; a non-empty replacement
        // supplies its own newline.
        auto end = text.find('\n', start) + 1;
        text.replace(start, end - start, line.empty() ? "" : line + "\n");
        return text;
    }

    // On unexpected success it records a failure and returns an empty string.
    std::string parse_error(const std::string& text) {
        auto path = write(text);
        auto result = load_ifo_description(path);
        EXPECT_FALSE(result) << text;
        if (result) return {};
        EXPECT_TRUE(result.error().starts_with("cannot parse '" + path + "': ")) << result.error();
        return result.error();
    }

    void SetUp() override {
        // The seed plus the process id keeps concurrent test processes that share `TempDir` out of
        // each other's directories.
        dir_ = std::filesystem::path(testing::TempDir()) /
               fmt::format("vorlex_ifo_{}", testing::UnitTest::GetInstance()->random_seed() + ::getpid());
        std::filesystem::create_directories(dir_);
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    std::filesystem::path dir_;
    int count_ = 0;
};

TEST(IfoDescriptionWriter, SampleIsTheTwelveLines) {
    EXPECT_EQ(serialize_ifo_description(sample_ifo_description()), kSample);
}

// A name with a quote, backslash and newline is escaped. -0.0 keeps its sign, 1e20 is written
// positionally with ".0", NaN and -infinity are written in lower case, and 0 becomes "0.0".
TEST(IfoDescriptionWriter, ValuesWithoutAShortForm) {
    CustomDetectorDescription d = sample_ifo_description();
    d.name = "a\"b\\c\n";
    d.latitude = -0.0;
    d.longitude = 1e20;
    d.elevation = std::numeric_limits<float>::quiet_NaN();
    d.arm_x_azimuth = -std::numeric_limits<float>::infinity();
    d.arm_y_azimuth = 0.0F;
    auto text = serialize_ifo_description(d);
    EXPECT_NE(text.find("name = \"a\\\"b\\\\c\\n\"\n"), std::string::npos);
    EXPECT_NE(text.find("latitude = -0.0\n"), std::string::npos);
    EXPECT_NE(text.find("longitude = 100000000000000000000.0\n"), std::string::npos);
    EXPECT_NE(text.find("elevation = nan\n"), std::string::npos);
    EXPECT_NE(text.find("arm_x_azimuth = -inf\n"), std::string::npos);
    EXPECT_NE(text.find("arm_y_azimuth = 0.0\n"), std::string::npos);
}

TEST_F(IfoDescriptionFile, SampleReadsBackFieldByField) {
    auto loaded = load_ifo_description(write(kSample));
    ASSERT_TRUE(loaded) << loaded.error();
    EXPECT_EQ(*loaded, sample_ifo_description());
}

TEST_F(IfoDescriptionFile, OrderAndExtraKeysDoNotMatter) {
    // Taking the sample only up to `local_time` drops that line, so moving it to the front does
    // not create a duplicate key. Unknown keys and tables are ignored.
    std::string reordered = "local_time = -28800\nextra = \"x\"\nnumber = 5\n" +
                            kSample.substr(0, kSample.find("local_time")) + "[nested]\nkey = 1\n";
    auto loaded = load_ifo_description(write(reordered));
    ASSERT_TRUE(loaded) << loaded.error();
    EXPECT_EQ(*loaded, sample_ifo_description());
}

TEST_F(IfoDescriptionFile, IntegersConvertToFloats) {
    // An integer literal is accepted for a 32-bit float field.
    auto loaded = load_ifo_description(write(with_line("elevation", "elevation = 142")));
    ASSERT_TRUE(loaded) << loaded.error();
    EXPECT_EQ(loaded->elevation, 142.0F);
}

// Each case swaps one line and checks a substring of the message. 1e39 and -3.5e38 exceed the
// 32-bit range and are refused rather than turned into infinities. The duplicate-key case has an
// empty expectation, so it checks only that parsing fails with the usual prefix.
TEST_F(IfoDescriptionFile, RefusedValues) {
    const struct {
        std::string key;
        std::string line;
        std::string expected;
    } cases[] = {
        {"local_time", "local_time = 1.5", "invalid type: floating point `1.5`, expected i32 for key `local_time`"},
        {"local_time", "local_time = 2147483648", "invalid value: integer `2147483648`, expected i32"},
        {"name", "name = 5", "invalid type: integer `5`, expected a string for key `name`"},
        {"latitude", "latitude = \"north\"", "invalid type: string \"north\", expected f64"},
        {"elevation", "elevation = true", "invalid type: boolean `true`, expected f32"},
        // Beyond the 32-bit range: refused, not turned into an infinity.
        {"elevation", "elevation = 1e39", "invalid value: floating point `1e39`, expected a number in the f32 range for key `elevation`"},
        {"arm_x_midpoint", "arm_x_midpoint = -3.5e38", "for key `arm_x_midpoint`"},
        {"name", "name = \"H1\"\nname = \"H2\"", ""},  // duplicate key: the reader's own message
    };
    for (const auto& c : cases) {
        auto error = parse_error(with_line(c.key, c.line));
        EXPECT_NE(error.find(c.expected), std::string::npos) << error;
    }
}

// Both `local_time` and `name` are bad here, but `local_time` now comes first in the file, so its
// error is the one reported.
TEST_F(IfoDescriptionFile, TheFirstBadEntryInTheFileIsReported) {
    std::string text = with_line("name", "name = 5");
    text = "local_time = \"late\"\n" + text.substr(0, text.find("local_time"));
    auto error = parse_error(text);
    EXPECT_NE(error.find("for key `local_time`"), std::string::npos) << error;
}

// The largest 32-bit value and an explicit -inf are kept exactly. 1e-50 silently becomes 0 rather
// than being refused.
TEST_F(IfoDescriptionFile, ValuesAtThe32BitEdgesAreKept) {
    auto largest = load_ifo_description(write(with_line("elevation", "elevation = 3.4028235e38")));
    ASSERT_TRUE(largest) << largest.error();
    EXPECT_EQ(largest->elevation, std::numeric_limits<float>::max());
    auto infinite = load_ifo_description(write(with_line("elevation", "elevation = -inf")));
    ASSERT_TRUE(infinite) << infinite.error();
    EXPECT_EQ(infinite->elevation, -std::numeric_limits<float>::infinity());
    auto tiny = load_ifo_description(write(with_line("elevation", "elevation = 1e-50")));
    ASSERT_TRUE(tiny) << tiny.error();
    EXPECT_EQ(tiny->elevation, 0.0F);
}

// An empty file reports `name`, the first field. Dropping both `name` and `local_time` still
// reports `name`, so the first missing field in declaration order is the one named.
TEST_F(IfoDescriptionFile, MissingFieldsAreNamedInFieldOrder) {
    EXPECT_TRUE(parse_error("").ends_with("missing field `name`"));
    EXPECT_TRUE(parse_error(with_line("local_time", "")).ends_with("missing field `local_time`"));
    std::string without_both = with_line("local_time", "");
    without_both = without_both.substr(without_both.find('\n') + 1);
    EXPECT_TRUE(parse_error(without_both).ends_with("missing field `name`"));
}

TEST_F(IfoDescriptionFile, InvalidTomlIsAParseError) {
    // A TOML syntax error is reported with its location.
    auto error = parse_error("name = \n");
    EXPECT_NE(error.find("line 1"), std::string::npos) << error;
}

// Open and read failures include the OS error text and number. Invalid UTF-8 counts as a read
// error, not a parse error.
TEST_F(IfoDescriptionFile, UnreadableFilesAreReadErrors) {
    auto missing = load_ifo_description("no/such/file.toml");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "cannot read 'no/such/file.toml': No such file or directory (os error 2)");

    auto directory = load_ifo_description(dir_.string());
    ASSERT_FALSE(directory);
    EXPECT_EQ(directory.error(), "cannot read '" + dir_.string() + "': Is a directory (os error 21)");

    auto path = write("name = \"H\xFF\"\n");
    auto not_utf8 = load_ifo_description(path);
    ASSERT_FALSE(not_utf8);
    EXPECT_EQ(not_utf8.error(), "cannot read '" + path + "': stream did not contain valid UTF-8");
}

}  // namespace
