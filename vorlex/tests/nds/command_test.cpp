// Recognising NDS1 command lines: the command table, the status argument and
// request list parsers, and the text rules (UTF-8, white space, log escapes).
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "vorlex/nds/command.hpp"
#include "vorlex/nds/line_text.hpp"

namespace vorlex::nds {
namespace {

using Kind = NdsCommand::Kind;

// Only exact lines match, with case, spacing and the single final ";" all checked. Unterminated
// lines are ignored, except "authorize", which closes. Unknown or malformed terminated lines are
// Unrecognised, and writer starts accept one quoted name only.
TEST(NdsCommand, RecognisesWholeLinesOnlyCaseAndSpacingExact) {
    struct Case {
        std::string line;
        Kind kind;
    };
    const std::vector<Case> cases{
        {"version;", Kind::Version},
        {"revision;", Kind::Revision},
        {"quit;", Kind::Quit},
        {"quit", Kind::Ignore},
        {"authorize", Kind::Close},
        {"authorize;", Kind::Unrecognised},
        {";", Kind::Ignore},
        {"", Kind::Ignore},
        {"hello", Kind::Ignore},
        {"status channels 2;", Kind::StatusChannels2},
        {"status channels 3;", Kind::StatusChannels3},
        {"status channels 2 ;", Kind::Unrecognised},
        {"status channels 4;", Kind::Unrecognised},
        {"VERSION;", Kind::Unrecognised},
        {"version;;", Kind::Unrecognised},
        {"version; ;", Kind::Unrecognised},
        {"kill net-writer 00000000;", Kind::Unrecognised},
        {"start net-writer all;", Kind::Unrecognised},
        {"start trend net-writer {\"A\"};", Kind::Unrecognised},
        {"bogus;", Kind::Unrecognised},
        {"start net-writer {\"A\"};", Kind::StartWriter},
        {"start fast-writer {\"A\"};", Kind::StartWriter},
        {"start net-writer {\"A\",\"B\"};", Kind::Unrecognised},
        {"status channels 3 {\"A\"};", Kind::StatusChannels3},
        {"status channels 2 {A};", Kind::Unrecognised},
    };
    for (const auto& c : cases) EXPECT_EQ(recognise_command(c.line).kind, c.kind) << c.line;
}

TEST(NdsCommand, CarriesTheListingNameAndTheRequests) {
    // White space inside the braces around the quoted name is allowed; without braces there is no
    // channel.
    EXPECT_EQ(recognise_command("status channels 2 { \"X1:A\" };").channel, std::optional<std::string>("X1:A"));
    EXPECT_EQ(recognise_command("status channels 2;").channel, std::nullopt);
    const auto start = recognise_command("start net-writer {\"A\" \"B.rms\"};");
    // A trend suffix is split off the name into its TrendSuffix.
    EXPECT_EQ(start.requests, (std::vector<ChannelRequest>{{"A", TrendSuffix::None}, {"B", TrendSuffix::Rms}}));
}

TEST(NdsCommand, StatusChannelArgument) {
    struct Case {
        std::string line;  // without the final ";"
        std::optional<std::string> name;
    };
    // The braces must hold exactly one quoted name, which may be empty; bare names, two names,
    // open quotes and missing braces give no result.
    const std::vector<Case> cases{
        {"status channels 2 {\"A\"}", "A"},
        {"status channels 2 {   \"A B\"\t}", "A B"},
        {"status channels 2 {\"\"}", ""},
        {"status channels 2 {A}", std::nullopt},
        {"status channels 2 {\"A\" \"B\"}", std::nullopt},
        {"status channels 2 {\"}", std::nullopt},
        {"status channels 2 {\"A\"", std::nullopt},
        {"status channels 2 {", std::nullopt},
        {"status channels 2 {}", std::nullopt},
        {"status channels 2 \"A\"}", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_status_channel_arg(c.line), c.name) << c.line;
}

TEST(NdsCommand, RequestLists) {
    using R = std::vector<ChannelRequest>;
    struct Case {
        std::string list;
        std::optional<R> requests;
    };
    // A list may be empty, names need no separator and duplicates are kept. The suffix must be one
    // of the five listed. Commas, other suffixes, a trailing dot, a percent sign, bare names or
    // anything left open reject the whole list.
    const std::vector<Case> cases{
        {"start net-writer {}", R{}},
        {"start net-writer {   }", R{}},
        {"start net-writer { \"A\"  \"B\" }", R{{"A", TrendSuffix::None}, {"B", TrendSuffix::None}}},
        {"start net-writer {\"A\"\"B\"}", R{{"A", TrendSuffix::None}, {"B", TrendSuffix::None}}},
        {"start net-writer {\"A\" \"A\"}", R{{"A", TrendSuffix::None}, {"A", TrendSuffix::None}}},
        {"start net-writer {\"\"}", R{{"", TrendSuffix::None}}},
        {"start net-writer {\"A.min\" \"A.max\" \"A.mean\" \"A.rms\" \"A.n\"}",
         R{{"A", TrendSuffix::Min}, {"A", TrendSuffix::Max}, {"A", TrendSuffix::Mean}, {"A", TrendSuffix::Rms},
           {"A", TrendSuffix::N}}},
        {"start net-writer {\"A.avg\"}", std::nullopt},
        {"start net-writer {\"A.min.max\"}", std::nullopt},
        {"start net-writer {\"A.\"}", std::nullopt},
        {"start net-writer {\"A\", \"B\"}", std::nullopt},
        {"start net-writer {\"A,B\"}", std::nullopt},
        {"start net-writer {\"A%\"}", std::nullopt},
        {"start net-writer {A}", std::nullopt},
        {"start net-writer {\"A}", std::nullopt},
        {"start net-writer {\"A\"", std::nullopt},
        {"start net-writer {", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_channel_request_list(c.list), c.requests) << c.list;
}

TEST(NdsLineText, Utf8CheckAndWhiteSpaceTrim) {
    // Multibyte white space is still valid UTF-8.
    EXPECT_TRUE(is_valid_utf8("version; \xc2\xa0\xe2\x80\x83"));
    EXPECT_TRUE(is_valid_utf8("\xf0\x9f\x98\x80"));
    // Each malformed sequence must be rejected; the byte count in the message identifies a failing
    // case.
    for (std::string bad : {"\xff", "\xc0\xaf", "\xe0\x80\xaf", "\xed\xa0\x80", "\xf4\x90\x80\x80", "\xc2", "a\x80"}) {
        EXPECT_FALSE(is_valid_utf8(bad)) << bad.size();
    }
    // ASCII white space, including CR and LF, is trimmed from both ends.
    EXPECT_EQ(trim_white_space(" \t\r\n version; \r\n"), "version;");
    EXPECT_EQ(trim_white_space("\xc2\xa0" "version;" "\xe3\x80\x80"), "version;");  // no-break and ideographic spaces
    // A line of nothing but white space trims to empty.
    EXPECT_EQ(trim_white_space(" \r\n "), "");
    EXPECT_EQ(trim_white_space("\xe2\x82\xac"), "\xe2\x82\xac");  // the euro sign is no white space
}

TEST(NdsLineText, LogShowsControlBytesEscaped) {
    // Control bytes become \x and two lowercase hex digits, and the backslash itself becomes \x5c,
    // so every escape in the log is unambiguous.
    EXPECT_EQ(escape_control_bytes("ver\x01sion;\x1b[2J\\"), "ver\\x01sion;\\x1b[2J\\x5c");
    // Printable UTF-8 passes through unchanged.
    EXPECT_EQ(escape_control_bytes("plain \xc3\xa9"), "plain \xc3\xa9");
}

}  // namespace
}  // namespace vorlex::nds
