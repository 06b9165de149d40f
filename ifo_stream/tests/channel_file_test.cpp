/*
 * Exercises parse_channel_file, which turns the text of one ini or par file into the channels of a
 * single DCU, and model_name_from_path. Each test feeds in literal file text. It then checks
 * either the parsed channels, their per-cycle byte sizes, running offsets and the file checksum,
 * or the exact error returned. Errors are compared through their debug strings, so an expected
 * IfoStreamError built here matches on both its kind and its text.
 */
#include "ifo_stream/channel_config.hpp"
#include "ifo_stream/cksum.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ifo_stream {
namespace {

// Shorthand for the General error kind, whose text the broken-file tables compare word for word.
IfoStreamError general(std::string text) { return IfoStreamError::general(std::move(text)); }

// The error's debug form, or "ok".
template <typename T>
std::string outcome(const std::expected<T, IfoStreamError>& result) {
    // Turning both outcomes into one string lets a single EXPECT_EQ show the unexpected value
    // whichever way a case goes.
    return result ? "ok" : result.error().debug();
}

// The comment line and the trailing "; comment" must still parse. The file checksum covers every
// byte, comments included, and [default] supplies datarate to both channels.
const std::string kTwoChannels =
    "# a model\n"
    "[default]\n"
    "datarate = 2048\n"
    "\n"
    "[X1:A]\n"
    "dcuid=7\n"
    "ifoid=1\n"
    "datatype=4\n"
    "[X1:B]\n"
    "dcuid=7\n"
    "ifoid=1\n"
    "datatype=1 ; comment\n";

TEST(ChannelFile, ParsesChannelsWithDefaultsAndOffsets) {
    auto file = parse_channel_file(kTwoChannels);
    ASSERT_TRUE(file) << file.error().debug();
    ASSERT_EQ(file->channels.size(), 2u);
    const IFOChannel& a = file->channels[0];
    EXPECT_EQ(a.name, "X1:A");
    EXPECT_EQ(a.dcu_id, 7);
    EXPECT_EQ(a.ifo_id, 1);
    EXPECT_EQ(a.data_type, DataType::Float32);
    EXPECT_EQ(a.data_rate, 2048);
    // Bytes per cycle are samples per cycle times the sample size, where samples are the rate
    // divided by 16: 2048 / 16 = 128 Float32 samples of 4 bytes gives 512.
    EXPECT_EQ(a.bytes_per_cycle, 512u);
    EXPECT_EQ(a.offset, 0u);
    // Keys left out of a section take these defaults: channel number and acquire 0, gain and slope
    // 1, offset 0 and units "none".
    EXPECT_EQ(a.ch_num, 0);
    EXPECT_EQ(a.acquire, 0);
    EXPECT_EQ(a.signal_gain, 1.0f);
    EXPECT_EQ(a.signal_slope, 1.0f);
    EXPECT_EQ(a.signal_offset, 0.0f);
    EXPECT_EQ(a.units, "none");
    EXPECT_FALSE(a.test_point_dcu);
    const IFOChannel& b = file->channels[1];
    EXPECT_EQ(b.data_type, DataType::Int16);
    EXPECT_EQ(b.data_rate, 2048);
    EXPECT_EQ(b.bytes_per_cycle, 256u);
    // B's offset starts where A's 512 bytes end; its own 256 is 128 Int16 samples of 2 bytes.
    EXPECT_EQ(b.offset, 512u);
    EXPECT_EQ(b.seq_num, 1);
    // crc is the cksum of the whole input text.
    EXPECT_EQ(file->crc, cksum(kTwoChannels));
    EXPECT_FALSE(file->test_points);
    // With no rmid key the file is a regular one, and its owning DCU is the dcuid its channels
    // share.
    EXPECT_EQ(file->owning_dcu, 7);
}

TEST(ChannelFile, KeysValuesAndSections) {
    // Keys match regardless of case and have the spaces around '=' trimmed. The section name keeps
    // its inner and outer spaces, and the unknown key is ignored rather than rejected.
    auto file = parse_channel_file(
        "[ spaced name ]\n"
        "DCUID = 3\n"
        "IfoId=0\n"
        "datatype=10\n"
        "datarate=100\n"
        "UNITS = Volts Per Metre\n"
        "gain=2.5\n"
        "slope=-1e-3\n"
        "offset=+.5\n"
        "chnnum=+40001\n"
        "acquire=3\n"
        "unknown=anything at all\n"
        "datarate=64\n"
        "[Default]\n"
        "dcuid=3\n"
        "ifoid=0\n"
        "datatype=8\n"
        "datarate=16\n");
    ASSERT_TRUE(file) << file.error().debug();
    ASSERT_EQ(file->channels.size(), 2u);
    const IFOChannel& c = file->channels[0];
    EXPECT_EQ(c.name, " spaced name ");
    EXPECT_EQ(c.data_type, DataType::UInt16);
    EXPECT_EQ(c.data_rate, 64);  // the later key wins
    // 64 / 16 = 4 UInt16 samples of 2 bytes each.
    EXPECT_EQ(c.bytes_per_cycle, 8u);
    EXPECT_EQ(c.units, "Volts Per Metre");
    EXPECT_EQ(c.signal_gain, 2.5f);
    EXPECT_EQ(c.signal_slope, -1e-3f);
    EXPECT_EQ(c.signal_offset, 0.5f);
    EXPECT_EQ(c.ch_num, 40001);
    EXPECT_EQ(c.acquire, 3);
    // "Default" is not "default": an ordinary channel.
    EXPECT_EQ(file->channels[1].name, "Default");
    // Int8 at rate 16 is one 1-byte sample, placed after the first channel's 8 bytes.
    EXPECT_EQ(file->channels[1].data_type, DataType::Int8);
    EXPECT_EQ(file->channels[1].offset, 8u);
}

TEST(ChannelFile, BytesPerCycleAndOffsets) {
    // Sizes round down: rate 100 gives 100 / 16 = 6 samples, and rates below 16 give none. Such
    // channels stay in the list but take no space, so E, F and G all start at 124.
    auto file = parse_channel_file(
        "[default]\ndcuid=1\nifoid=0\n"
        "[A]\ndatatype=5\ndatarate=128\n"   // 8 per cycle x 8 bytes = 64
        "[B]\ndatatype=2\ndatarate=128\n"   // 8 x 4 = 32
        "[C]\ndatatype=1\ndatarate=128\n"   // 8 x 2 = 16
        "[D]\ndatatype=1\ndatarate=100\n"   // 6 x 2 = 12
        "[E]\ndatatype=4\ndatarate=8\n"     // 0 per cycle
        "[F]\ndatatype=4\ndatarate=0\n"     // a channel that sends nothing
        "[G]\ndatatype=4\ndatarate=16\n");  // 1 x 4 = 4
    ASSERT_TRUE(file) << file.error().debug();
    std::vector<std::uint64_t> offsets, bytes;
    for (const auto& c : file->channels) offsets.push_back(c.offset), bytes.push_back(c.bytes_per_cycle);
    EXPECT_EQ(bytes, (std::vector<std::uint64_t>{64, 32, 16, 12, 0, 0, 4}));
    EXPECT_EQ(offsets, (std::vector<std::uint64_t>{0, 64, 96, 112, 124, 124, 124}));
}

TEST(ChannelFile, DataTypeCodes) {
    struct Row {
        std::string code;
        std::optional<DataType> type;
    };
    // Only the plain decimal codes 1 to 11 are accepted. A leading zero, a sign, zero, 12, a
    // negative or a fraction all fail with the same parse error.
    const std::vector<Row> rows = {
        {"1", DataType::Int16},   {"2", DataType::Int32},   {"3", DataType::Int64},
        {"4", DataType::Float32}, {"5", DataType::Float64}, {"6", DataType::Complex32},
        {"7", DataType::UInt32},  {"8", DataType::Int8},    {"9", DataType::UInt8},
        {"10", DataType::UInt16}, {"11", DataType::UInt64}, {"01", std::nullopt},
        {"+1", std::nullopt},     {"0", std::nullopt},      {"12", std::nullopt},
        {"-1", std::nullopt},     {"4.0", std::nullopt},
    };
    for (const Row& row : rows) {
        auto file = parse_channel_file("[A]\ndcuid=1\nifoid=0\ndatarate=16\ndatatype=" + row.code + "\n");
        if (row.type) {
            ASSERT_TRUE(file) << row.code;
            EXPECT_EQ(file->channels[0].data_type, *row.type) << row.code;
        } else {
            EXPECT_EQ(outcome(file), general("unable to parse value").debug()) << row.code;
        }
    }
}

TEST(ChannelFile, BrokenFilesAndTheirErrors) {
    const std::string channel = "dcuid=1\nifoid=0\ndatatype=4\ndatarate=16\n";
    struct Row {
        std::string text;
        IfoStreamError error;
    };
    // Where a line goes wrong decides the message. Before any section, a stray key, a non-section
    // line or an unclosed '[' give "parse line". Inside a section, a line without '=', an empty
    // key or an unclosed '[' give "parse2". Invalid UTF-8 gives "peak2" inside a section and
    // "peek1" before the first one. dcuid must fit 0 to 255 and datarate must fit 32 unsigned
    // bits.
    const std::vector<Row> rows = {
        {"dcuid=1\n[A]\n" + channel, general("Error parsing ini or par file (parse line)")},
        {"garbage\n", general("Error parsing ini or par file (parse line)")},
        {"[A\n" + channel, general("Error parsing ini or par file (parse line)")},
        {"[A]\n" + channel + "no equals sign\n", general("Error parsing ini or par file (parse2)")},
        {"[A]\n" + channel + "=value\n", general("Error parsing ini or par file (parse2)")},
        {"[A]\n" + channel + "[B\n", general("Error parsing ini or par file (parse2)")},
        {"[A]\n" + channel + "\xff\xfe\n", general("Error reading ini or par file: stream did not contain valid UTF-8 (peak2)")},
        {"\xc3\x28\n[A]\n" + channel, general("Error reading ini or par file (peek1)")},
        {"[A]\ndcuid=256\n", general("unable to parse value")},
        {"[A]\ndcuid=-1\n", general("unable to parse value")},
        {"[A]\ndcuid=+\n", general("unable to parse value")},
        {"[A]\ndcuid=\n", general("unable to parse value")},
        {"[A]\ndatarate=4294967296\n", general("unable to parse value")},
        {"[A]\ngain=abc\n", general("unable to parse value")},
        {"[A]\ngain=1e\n", general("unable to parse value")},
        {"[A]\ngain=.\n", general("unable to parse value")},
        {"[A]\ndcuid=1\nifoid=0\ndatatype=4\n", {IfoStreamErrorKind::MalformedChannel}},
        {"[A]\ndcuid=1\nifoid=0\ndatarate=16\n", {IfoStreamErrorKind::MalformedChannel}},
        {"[A]\ndcuid=1\ndatatype=4\ndatarate=16\n", {IfoStreamErrorKind::MalformedChannel}},
        {"[A]\nifoid=0\ndatatype=4\ndatarate=16\n", {IfoStreamErrorKind::MalformedChannel}},
        {"[]\n" + channel, {IfoStreamErrorKind::MalformedChannel}},
        {"", {IfoStreamErrorKind::NoChannelsInDcu}},
        {"# only comments\n\n", {IfoStreamErrorKind::NoChannelsInDcu}},
        {"[default]\n" + channel, {IfoStreamErrorKind::NoChannelsInDcu}},
        {"[A]\n" + channel + "[B]\ndcuid=2\nifoid=0\ndatatype=4\ndatarate=16\n",
         general("Mixed DCUs found in an ini or par file")},
        {"[A]\n" + channel + "[B]\nrmid=1\n" + channel,
         general("ini/par file contains both test points and regular channels")},
        {"[A]\ndcuid=1\nifoid=0\ndatatype=4\ndatarate=2147483648\n",
         general("channel A has data rate 2147483648, above the largest rate a channel can have (2147483647)")},
        {"[A]\ndcuid=1\nifoid=0\ndatatype=4\ndatarate=4294967295\n",
         general("channel A has data rate 4294967295, above the largest rate a channel can have (2147483647)")},
        {"[A]\ndcuid=1\nifoid=0\ndatatype=5\ndatarate=2147483647\n",
         general("channel A has data rate 2147483647: the file's channels need 1073741816 bytes per "
                 "cycle, more than a cycle block can carry (133945334)")},
    };
    // A section missing any of dcuid, ifoid, datatype or datarate, or one with an empty name, is a
    // malformed channel, and [default] alone counts as no channel. Rate 2147483647 passes the rate
    // limit, but 2147483647 / 16 = 134217727 Float64 samples need 1073741816 bytes, over the cycle
    // block limit.
    for (const Row& row : rows) {
        EXPECT_EQ(outcome(parse_channel_file(row.text)), row.error.debug()) << row.text;
    }
}

TEST(ChannelFile, FloatSyntax) {
    // Gain accepts an optional sign, a leading or trailing dot, an exponent, and inf, Infinity or
    // NaN in any case. Even 1e99, beyond float range, still parses.
    for (std::string good : {"1", "-1", "+1", "1.", ".5", "1.5e3", "1E-3", "inf", "-Infinity", "NaN", "1e99"}) {
        EXPECT_TRUE(parse_channel_file("[A]\ndcuid=1\nifoid=0\ndatatype=4\ndatarate=16\ngain=" + good + "\n"))
            << good;
    }
    // An exponent needs digits. Hex, a comma decimal, an 'f' suffix, a doubled sign, nan with a
    // payload and an empty value are all rejected.
    for (std::string bad : {"", "e5", "1e", "1e+", "0x10", "1,5", "--1", "1.5f", "nan(1)"}) {
        EXPECT_FALSE(parse_channel_file("[A]\ndcuid=1\nifoid=0\ndatatype=4\ndatarate=16\ngain=" + bad + "\n"))
            << bad;
    }
}

TEST(ChannelFile, TestPointFile) {
    // The rmid key marks a test-point file: the owning DCU and each channel's test_point_dcu come
    // from rmid, while dcu_id keeps the dcuid value.
    auto file = parse_channel_file("[X1:TP]\ndcuid=20\nrmid=9\nifoid=0\ndatatype=4\ndatarate=2048\n");
    ASSERT_TRUE(file);
    EXPECT_TRUE(file->test_points);
    EXPECT_EQ(file->owning_dcu, 9);
    EXPECT_EQ(file->channels[0].test_point_dcu, 9);
    EXPECT_EQ(file->channels[0].dcu_id, 20);
}

TEST(ChannelFile, ModelNames) {
    // The name is the last path part with one trailing ".ini" removed, then one trailing ".par",
    // then a leading "tpchn_", and the rest upper-cased. So "a.par.ini" loses both suffixes,
    // "a.ini.par" keeps ".INI", and a bare ".ini" leaves an empty name.
    EXPECT_EQ(model_name_from_path("/a/b/h1susetmx.ini"), "H1SUSETMX");
    EXPECT_EQ(model_name_from_path("tpchn_h1susetmx.par"), "H1SUSETMX");
    EXPECT_EQ(model_name_from_path("dir.ini/x1abc"), "X1ABC");
    EXPECT_EQ(model_name_from_path("a.par.ini"), "A");
    EXPECT_EQ(model_name_from_path("a.ini.par"), "A.INI");
    EXPECT_EQ(model_name_from_path("/x/.ini"), "");
}

}  // namespace
}  // namespace ifo_stream
