/*
 * Tests the plain and bracket channel list parsers, and the file and connection-string loaders
 * built on them. Each parse runs with standard output captured, so a case checks both the list and
 * what was printed. The plain form reads one name per line, treats lines holding `=` as settings
 * and skips lines that are not UTF-8. The bracket form keeps only quoted names in brackets and
 * stops at the first line that is not UTF-8. Files go into a per-test temporary folder, and the
 * loader picks the form from the path's ending.
 */
#include "vorlex/streaming/channel_list_file.hpp"

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "vorlex/streaming/streaming_stage.hpp"

namespace vorlex::pelk_loop {
namespace {

using Names = std::vector<std::string>;

// Pairs the parse result with everything the parser printed, so a case can also fail on unexpected
// output.
struct Parsed {
    std::expected<ChannelListFile, std::string> list;
    std::string output;
};

// Capture must start before the parse and be read right after it, since the parser reports skipped
// lines by printing them.
Parsed plain(std::string_view text) {
    ::testing::internal::CaptureStdout();
    auto list = parse_plain_channel_list(text);
    return {std::move(list), ::testing::internal::GetCapturedStdout()};
}

TEST(PlainChannelList, NamesAreReadBareQuotedOrBracketed) {
    // Lines are trimmed, surrounding brackets and quotes are removed, empty results add no name,
    // duplicates stay in order and `#` is part of a name. When blanks sit between the bracket and
    // the quote, the quotes stay in the name.
    const std::pair<const char*, Names> cases[] = {
        {"X1:A\n", {"X1:A"}},
        {"  X1:A  \n", {"X1:A"}},
        {"\"X1:A\"", {"X1:A"}},
        {"[\"X1:A\"]\r\n", {"X1:A"}},
        {"[[\"X1:A\"]]", {"X1:A"}},
        {" [\"X1:A\"] ", {"X1:A"}},
        {"[ \" X1:A \" ]", {"\" X1:A \""}},  // quotes inside blanks stay
        {"\t\xC2\xA0X1:A\xE3\x80\x80\n", {"X1:A"}},  // Unicode blanks
        {"X1:A\nX1:B\nX1:A\n", {"X1:A", "X1:B", "X1:A"}},
        {"\n\n  \n[]\n\"\"\n", {}},
        {"# X1:A\n", {"# X1:A"}},
        {"X1:A\r\r\n", {"X1:A"}},
        {"", {}},
    };
    for (const auto& [text, names] : cases) {
        Parsed parsed = plain(text);
        ASSERT_TRUE(parsed.list.has_value()) << text;
        EXPECT_EQ(parsed.list->channels, names) << text;
        EXPECT_FALSE(parsed.list->replay_id.has_value()) << text;
        EXPECT_EQ(parsed.output, "") << text;
    }
}

TEST(PlainChannelList, SettingsSetTheReplayIdOrAreIgnored) {
    // A setting splits at its first `=`, so `a=b` is the value. An empty value still sets an empty
    // replay id, and only the exact lowercase key `replay_id` is used.
    const std::pair<const char*, std::optional<std::string>> cases[] = {
        {"replay_id = \"run-7\"\nX1:A\n", "run-7"},
        {"replay_id=run-7\nX1:A\n", "run-7"},
        {"  replay_id  =  \n X1:A\n", ""},
        {"other = 5\nX1:A\n", std::nullopt},
        {"Replay_id = 5\nX1:A\n", std::nullopt},
        {"X1:A\nX1:B=3\n", std::nullopt},  // a name holding "=" is a setting
        {"replay_id = a=b\nX1:A\n", "a=b"},
    };
    for (const auto& [text, replay_id] : cases) {
        Parsed parsed = plain(text);
        ASSERT_TRUE(parsed.list.has_value()) << text;
        EXPECT_EQ(parsed.list->replay_id, replay_id) << text;
        EXPECT_EQ(parsed.list->channels, Names{"X1:A"}) << text;
    }
}

// Even an identical second value is rejected, and an error is returned in place of a list.
TEST(PlainChannelList, SecondReplayIdFails) {
    Parsed parsed = plain("replay_id = a\nX1:A\nreplay_id = a\n");
    ASSERT_FALSE(parsed.list.has_value());
    EXPECT_EQ(parsed.list.error(), "More than one replay id specified in the channel list");
}

// Each bad line prints one notice and is dropped, while the lines around it still count.
TEST(PlainChannelList, LinesThatAreNotUtf8AreSkipped) {
    Parsed parsed = plain("X1:A\nX1:\xFF\xFE\nX1:B\n\xC0\xAF\n");
    ASSERT_TRUE(parsed.list.has_value());
    EXPECT_EQ(parsed.list->channels, (Names{"X1:A", "X1:B"}));
    EXPECT_EQ(parsed.output, "Skipping invalid line\nSkipping invalid line\n");
}

// A name counts only when the whole trimmed line is a bracketed quoted string. A trailing comment,
// bare name or unquoted bracket adds nothing, inner blanks are trimmed, and `replay_id` lines are
// not read as settings.
TEST(BracketChannelList, OnlyQuotedNamesInBracketsCount) {
    const std::pair<const char*, Names> cases[] = {
        {"[\"X1:A\"]\n", {"X1:A"}},
        {"  [\"  X1:A \"]  \r\n", {"X1:A"}},
        {"[\"\"]\n[\" \"]\n", {}},
        {"[\"X1:A\"] # comment\n", {}},
        {"replay_id = \"r\"\n[\"X1:A\"]\n", {"X1:A"}},
        {"X1:A\n\"X1:B\"\n[X1:C]\n[\"X1:D\"]\n", {"X1:D"}},
        {"[\"]\n", {}},
        {"[\"X1:A\"]\n[\"X1:A\"]\n", {"X1:A", "X1:A"}},
    };
    for (const auto& [text, names] : cases) {
        ::testing::internal::CaptureStdout();
        ChannelListFile list = parse_bracket_channel_list(text);
        EXPECT_EQ(::testing::internal::GetCapturedStdout(), "") << text;
        EXPECT_EQ(list.channels, names) << text;
        EXPECT_FALSE(list.replay_id.has_value()) << text;
    }
}

// Reading stops, so the valid third line is lost; the notice counts lines from 1.
TEST(BracketChannelList, FirstLineThatIsNotUtf8EndsTheList) {
    ::testing::internal::CaptureStdout();
    ChannelListFile list = parse_bracket_channel_list("[\"X1:A\"]\n[\"X1:\xFF\"]\n[\"X1:B\"]\n");
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "Channel list reading stopped at line 2: it is not UTF-8 text\n");
    EXPECT_EQ(list.channels, Names{"X1:A"});
}

class ChannelListFileTest : public ::testing::Test {
protected:
    // The process id and test name keep concurrent runs and tests from sharing a folder.
    void SetUp() override {
        dir_ = std::filesystem::temp_directory_path() /
               ("vorlex_channel_list_" + std::to_string(::getpid()) + "_" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(dir_);
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    // Binary mode writes the text byte for byte, so carriage returns reach the reader unchanged.
    std::string write(const std::string& name, const std::string& text) {
        auto path = dir_ / name;
        std::ofstream(path, std::ios::binary) << text;
        return path.string();
    }

    std::filesystem::path dir_;
};

// Only a lowercase `.toml` ending selects the bracket form, which ignores the bare name and the
// setting. Every other name shown gives the plain form, which reads both.
TEST_F(ChannelListFileTest, FormFollowsThePathsEnding) {
    const std::string text = "replay_id = r\n[\"X1:A\"]\nX1:B\n";
    auto bracket = read_channel_list_file(write("list.toml", text));
    ASSERT_TRUE(bracket.has_value());
    EXPECT_EQ(bracket->channels, Names{"X1:A"});
    EXPECT_FALSE(bracket->replay_id.has_value());
    for (const char* name : {"list.TOML", "list.txt", "list", "toml"}) {
        auto parsed = read_channel_list_file(write(name, text));
        ASSERT_TRUE(parsed.has_value()) << name;
        EXPECT_EQ(parsed->channels, (Names{"X1:A", "X1:B"})) << name;
        EXPECT_EQ(parsed->replay_id, "r") << name;
    }
}

// A missing file or empty path fails to open; a folder, even one named `.toml`, opens but fails to
// read.
TEST_F(ChannelListFileTest, FilesThatCannotBeOpenedOrRead) {
    EXPECT_EQ(read_channel_list_file((dir_ / "absent").string()).error(), "unable to open channel list file");
    EXPECT_EQ(read_channel_list_file("").error(), "unable to open channel list file");
    EXPECT_EQ(read_channel_list_file(dir_.string()).error(), "unable to read channel list file");
    std::filesystem::create_directory(dir_ / "dir.toml");
    EXPECT_EQ(read_channel_list_file((dir_ / "dir.toml").string()).error(), "unable to read channel list file");
}

TEST_F(ChannelListFileTest, SourceTextNamesServerAndFile) {
    const std::string path = write("channels", "X1:A\nX1:B\nX1:A\nreplay_id = \"r1\"\n");
    ::testing::internal::CaptureStdout();
    auto source = load_morvane_source("grpc://127.0.0.1:31206;file://" + path);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "MorvaneSource loaded 3 channels\n");
    ASSERT_TRUE(source.has_value()) << source.error().display();
    EXPECT_EQ(source->server, "grpc://127.0.0.1:31206");
    EXPECT_EQ(source->channels, (Names{"X1:A", "X1:B", "X1:A"}));
    EXPECT_EQ(source->replay_id, "r1");
}

// An empty file is not an error: it reports and returns zero channels.
TEST_F(ChannelListFileTest, EmptyFileLoadsNoChannels) {
    const std::string path = write("empty", "");
    ::testing::internal::CaptureStdout();
    auto source = load_morvane_source("grpc://host;file://" + path);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "MorvaneSource loaded 0 channels\n");
    ASSERT_TRUE(source.has_value());
    EXPECT_TRUE(source->channels.empty());
}

TEST_F(ChannelListFileTest, SourceTextsThatFail) {
    const std::string path = write("channels", "X1:A\nreplay_id = a\nreplay_id = b\n");
    const std::pair<std::string, std::string> cases[] = {
        {"grpc://host:1", "malformed connection string"},
        {"grpc://host:1;", "malformed connection string"},
        {"grpc://host:1;file:/", "malformed connection string"},
        {"grpc://host:1;x;file://" + path, "malformed connection string"},
        {"grpc://host:1;FILE://" + path, "malformed connection string"},
        {"grpc://host:1;file://", "unable to open channel list file"},
        {"grpc://host:1;file://" + (dir_ / "absent").string(), "unable to open channel list file"},
        {"grpc://host:1;file://" + path, "More than one replay id specified in the channel list"},
    };
    for (const auto& [text, error] : cases) {
        ::testing::internal::CaptureStdout();
        auto source = load_morvane_source(text);
        EXPECT_EQ(::testing::internal::GetCapturedStdout(), "") << text;
        ASSERT_FALSE(source.has_value()) << text;
        EXPECT_EQ(source.error(), pipeline::PipelineError::general(error)) << text;
    }
}

}  // namespace
}  // namespace vorlex::pelk_loop
