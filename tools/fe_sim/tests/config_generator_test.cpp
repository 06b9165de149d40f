/*
 * Writes configurations with generate_configuration into a temporary directory and loads them back
 * through the ifo_stream channel-config reader. One test checks how regular channels, test points,
 * data types and rates spread across the DCUs. Another checks that same_names entries produce
 * duplicate channel names within one file and across two files. The last checks that option sets
 * the generator cannot satisfy are refused. Each test owns a TempDir, so no files are shared
 * between tests.
 */
#include "fe_sim/config_generator.hpp"

#include <gtest/gtest.h>

#include <map>
#include <set>

#include "ifo_stream/channel_config.hpp"
#include "temp_dir.hpp"  // shared with the ifo_stream tests

namespace fe_sim {
namespace {

TEST(ConfigGenerator, ConfigurationLoadsAsGenerated) {
    ifo_stream::testing::TempDir dir;
    GeneratorOptions options;
    options.directory = dir.path() / "config";
    options.dcus = 3;
    options.first_dcu = 10;
    options.channels = 100;
    options.rates = {16, 0, 2048};
    options.test_points_per_dcu = 2;
    auto master = generate_configuration(options);
    ASSERT_TRUE(master) << master.error();
    auto list = ifo_stream::load_channel_config(*master);
    ASSERT_TRUE(list);
    // 100 regular channels plus test_points_per_dcu (2) for each of the 3 DCUs gives 106.
    EXPECT_EQ(list->channels.size(), 100u + 3 * 2);
    std::map<int, int> per_dcu;
    std::set<ifo_stream::DataType> types;
    std::set<std::int32_t> rates;
    int test_points = 0;
    for (const auto& channel : list->channels) {
        if (channel.is_test_point()) {
            ++test_points;
            continue;
        }
        ++per_dcu[channel.dcu_id];
        types.insert(channel.data_type);
        rates.insert(channel.data_rate);
    }
    EXPECT_EQ(test_points, 6);
    // 100 channels over 3 DCUs numbered from first_dcu 10 split as 34, 33 and 33, with the one
    // left over on the first DCU.
    EXPECT_EQ(per_dcu, (std::map<int, int>{{10, 34}, {11, 33}, {12, 33}}));
    // options.types is left as it is, and the test expects all eleven data types to appear.
    EXPECT_EQ(types.size(), 11u);
    // A rate of 0 is accepted alongside 16 and 2048.
    EXPECT_EQ(rates, (std::set<std::int32_t>{0, 16, 2048}));
    for (int dcu : {10, 11, 12}) {
        EXPECT_EQ(list->model_names[dcu], "X1FES" + std::to_string(dcu));
        EXPECT_NE(list->dcu_crcs[dcu], 0u);
    }
}

TEST(ConfigGenerator, SameNameMakesDuplicatesInOneFileAndAcrossTwo) {
    ifo_stream::testing::TempDir dir;
    GeneratorOptions options;
    options.directory = dir.path();
    options.dcus = 2;
    options.channels = 12;
    // As the checks below show, each entry reads as source DCU, source index, target DCU, target
    // index: {1, 0, 1, 3} copies channel 0's name to channel 3 of x1fes1, and {1, 2, 2, 1} copies
    // x1fes1's channel 2 name to channel 1 of x1fes2.
    options.same_names = {{1, 0, 1, 3}, {1, 2, 2, 1}};
    auto master = generate_configuration(options);
    ASSERT_TRUE(master) << master.error();
    auto one = ifo_stream::read_channel_file(dir.path() / "x1fes1.ini");
    auto two = ifo_stream::read_channel_file(dir.path() / "x1fes2.ini");
    ASSERT_TRUE(one && two);
    EXPECT_EQ(one->channels[3].name, one->channels[0].name);
    EXPECT_EQ(two->channels[1].name, one->channels[2].name);
    ::testing::internal::CaptureStdout();
    auto list = ifo_stream::load_channel_config(*master);
    ::testing::internal::GetCapturedStdout();
    ASSERT_TRUE(list);
    // 12 generated channels less one for each of the two duplicates leaves 10.
    EXPECT_EQ(list->channels.size(), 10u);
}

TEST(ConfigGenerator, RefusesImpossibleConfigurations) {
    ifo_stream::testing::TempDir dir;
    // Each case starts from default options with only the directory set, so a refusal can come
    // only from the one change applied.
    auto refused = [&](auto change) {
        GeneratorOptions options;
        options.directory = dir.path();
        change(options);
        return !generate_configuration(options);
    };
    EXPECT_TRUE(refused([](GeneratorOptions& o) { o.dcus = 0; }));
    EXPECT_TRUE(refused([](GeneratorOptions& o) { o.first_dcu = 0; }));
    // Ten DCUs counted from 250 run past the DCU ids the generator accepts.
    EXPECT_TRUE(refused([](GeneratorOptions& o) { o.first_dcu = 250, o.dcus = 10; }));
    EXPECT_TRUE(refused([](GeneratorOptions& o) { o.channels = 2; }));
    // 100 is not among the rates the generator accepts, unlike 0, 16 and 2048.
    EXPECT_TRUE(refused([](GeneratorOptions& o) { o.rates = {100}; }));
    EXPECT_TRUE(refused([](GeneratorOptions& o) { o.rates = {-16}; }));
    EXPECT_TRUE(refused([](GeneratorOptions& o) { o.types.clear(); }));
    // The target index 999 lies past the channels its file holds.
    EXPECT_TRUE(refused([](GeneratorOptions& o) { o.same_names = {{1, 0, 1, 999}}; }));
    // Source DCU 9 lies outside the generated DCUs.
    EXPECT_TRUE(refused([](GeneratorOptions& o) { o.same_names = {{9, 0, 1, 0}}; }));
}

}  // namespace
}  // namespace fe_sim
