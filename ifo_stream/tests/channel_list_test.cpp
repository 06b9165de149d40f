#include "ifo_stream/channel_config.hpp"
#include "ifo_stream/cksum.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>

#include "capture_stdout.hpp"
#include "temp_dir.hpp"

namespace ifo_stream {
namespace {

using testing::TempDir;

std::string regular_file(int dcu, std::vector<std::string> names, int rate = 16) {
    std::string text = "# model of dcu " + std::to_string(dcu) + "\n[default]\ndcuid=" + std::to_string(dcu) +
                       "\nifoid=0\ndatatype=4\ndatarate=" + std::to_string(rate) + "\n";
    for (const auto& name : names) text += "[" + name + "]\n";
    return text;
}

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

std::uint32_t cksum_utility(const std::filesystem::path& file) {
    std::string command = "cksum < '" + file.string() + "'";
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    unsigned long value = 0;
    EXPECT_EQ(std::fscanf(pipe.get(), "%lu", &value), 1);
    return static_cast<std::uint32_t>(value);
}

std::string outcome(const std::expected<ChannelList, IfoStreamError>& result) {
    return result ? "ok" : result.error().debug();
}

TEST(ChannelList, OrdersByDcuThenLoadOrderAndKeepsChecksums) {
    TempDir dir;
    auto b = dir.write("x1bbb.ini", regular_file(7, {"B1", "B0"}));
    auto a = dir.write("x1aaa.ini", regular_file(3, {"A1", "A0"}));
    auto tp = dir.write("tpchn_x1aaa.par", test_point_file(3, {"ATP"}));
    auto master = dir.write("master", "  " + b.string() + "  ; the b model\n# comment only\n\n" +
                                          tp.string() + "\n" + a.string() + "\n");
    auto list = load_channel_config(master);
    ASSERT_TRUE(list) << list.error().debug();
    EXPECT_EQ(names_of(*list), (std::vector<std::string>{"ATP", "A1", "A0", "B1", "B0"}));
    for (std::size_t i = 0; i < list->channels.size(); ++i) EXPECT_EQ(list->channels[i].seq_num, int(i));
    EXPECT_EQ(list->model_names[3], "X1AAA");
    EXPECT_EQ(list->model_names[7], "X1BBB");
    EXPECT_EQ(list->model_names[4], std::nullopt);
    EXPECT_EQ(list->dcu_crcs[3], cksum_utility(a));
    EXPECT_EQ(list->dcu_crcs[7], cksum_utility(b));
    EXPECT_EQ(list->dcu_crcs[4], 0u);
    EXPECT_EQ(list->config_crc, config_crc_of(list->dcu_crcs));
}

TEST(ChannelList, TestPointFileAloneGivesModelNameButNoChecksum) {
    TempDir dir;
    auto tp = dir.write("tpchn_x1solo.par", test_point_file(9, {"TP"}));
    auto list = load_channel_config(dir.write("master", tp.string() + "\n"));
    ASSERT_TRUE(list);
    EXPECT_EQ(list->model_names[9], "X1SOLO");
    EXPECT_EQ(list->dcu_crcs[9], 0u);
    EXPECT_EQ(list->channels.size(), 1u);
}

TEST(ChannelList, EmptyMasterGivesEmptyListWithChecksumOfZeros) {
    TempDir dir;
    auto list = load_channel_config(dir.write("master", "# nothing\n;\n   \n"));
    ASSERT_TRUE(list);
    EXPECT_TRUE(list->channels.empty());
    for (const auto& name : list->model_names) EXPECT_FALSE(name);
    EXPECT_EQ(list->config_crc, cksum(std::string(1024, '\0')));
}

TEST(ChannelList, BrokenAndMissingFilesAreSkipped) {
    TempDir dir;
    auto good = dir.write("x1good.ini", regular_file(2, {"G"}));
    auto broken = dir.write("x1broken.ini", "dcuid=4\n[A]\n");
    auto master = dir.write("master", broken.string() + "\n" + (dir.path() / "missing.ini").string() + "\n" +
                                          dir.path().string() + "\n" + good.string() + "\n");
    auto list = load_channel_config(master);
    ASSERT_TRUE(list);
    EXPECT_EQ(names_of(*list), (std::vector<std::string>{"G"}));
    EXPECT_EQ(list->model_names[4], std::nullopt);
    EXPECT_EQ(list->dcu_crcs[4], 0u);
}

TEST(ChannelList, DuplicateDcuFailsTheLoad) {
    TempDir dir;
    auto one = dir.write("x1one.ini", regular_file(5, {"A"}));
    auto two = dir.write("x1two.ini", regular_file(5, {"B"}));
    auto tp1 = dir.write("tpchn_x1one.par", test_point_file(5, {"T1"}));
    auto tp2 = dir.write("tpchn_x1two.par", test_point_file(5, {"T2"}));
    EXPECT_EQ(outcome(load_channel_config(dir.write("m1", one.string() + "\n" + two.string() + "\n"))),
              "DuplicateDCU");
    EXPECT_EQ(outcome(load_channel_config(dir.write("m2", tp1.string() + "\n" + tp2.string() + "\n"))),
              "DuplicateDCU");
    // One regular file and one test-point file for a DCU are fine; the regular file names the model.
    auto list = load_channel_config(dir.write("m3", tp2.string() + "\n" + one.string() + "\n"));
    ASSERT_TRUE(list);
    EXPECT_EQ(list->model_names[5], "X1ONE");
    EXPECT_EQ(list->dcu_crcs[5], cksum_utility(one));
    EXPECT_EQ(IfoStreamError(IfoStreamErrorKind::DuplicateDCU).display(), "Duplicate DCU/Model found");
}

TEST(ChannelList, MasterFileErrors) {
    TempDir dir;
    EXPECT_EQ(outcome(load_channel_config(dir.path() / "absent")), "General(\"Unable to open file\")");
    // A master line that is not UTF-8 ends the list there.
    auto good = dir.write("x1good.ini", regular_file(2, {"G"}));
    auto other = dir.write("x1other.ini", regular_file(3, {"O"}));
    auto list = load_channel_config(dir.write("master", good.string() + "\n\xff\n" + other.string() + "\n"));
    ASSERT_TRUE(list);
    EXPECT_EQ(names_of(*list), (std::vector<std::string>{"G"}));
}

TEST(ChannelList, UriLoadingAndItsLines) {
    TempDir dir;
    auto master = dir.write("master", dir.write("x1a.ini", regular_file(1, {"A"})).string() + "\n");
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

TEST(ChannelList, NonPositiveRateIsReported) {
    TempDir dir;
    auto bad = dir.write("x1bad.ini", "[A]\ndcuid=1\nifoid=0\ndatatype=4\ndatarate=0\n");
    ::testing::internal::CaptureStdout();
    auto list = load_channel_config(dir.write("master", bad.string() + "\n"));
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "channel file " + bad.string() + " skipped: channel A has data rate 0, which is not positive\n");
    ASSERT_TRUE(list);
    EXPECT_TRUE(list->channels.empty());
}

}  // namespace
}  // namespace ifo_stream
