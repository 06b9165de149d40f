/*
 * Tests the command-line parser and the option-value parsers it relies on. `parse` adds a program
 * name to the front of each argument list, so every case lists only its options. Results come back
 * as `std::expected`. Success gives a `Config`. Usage errors, help and version all give a
 * `CommandLineExit` holding an exit status and the text meant for stdout and stderr. The tests
 * cover the defaults, each option's field, the accepted spellings, usage errors that exit with
 * status 2, the wording of error messages, and help and version output that exits with status 0.
 */
#include "vorlex/startup/config.hpp"
#include "vorlex/startup/option_values.hpp"

#include <gtest/gtest.h>

#include <array>
#include <limits>
#include <string>
#include <vector>

namespace {

using namespace vorlex;

// Takes the vector by value so the name can be inserted without touching the caller's list;
// element 0 plays the part of argv[0] and is not read as an option.
std::expected<Config, CommandLineExit> parse(std::vector<std::string> args) {
    args.insert(args.begin(), "vorlex");
    return parse_command_line(args);
}

// Uses EXPECT rather than ASSERT so the caller still gets a value to compare. gtest evaluates the
// streamed message only when the expectation fails, so `error()` is read only when there is an
// error. A default `Config` stands in on failure.
Config parse_ok(std::vector<std::string> args) {
    auto config = parse(args);
    EXPECT_TRUE(config) << config.error().stderr_text;
    return config ? *config : Config{};
}

// Only an optional single plus and decimal digits are accepted, and leading zeros are allowed. The
// full 64-bit range is valid, while whitespace, a minus sign, hex and exponents are all refused.
TEST(OptionValues, UnsignedAcceptsOnlyAPlusAndDigits) {
    EXPECT_EQ(parse_unsigned("0"), 0U);
    EXPECT_EQ(parse_unsigned("+16"), 16U);
    EXPECT_EQ(parse_unsigned("007"), 7U);
    EXPECT_EQ(parse_unsigned("18446744073709551615"), std::numeric_limits<std::uint64_t>::max());
    // The last entry is one past the 64-bit maximum, so overflow is refused instead of wrapping to
    // 0.
    for (const char* bad : {"", "+", "-1", "1.5", " 1", "1 ", "0x10", "1e3", "++1", "18446744073709551616"}) {
        EXPECT_FALSE(parse_unsigned(bad)) << bad;
    }
}

// The text is parsed as a signed 64-bit number first and range-checked second, which gives two
// kinds of error. Example: -9223372036854775808 fits int64, so it gets the range message quoting
// the text. 9223372036854775808 is one past int64's maximum, so it fails earlier with "too large".
// "-0" parses to 0, which is in range.
TEST(OptionValues, PortIsASigned64BitNumberInRange) {
    EXPECT_EQ(parse_port("0"), 0);
    EXPECT_EQ(parse_port("65535"), 65535);
    EXPECT_EQ(parse_port("+80"), 80);
    EXPECT_EQ(parse_port("-0"), 0);
    EXPECT_EQ(parse_port("65536").error(), "65536 is not in 0..=65535");
    EXPECT_EQ(parse_port("-1").error(), "-1 is not in 0..=65535");
    EXPECT_EQ(parse_port("9223372036854775808").error(), "number too large to fit in target type");
    EXPECT_EQ(parse_port("-9223372036854775808").error(), "-9223372036854775808 is not in 0..=65535");
    EXPECT_EQ(parse_port("-9223372036854775809").error(), "number too small to fit in target type");
    EXPECT_FALSE(parse_port(""));
    EXPECT_FALSE(parse_port("80a"));
}

// Matching is exact and case-sensitive, and the result is the index in list order. The error
// message lists the choices in that same order.
TEST(OptionValues, ChoicesAreExactAndListedInOrder) {
    constexpr std::array<std::string_view, 3> choices{"simple", "by-gps", "by-prefix-and-gps"};
    EXPECT_EQ(parse_choice("by-gps", choices), 1U);
    EXPECT_EQ(parse_choice("BY-GPS", choices).error(),
              "possible values: simple, by-gps, by-prefix-and-gps");
}

// `ifo_description_file` defaults to `nullopt`, which differs from an explicitly empty path (see
// the `AcceptedForms` case). Every flag starts false.
TEST(CommandLine, EmptyCommandLineGivesEveryDefault) {
    Config config = parse_ok({});
    EXPECT_EQ(config.source, "mbuf://local_dc?size_mb=100;file:///tmp/daq/master");
    EXPECT_EQ(config.frame_type, "X-X1_R");
    EXPECT_EQ(config.frame_dir, "frames/raw");
    EXPECT_EQ(config.period, 16U);
    EXPECT_EQ(config.second_frame_type, "X-X1_T");
    EXPECT_EQ(config.second_frame_dir, "frames/trend/second");
    EXPECT_EQ(config.second_frame_period, 10U);
    EXPECT_EQ(config.minute_frame_type, "X-X1_M");
    EXPECT_EQ(config.minute_frame_dir, "frames/trend/minute");
    EXPECT_EQ(config.minute_frame_period, 60U);
    EXPECT_EQ(config.minute_raw_trend_dir, "frames/trend/raw-trend");
    EXPECT_EQ(config.minute_raw_trend_period, 5U);
    EXPECT_EQ(config.raw_writers, 2U);
    EXPECT_EQ(config.nds_port, 8088);
    EXPECT_EQ(config.directory_style, DirectoryStyle::Simple);
    EXPECT_EQ(config.epics_prefix, "X2:DAQ-NEW");
    EXPECT_EQ(config.ifo_description_file, std::nullopt);
    EXPECT_EQ(config.run_number_server, "");
    EXPECT_EQ(config.run_number_version, RunNumberVersion::Latest);
    EXPECT_EQ(config.dump_graph, "");
    for (bool flag : {config.raw_frames, config.status_all_channels, config.second_trend_frames,
                      config.minute_trend_frames, config.minute_raw_trends, config.nds, config.ruk,
                      config.vam, config.test_x2, config.post_processed, config.dump_ifo_description}) {
        EXPECT_FALSE(flag);
    }
}

TEST(CommandLine, EveryOptionFillsItsField) {
    Config config = parse_ok({"--source", "grpc://h;file:///c", "--frame-type", "A", "--frame-dir", "B",
                              "--period", "32", "--second-frame-type", "C", "--second-frame-dir", "D",
                              "--second-frame-period", "20", "--minute-frame-type", "E",
                              "--minute-frame-dir", "F", "--minute-frame-period", "120",
                              "--minute-raw-trend-dir", "G", "--minute-raw-trend-period", "7",
                              "--raw-frames", "--raw-writers", "4", "--status-all-channels",
                              "--second-trend-frames", "--minute-trend-frames", "--minute-raw-trends",
                              "--nds", "--nds-port", "9000", "--directory-style", "by-prefix-and-gps",
                              "--epics-prefix", "P:", "--vam", "--dump-ifo-description",
                              "--run-number-server", "rn:1", "--run-number-version", "v0-broken",
                              "--dump-graph", "g.dot"});
    // Aggregate initialization follows the declaration order of `Config`'s members, so this list
    // must change whenever that struct does. Only one detector flag is set, because the detector
    // flags exclude each other (see the usage-error cases).
    Config expected{"grpc://h;file:///c", "A", "B", 32, "C", "D", 20, "E", "F", 120, "G", 7, true, 4,
                    true, true, true, true, true, 9000, DirectoryStyle::ByPrefixAndGps, "P:",
                    false, true, false, false, std::nullopt, true, "rn:1",
                    RunNumberVersion::V0Broken, "g.dot"};
    EXPECT_EQ(config, expected);
}

// `--opt=value` and `--opt value` are both accepted. Zero is valid for the period, the writer
// count and the port, and 65535 is the top of the port range.
TEST(CommandLine, AcceptedForms) {
    EXPECT_EQ(parse_ok({"--period=5"}).period, 5U);
    EXPECT_EQ(parse_ok({"--period", "+5"}).period, 5U);
    EXPECT_EQ(parse_ok({"--period", "0"}).period, 0U);
    EXPECT_EQ(parse_ok({"--raw-writers", "0"}).raw_writers, 0U);
    EXPECT_EQ(parse_ok({"--nds-port", "0"}).nds_port, 0);
    EXPECT_EQ(parse_ok({"--nds-port=65535"}).nds_port, 65535);
    EXPECT_EQ(parse_ok({"--directory-style", "by-gps"}).directory_style, DirectoryStyle::ByGps);
    EXPECT_EQ(parse_ok({"--run-number-version", "v1"}).run_number_version, RunNumberVersion::V1);
    // Text values are kept as given, with no trimming; multi-byte text passes through byte for
    // byte.
    EXPECT_EQ(parse_ok({"--source", " spaced "}).source, " spaced ");
    EXPECT_EQ(parse_ok({"--epics-prefix", "caf\xC3\xA9"}).epics_prefix, "caf\xC3\xA9");
    // The empty text is a value like any other.
    EXPECT_EQ(parse_ok({"--run-number-server", ""}), parse_ok({}));
    // `--dump-graph=` supplies an empty value, which equals the default, so the whole `Config`
    // compares equal to the defaults.
    EXPECT_EQ(parse_ok({"--dump-graph="}), parse_ok({}));
    // An explicitly empty path becomes an engaged optional holding "", not `nullopt`.
    EXPECT_EQ(parse_ok({"--ifo-description-file", ""}).ifo_description_file, "");
    // No option requires another.
    EXPECT_EQ(parse_ok({"--nds-port", "1", "--frame-dir", "x"}).nds, false);
    // After "--" everything is a positional argument, which the command has none of.
    EXPECT_FALSE(parse({"--", "--nds=true"}));
}

// The cases cover conflicting detector choices, repeated options, values attached to flags,
// malformed, missing or out-of-range numbers, wrong-case choices, unknown and short options,
// positional arguments and invalid UTF-8. Each one must exit with status 2, print nothing on
// stdout, and put an "error: " line plus the usage line on stderr.
TEST(CommandLine, UsageErrorsExitWithStatus2OnStandardError) {
    const std::vector<std::vector<std::string>> cases = {
        {"--ruk", "--vam"},
        {"--vam", "--ruk"},
        {"--test-x2", "--ruk"},
        {"--post-processed", "--ifo-description-file", "f.toml"},
        {"--ifo-description-file", "", "--vam"},
        {"--ruk", "--vam", "--dump-ifo-description"},
        {"--nds", "--nds"},
        {"--period", "1", "--period", "1"},
        {"--nds=true"},
        {"--nds=false"},
        {"--raw-frames="},
        {"--nds-port", "65536"},
        {"--nds-port", "-1"},
        {"--period", "1.5"},
        {"--period", "-1"},
        {"--period="},
        {"--period", ""},
        {"--period"},
        {"--raw-writers", "two"},
        {"--directory-style", "BY-GPS"},
        {"--run-number-version", "V1"},
        {"--unknown"},
        {"--ruk", "positional"},
        {"-x"},
        {"--source", "bad\xFFutf8"},
        {"bad\xC3"},
    };
    // `args.front()` tags a failure only by its first argument, and several cases share one, such
    // as `--ruk`.
    for (const auto& args : cases) {
        auto result = parse(args);
        // ASSERT returns from the whole test, skipping the remaining cases. That is needed because
        // reading `error()` from a successful result would be invalid.
        ASSERT_FALSE(result) << args.front();
        EXPECT_EQ(result.error().status, 2) << args.front();
        EXPECT_EQ(result.error().stdout_text, "") << args.front();
        EXPECT_TRUE(result.error().stderr_text.starts_with("error: ")) << args.front();
        EXPECT_NE(result.error().stderr_text.find("\nUsage: vorlex [OPTIONS]\n"), std::string::npos);
    }
}

// The value parsers' own messages are embedded in stderr unchanged, including the choice list and
// the port range text.
TEST(CommandLine, ErrorMessagesNameTheProblem) {
    EXPECT_NE(parse({"--directory-style", "BY-GPS"}).error().stderr_text.find(
                  "possible values: simple, by-gps, by-prefix-and-gps"),
              std::string::npos);
    EXPECT_NE(parse({"--nds-port", "65536"}).error().stderr_text.find("65536 is not in 0..=65535"),
              std::string::npos);
    EXPECT_NE(parse({"--source", "\xFF"}).error().stderr_text.find("invalid UTF-8"), std::string::npos);
}

// Help and version also come back on the error side, but with status 0, all their text on stdout
// and an empty stderr.
TEST(CommandLine, HelpAndVersionGoToStandardOutput) {
    for (const char* flag : {"-V", "--version"}) {
        auto result = parse({flag});
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().status, 0);
        EXPECT_EQ(result.error().stdout_text, "vorlex 0.1.0\n");
        EXPECT_EQ(result.error().stderr_text, "");
    }
    for (const char* flag : {"-h", "--help"}) {
        auto result = parse({flag});
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().status, 0);
        const std::string& help = result.error().stdout_text;
        // Spot-checks the help text: choice lists appear in braces, the default port shows as
        // "=8088", and the value name is shown after `--dump-graph`.
        for (const char* expected :
             {"--status-all-channels", "(pelk only; breaks byte-for-byte compatibility with legacy vorlex frames)",
              "Period of the of raw minute trend writes in minutes", "MINUTE_RAW_TREND_PERIOD",
              "Use data is post processed data, not direct IFO data", "{simple,by-gps,by-prefix-and-gps}",
              "{v0-broken,v1,latest}", "=8088", "--dump-graph DUMP_GRAPH"}) {
            EXPECT_NE(help.find(expected), std::string::npos) << expected;
        }
    }
}

}  // namespace
