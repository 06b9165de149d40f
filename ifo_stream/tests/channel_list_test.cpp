#include "ifo_stream/channel_config.hpp"
#include "ifo_stream/cksum.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <optional>

#include "capture_stdout.hpp"
#include "temp_dir.hpp"

namespace ifo_stream {
namespace {

using testing::TempDir;

// Builds a regular model file whose [default] section gives every named channel the DCU, Float32
// type and rate, so each name needs only an empty section.
std::string regular_file(int dcu, std::vector<std::string> names, int rate = 16) {
    std::string text = "# model of dcu " + std::to_string(dcu) + "\n[default]\ndcuid=" + std::to_string(dcu) +
                       "\nifoid=0\ndatatype=4\ndatarate=" + std::to_string(rate) + "\n";
    for (const auto& name : names) text += "[" + name + "]\n";
    return text;
}

// Same shape as regular_file but with rmid equal to dcuid, which makes the parser treat it as a
// test-point file.
std::string test_point_file(int dcu, std::vector<std::string> names) {
    std::string text = "[default]\ndcuid=" + std::to_string(dcu) + "\nrmid=" + std::to_string(dcu) +
                       "\nifoid=0\ndatatype=4\ndatarate=2048\n";
    for (const auto& name : names) text += "[" + name + "]\n";
    return text;
}

std::vector<std::string> names_of(const ChannelList& list) {
    std::vector<std::string> names;
    for (const auto& c : list.channels) names.push_back(c.name);
    return names;
}

// Runs the system cksum command on standard input, so its output begins with the checksum; only
// that first number is read.
std::uint32_t cksum_utility(const std::filesystem::path& file) {
    std::string command = "cksum < '" + file.string() + "'";
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    unsigned long value = 0;
    EXPECT_EQ(std::fscanf(pipe.get(), "%lu", &value), 1);
    return static_cast<std::uint32_t>(value);
}

// Debug form of a failed load, or "ok". Error kinds without text show as their bare kind name,
// such as "DuplicateDCU".
std::string outcome(const std::expected<ChannelList, IfoStreamError>& result) {
    return result ? "ok" : result.error().debug();
}

TEST(ChannelList, OrdersByDcuThenLoadOrderAndKeepsChecksums) {
    TempDir dir;
    auto b = dir.write("x1bbb.ini", regular_file(7, {"B1", "B0"}));
    auto a = dir.write("x1aaa.ini", regular_file(3, {"A1", "A0"}));
    auto tp = dir.write("tpchn_x1aaa.par", test_point_file(3, {"ATP"}));
    // The line for b has surrounding spaces and a trailing ';' comment, and there is a '#' line
    // and a blank line. All of these must be trimmed or skipped.
    auto master = dir.write("master", "  " + b.string() + "  ; the b model\n# comment only\n\n" +
                                          tp.string() + "\n" + a.string() + "\n");
    auto list = load_channel_config(master);
    ASSERT_TRUE(list) << list.error().debug();
    // DCU 3 comes before DCU 7 although b is listed first. Within DCU 3 the test-point file,
    // listed before a, comes first, and each file keeps its own section order (A1 before A0).
    EXPECT_EQ(names_of(*list), (std::vector<std::string>{"ATP", "A1", "A0", "B1", "B0"}));
    // seq_num is renumbered over the merged list rather than kept from each file.
    for (std::size_t i = 0; i < list->channels.size(); ++i) EXPECT_EQ(list->channels[i].seq_num, int(i));
    EXPECT_EQ(list->model_names[3], "X1AAA");
    EXPECT_EQ(list->model_names[7], "X1BBB");
    // A DCU that no file claims has no model name and a zero checksum.
    EXPECT_EQ(list->model_names[4], std::nullopt);
    // The stored DCU checksum must equal the cksum of the regular file's bytes.
    EXPECT_EQ(list->dcu_crcs[3], cksum_utility(a));
    EXPECT_EQ(list->dcu_crcs[7], cksum_utility(b));
    EXPECT_EQ(list->dcu_crcs[4], 0u);
    // config_crc is derived from the whole dcu_crcs table, zero entries included.
    EXPECT_EQ(list->config_crc, config_crc_of(list->dcu_crcs));
}

TEST(ChannelList, TestPointFileAloneGivesModelNameButNoChecksum) {
    TempDir dir;
    auto tp = dir.write("tpchn_x1solo.par", test_point_file(9, {"TP"}));
    auto list = load_channel_config(dir.write("master", tp.string() + "\n"));
    ASSERT_TRUE(list);
    // A test-point file still names its DCU's model, but only a regular file supplies the DCU
    // checksum, so here it stays 0.
    EXPECT_EQ(list->model_names[9], "X1SOLO");
    EXPECT_EQ(list->dcu_crcs[9], 0u);
    EXPECT_EQ(list->channels.size(), 1u);
}

TEST(ChannelList, EmptyMasterGivesEmptyListWithChecksumOfZeros) {
    TempDir dir;
    // Comment-only, ';'-only and blank lines name no files, so the load succeeds with nothing in
    // it.
    auto list = load_channel_config(dir.write("master", "# nothing\n;\n   \n"));
    ASSERT_TRUE(list);
    EXPECT_TRUE(list->channels.empty());
    for (const auto& name : list->model_names) EXPECT_FALSE(name);
    // With every DCU checksum zero, the config checksum equals the cksum of 1024 zero bytes.
    EXPECT_EQ(list->config_crc, cksum(std::string(1024, '\0')));
}

TEST(ChannelList, BrokenAndMissingFilesAreSkipped) {
    TempDir dir;
    auto good = dir.write("x1good.ini", regular_file(2, {"G"}));
    auto broken = dir.write("x1broken.ini", "dcuid=4\n[A]\n");
    // The broken file (a key before any section), the missing file and the directory are each
    // skipped, and loading carries on to the good file.
    auto master = dir.write("master", broken.string() + "\n" + (dir.path() / "missing.ini").string() + "\n" +
                                          dir.path().string() + "\n" + good.string() + "\n");
    auto list = load_channel_config(master);
    ASSERT_TRUE(list);
    EXPECT_EQ(names_of(*list), (std::vector<std::string>{"G"}));
    // Nothing from the broken file's DCU 4 is recorded.
    EXPECT_EQ(list->model_names[4], std::nullopt);
    EXPECT_EQ(list->dcu_crcs[4], 0u);
}

TEST(ChannelList, DuplicateDcuFailsTheLoad) {
    TempDir dir;
    auto one = dir.write("x1one.ini", regular_file(5, {"A"}));
    auto two = dir.write("x1two.ini", regular_file(5, {"B"}));
    auto tp1 = dir.write("tpchn_x1one.par", test_point_file(5, {"T1"}));
    auto tp2 = dir.write("tpchn_x1two.par", test_point_file(5, {"T2"}));
    // Two regular files, or two test-point files, for the same DCU fail the whole load, not just
    // the second file.
    EXPECT_EQ(outcome(load_channel_config(dir.write("m1", one.string() + "\n" + two.string() + "\n"))),
              "DuplicateDCU");
    EXPECT_EQ(outcome(load_channel_config(dir.write("m2", tp1.string() + "\n" + tp2.string() + "\n"))),
              "DuplicateDCU");
    // One regular file and one test-point file for a DCU are fine; the regular file names the model.
    auto list = load_channel_config(dir.write("m3", tp2.string() + "\n" + one.string() + "\n"));
    ASSERT_TRUE(list);
    // The regular file names the model even though the test-point file is listed first.
    EXPECT_EQ(list->model_names[5], "X1ONE");
    EXPECT_EQ(list->dcu_crcs[5], cksum_utility(one));
    // The display text of this kind differs from the debug name checked above.
    EXPECT_EQ(IfoStreamError(IfoStreamErrorKind::DuplicateDCU).display(), "Duplicate DCU/Model found");
}

TEST(ChannelList, MasterFileErrors) {
    TempDir dir;
    // A missing master file is itself an error, unlike a missing channel file.
    EXPECT_EQ(outcome(load_channel_config(dir.path() / "absent")), "General(\"Unable to open file\")");
    // A master line that is not UTF-8 ends the list there.
    auto good = dir.write("x1good.ini", regular_file(2, {"G"}));
    auto other = dir.write("x1other.ini", regular_file(3, {"O"}));
    auto list = load_channel_config(dir.write("master", good.string() + "\n\xff\n" + other.string() + "\n"));
    ASSERT_TRUE(list);
    // other.ini is never loaded, yet the load still succeeds with what came before.
    EXPECT_EQ(names_of(*list), (std::vector<std::string>{"G"}));
}

TEST(ChannelList, UriLoadingAndItsLines) {
    TempDir dir;
    auto master = dir.write("master", dir.write("x1a.ini", regular_file(1, {"A"})).string() + "\n");
    // An empty string, a single-slash "file:" form, a bare path and another scheme are all
    // rejected as InvalidURI, and nothing is printed.
    for (std::string bad : {"", "file:/", "/tmp/master", "http://x"}) {
        ::testing::internal::CaptureStdout();
        EXPECT_EQ(outcome(load_channel_list_from_uri(bad)), "InvalidURI");
        EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    }
    ::testing::internal::CaptureStdout();
    EXPECT_TRUE(load_channel_list_from_uri("file://" + master.string()));
    std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_THAT(out, ::testing::MatchesRegex("attempting to load metadata from " + master.string() +
                                             "\nloaded metadata from " + master.string() +
                                             ", it took [0-9]+\\.?[0-9]*s\n"));
}

TEST(ChannelList, EveryUnusableChannelFileIsReportedWithItsLineAndReason) {
    struct Row {
        const char* name;
        std::optional<std::string> content;  // none: the file is missing
        std::string reason;
    };
    const std::vector<Row> rows = {
        {"x1missing.ini", std::nullopt, "Unable to open file (No such file or directory)"},
        {"x1empty.ini", "", "No channels in dcu"},
        {"x1cut.ini", "[default]\ndcuid=2\nifoid=0\n[A]\ndatatype=4\ndatar", "line 6: Error parsing ini or par file (parse2)"},
        {"x1short.ini", "[A]\ndcuid=2\nifoid=0\ndatatype=4\ndatarate=16\n\n[B]\ndcuid=2\n", "line 7: Malformed channel"},
        {"x1binary.ini", std::string("\x7f" "ELF\x02\x01\x01\0\0\xff\xfe\n", 13),
         "line 1: Error reading ini or par file (peek1)"},
        {"x1fast.ini", "[A]\ndcuid=1\nifoid=0\ndatatype=4\ndatarate=3000000000\n",
         "line 1: channel A has data rate 3000000000, above the largest rate a channel can have (2147483647)"},
        {"x1value.ini", "[A]\ndcuid=1\nifoid=0\ndatatype=4\n\ndatarate=fast\n", "line 6: unable to parse value"},
        {"x1mixed.ini", "[A]\ndcuid=1\nifoid=0\ndatatype=4\ndatarate=16\n[B]\ndcuid=2\nifoid=0\ndatatype=4\ndatarate=16\n",
         "Mixed DCUs found in an ini or par file"},
    };
    for (const Row& row : rows) {
        TempDir dir;
        auto path = dir.path() / row.name;
        // When content is absent the file is never written, which gives the missing-file case.
        if (row.content) dir.write(row.name, *row.content);
        auto good = dir.write("x1good.ini", regular_file(3, {"G"}));
        ::testing::internal::CaptureStdout();
        // The unusable file comes first so the test can see loading continue to the good one.
        auto list = load_channel_config(dir.write("master", path.string() + "\n" + good.string() + "\n"));
        // Each skipped file prints exactly one line with its path and reason.
        EXPECT_EQ(::testing::internal::GetCapturedStdout(),
                  "channel file " + path.string() + " skipped: " + row.reason + "\n")
            << row.name;
        ASSERT_TRUE(list);
        EXPECT_EQ(names_of(*list), std::vector<std::string>{"G"});
    }
}

TEST(ChannelList, MasterFileWithoutChannelFilesSaysSo) {
    // A comment-only master and one whose first line is not UTF-8 both load as empty lists, but
    // both print that no usable channel file was named.
    for (std::string content : {std::string("# nothing here\n\n"), std::string("\xff\xfe garbage\n")}) {
        TempDir dir;
        auto master = dir.write("master", content);
        ::testing::internal::CaptureStdout();
        auto list = load_channel_config(master);
        std::string out = ::testing::internal::GetCapturedStdout();
        ASSERT_TRUE(list);
        EXPECT_TRUE(list->channels.empty());
        EXPECT_THAT(out, ::testing::EndsWith("master file " + master.string() + " names no usable channel file\n"));
        if (content[0] != '#') {
            EXPECT_THAT(out, ::testing::StartsWith("master file " + master.string() +
                                                   " line 1 is not text (not valid UTF-8): it and the lines after it "
                                                   "are ignored\n"));
        }
    }
}

TEST(ChannelList, DuplicateNamesKeepTheFirstAndTheDataLayout) {
    TempDir dir;
    // File one: A (16 bytes per cycle), A again (64), C (4). File two: C again, D.
    auto one = dir.write("x1one.ini",
                         "[default]\ndcuid=1\nifoid=0\ndatatype=4\n[A]\ndatarate=64\n[A]\ndatarate=256\n[C]\ndatarate=16\n");
    auto two = dir.write("x1two.ini", "[default]\ndcuid=2\nifoid=0\ndatatype=4\ndatarate=16\n[C]\n[D]\n");
    ::testing::internal::CaptureStdout();
    // Names are unique across the whole list. A later channel whose name is taken is dropped with
    // a message naming the file that already has it, whether that is the same file or an earlier
    // one.
    auto list = load_channel_config(dir.write("master", one.string() + "\n" + two.string() + "\n"));
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "channel A of " + one.string() + " is left out: " + one.string() + " has a channel of that name\n" +
                  "channel C of " + two.string() + " is left out: " + one.string() + " has a channel of that name\n");
    ASSERT_TRUE(list);
    EXPECT_EQ(names_of(*list), (std::vector<std::string>{"A", "C", "D"}));
    EXPECT_EQ(list->channels[0].data_rate, 64);
    EXPECT_EQ(list->channels[0].offset, 0u);
    // The dropped A keeps its 64 bytes in DCU 1's data, so C sits at 16 + 64 = 80.
    EXPECT_EQ(list->channels[1].offset, 16u + 64u);  // still after the left-out A
    // In DCU 2 the dropped C still takes its 4 bytes, so D starts at 4.
    EXPECT_EQ(list->channels[2].offset, 4u);
    // dcu_data_bytes counts dropped channels too: DCU 1 holds 16 + 64 + 4 = 84 bytes and DCU 2
    // holds 4 + 4 = 8, while DCU 3 appears in no file.
    EXPECT_EQ(list->dcu_data_bytes[1], 16u + 64u + 4u);
    EXPECT_EQ(list->dcu_data_bytes[2], 8u);
    EXPECT_EQ(list->dcu_data_bytes[3], 0u);
    // seq_num runs 0, 1, 2 over the kept channels only.
    for (std::size_t i = 0; i < list->channels.size(); ++i) EXPECT_EQ(list->channels[i].seq_num, std::int32_t(i));
}

}  // namespace
}  // namespace ifo_stream
