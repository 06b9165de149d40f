/*
 * Tests StatusMetrics from register_status_metrics: the order of its registrations and how
 * record(gps, crc, digest) updates the cells for each second. Each progress cell holds gps modulo
 * its maximum. The gps cell keeps the last gps, uptime goes up by one per record, the checksum is
 * stored as a signed 32-bit value and the digest as lowercase hex. The fixture's registry is wired
 * to a channel so the announcement order can be read back.
 */
#include "vorlex/metrics/metrics_status.hpp"

#include <gtest/gtest.h>

namespace vorlex {
namespace {

class StatusMetricsTest : public ::testing::Test {
protected:
    // Registers into the fixture's registry; a failure is flagged by EXPECT_TRUE.
    StatusMetrics registered(const std::vector<ProgressEntry>& progress) {
        auto metrics = register_status_metrics(registry, progress);
        EXPECT_TRUE(metrics);
        return *metrics;
    }

    std::pair<RegistrationSender, RegistrationReceiver> channel = make_unbounded_channel<MetricRegistration>();
    MetricsRegistry registry{std::vector{channel.first}};
};

TEST_F(StatusMetricsTest, RegistersProgressThenTheFourDaemonCells) {
    registered({{"SECOND_ACCUM_PROGRESS", 600}, {"RAW_ACCUM_PROGRESS", 64}});
    std::vector<std::string> names;
    // Reads the announced names in the order they were registered.
    while (auto r = channel.second.try_receive()) {
        names.push_back(std::visit([](const auto& kind) { return kind.name; }, *r));
    }
    // Progress entries come first in the given order, then the four daemon cells.
    EXPECT_EQ(names, (std::vector<std::string>{"SECOND_ACCUM_PROGRESS", "RAW_ACCUM_PROGRESS", "gps",
                                               "uptime_seconds", "channel_list_crc", "run_number_cksum"}));
}

TEST_F(StatusMetricsTest, ProgressIsThePositionInTheFrame) {
    struct Case {
        std::int32_t maximum;
        std::uint64_t gps;
        std::int32_t expected;
    };
    // Worked values: 703 % 64 = 63 and 723 % 600 = 123. A maximum of -1 read as unsigned is
    // 4294967295, so it exceeds the gps and the gps is kept whole. 2^32 is a multiple of 64, so
    // 2^32 + 5 gives 5.
    const Case cases[] = {
        {64, 640, 0},
        {64, 703, 63},
        {600, 723, 123},
        {3600, 1400000000, 1400000000 % 3600},
        // A maximum that wrapped negative counts as unsigned 32-bit.
        {-1, 1400000000, 1400000000},
        // GPS seconds past 32 bits still divide as 64-bit numbers.
        {64, (std::uint64_t{1} << 32) + 5, static_cast<std::int32_t>(((std::uint64_t{1} << 32) + 5) % 64)},
    };
    for (const Case& c : cases) {
        // A fresh registry per case gives each case its own cell named P.
        MetricsRegistry fresh{{}};
        auto metrics = register_status_metrics(fresh, {{"P", c.maximum}});
        ASSERT_TRUE(metrics);
        metrics->record(c.gps, 0, {});
        EXPECT_EQ(metrics->progress[0].cell->load(), c.expected) << c.maximum << " " << c.gps;
    }
}

TEST_F(StatusMetricsTest, AZeroMaximumLeavesItsCellAlone) {
    const auto metrics = registered({{"MINUTE_ACCUM_PROGRESS", 0}, {"RAW_ACCUM_PROGRESS", 64}});
    // Presets -1 to show that a zero maximum leaves the cell untouched, while RAW gets 723 % 64 =
    // 19.
    metrics.progress[0].cell->store(-1);
    metrics.record(723, 0, {});
    EXPECT_EQ(metrics.progress[0].cell->load(), -1);
    EXPECT_EQ(metrics.progress[1].cell->load(), 723 % 64);
}

TEST_F(StatusMetricsTest, DaemonCellsFollowEachSecond) {
    const auto metrics = registered({});
    const std::vector<std::uint8_t> digest = {0x00, 0xAB, 0x10, 0xFF};
    // Uptime counts both records, the checksum follows the last one, and each digest byte becomes
    // two hex digits, leading zeros kept.
    metrics.record(1400000000, 0xDEADBEEF, digest);
    metrics.record(1400000001, 7, digest);
    EXPECT_EQ(metrics.gps->load(), 1400000001.0);
    EXPECT_EQ(metrics.uptime_seconds->load(), 2);
    EXPECT_EQ(metrics.channel_list_crc->load(), 7);
    EXPECT_EQ(metrics.run_number_cksum->load(), "00ab10ff");

    // The streaming input's summary: checksum 0, empty digest.
    metrics.record(1400000002, 0, {});
    // A zero checksum and an empty digest overwrite the earlier values rather than being skipped.
    EXPECT_EQ(metrics.channel_list_crc->load(), 0);
    EXPECT_EQ(metrics.run_number_cksum->load(), "");

    metrics.record(1400000003, 0xDEADBEEF, {});
    // 0xDEADBEEF does not fit a positive int32, so it is stored bit for bit as a negative value.
    EXPECT_EQ(metrics.channel_list_crc->load(), static_cast<std::int32_t>(0xDEADBEEF));
}

TEST_F(StatusMetricsTest, UptimeWraps) {
    const auto metrics = registered({});
    // One record from INT32_MAX wraps uptime to INT32_MIN.
    metrics.uptime_seconds->store(2147483647);
    metrics.record(1, 0, {});
    EXPECT_EQ(metrics.uptime_seconds->load(), -2147483648);
}

TEST_F(StatusMetricsTest, ANameTakenByAnotherKindFailsTheRegistration) {
    // Holding uptime_seconds as text makes the int registration fail and fails the whole call.
    ASSERT_TRUE(string_metric(registry, "uptime_seconds"));
    const auto metrics = register_status_metrics(registry, {});
    ASSERT_FALSE(metrics);
    EXPECT_EQ(metrics.error().display(), "General error - Requested PV, uptime_seconds, exists but is not an int");
}

}  // namespace
}  // namespace vorlex
