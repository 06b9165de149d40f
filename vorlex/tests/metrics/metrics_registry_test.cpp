/*
 * Tests MetricsRegistry through the channel it announces new cells on. Each test creates cells
 * with int_metric, float_metric, string_metric or the grouped helpers, then drains the receiver to
 * check what was announced and in what order. The fixture owns one unbounded channel and gives a
 * copy of its sender to the registry. The registry sits in an optional so a test can destroy it
 * and watch the channel close. The cases cover asking again for a name of the same kind, refusing
 * a name held by another kind, the ordered writer-status group under prefixes, progress entries
 * that fail part way, and cells that outlive the receiver.
 */
#include "vorlex/metrics/metrics_registry.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <optional>

#include "vorlex/metrics/metrics_writer_status.hpp"

namespace vorlex {
namespace {

constexpr std::int32_t kIntMax = std::numeric_limits<std::int32_t>::max();
constexpr std::int32_t kIntMin = std::numeric_limits<std::int32_t>::min();

// Every registration alternative has a name member, so one generic lambda reads it whatever the
// variant holds.
const std::string& name_of(const MetricRegistration& r) {
    return std::visit([](const auto& kind) -> const std::string& { return kind.name; }, r);
}

class Registry : public ::testing::Test {
protected:
    // Takes every registration queued so far without blocking; the loop ends when try_receive
    // yields nothing, so the next drain sees only later registrations.
    std::vector<MetricRegistration> drain() {
        std::vector<MetricRegistration> all;
        while (auto r = channel.second.try_receive()) all.push_back(std::move(*r));
        return all;
    }
    std::vector<std::string> drained_names() {
        std::vector<std::string> names;
        for (const auto& r : drain()) names.push_back(name_of(r));
        return names;
    }

    std::pair<RegistrationSender, RegistrationReceiver> channel = make_unbounded_channel<MetricRegistration>();
    // Built in place with a vector holding a copy of the fixture's sender; the optional lets a
    // test reset it to drop the registry's sender.
    std::optional<MetricsRegistry> registry{std::in_place, std::vector{channel.first}};
};

TEST_F(Registry, OneNameOneKindIsOneCellAnnouncedOnce) {
    auto first = int_metric(*registry, "uptime_seconds", kIntMin, kIntMax);
    // Same name and kind with other bounds returns the existing cell; the bounds from the first
    // call stay in force, as the checks below show.
    auto second = int_metric(*registry, "uptime_seconds", 0, 1);
    ASSERT_TRUE(first && second);
    // Equal get() pointers mean both handles share one cell.
    EXPECT_EQ(first->get(), second->get());
    const auto registrations = drain();
    // The repeat request announces nothing.
    ASSERT_EQ(registrations.size(), 1u);
    const auto& r = std::get<IntRegistration>(registrations[0]);
    EXPECT_EQ(r.name, "uptime_seconds");
    EXPECT_EQ(r.cell.get(), first->get());
    EXPECT_EQ(r.low, kIntMin);
    EXPECT_EQ(r.high, kIntMax);
}

TEST_F(Registry, RegistrationsCarryTheirKindsParameters) {
    auto gps = float_metric(*registry, "gps", 0.0);
    auto text = string_metric(*registry, "run_number_cksum");
    ASSERT_TRUE(gps && text);
    const auto registrations = drain();
    ASSERT_EQ(registrations.size(), 2u);
    // Registrations arrive in call order, so index 0 is gps and index 1 is the text cell.
    EXPECT_EQ(std::get<FloatRegistration>(registrations[0]).low, 0.0);
    EXPECT_EQ(std::get<FloatRegistration>(registrations[0]).cell.get(), gps->get());
    EXPECT_EQ(std::get<TextRegistration>(registrations[1]).cell.get(), text->get());
}

TEST_F(Registry, ANameTakenByAnotherKindIsRefused) {
    ASSERT_TRUE(float_metric(*registry, "gps", 0.0));
    ASSERT_TRUE(string_metric(*registry, "text"));
    ASSERT_TRUE(int_metric(*registry, "count", 0, 1));
    // Discards the three successful announcements so the final check sees only what the refused
    // calls sent.
    drain();
    const auto as_int = int_metric(*registry, "gps", 0, 1);
    const auto as_float = float_metric(*registry, "text", 0);
    const auto as_text = string_metric(*registry, "count");
    ASSERT_FALSE(as_int || as_float || as_text);
    const std::pair<VorlexError, const char*> cases[] = {
        {as_int.error(), "General error - Requested PV, gps, exists but is not an int"},
        {as_float.error(), "General error - Requested PV, text, exists but is not a f64"},
        {as_text.error(), "General error - Requested PV, count, exists but is not a string"},
    };
    for (const auto& [error, display] : cases) {
        EXPECT_EQ(error.kind(), VorlexErrorKind::GeneralError);
        EXPECT_EQ(error.display(), display);
    }
    // A refused request announces nothing.
    EXPECT_TRUE(drain().empty());
}

TEST_F(Registry, WriterStatusMetricsInOrderUnderEachPrefix) {
    const std::vector<std::string> names = {
        "STATE",        "FRAME_SIZE", "CHANS_SAVED", "FRAME_GPS", "FRAME_PERIOD", "FRAME_PREFIX",
        "FILENAME",     "WRITE_SEC",  "FRAME_CHECK_SUM_TRUNC",    "CONFIGURATION_NUMBER"};
    // An empty prefix gives bare names; otherwise the prefix and an underscore are prepended, e.g.
    // "SECOND" gives "SECOND_STATE".
    for (const std::string prefix : {"", "SECOND", "MINUTE"}) {
        ASSERT_TRUE(writer_status_metrics(*registry, prefix));
        const auto registrations = drain();
        ASSERT_EQ(registrations.size(), names.size());
        for (std::size_t i = 0; i < names.size(); ++i) {
            EXPECT_EQ(name_of(registrations[i]), prefix.empty() ? names[i] : prefix + "_" + names[i]);
        }
        // STATE is an int from -1 to kIntMax, FRAME_SIZE is a float with no lower bound, and
        // FILENAME at index 6 is text.
        const auto& state = std::get<IntRegistration>(registrations[0]);
        EXPECT_EQ(state.low, -1);
        EXPECT_EQ(state.high, kIntMax);
        EXPECT_EQ(std::get<FloatRegistration>(registrations[1]).low, std::numeric_limits<double>::lowest());
        EXPECT_TRUE(std::holds_alternative<TextRegistration>(registrations[6]));
    }
}

TEST_F(Registry, WriterStatusMetricsStopAtTheFirstError) {
    // Taking SECOND_FRAME_GPS as text makes the fourth group member, which must be a f64, fail.
    ASSERT_TRUE(string_metric(*registry, "SECOND_FRAME_GPS"));
    const auto metrics = writer_status_metrics(*registry, "SECOND");
    ASSERT_FALSE(metrics);
    EXPECT_EQ(metrics.error().display(), "General error - Requested PV, SECOND_FRAME_GPS, exists but is not a f64");
    // The three members before the failure stay registered and nothing after it is tried; the
    // pre-taken name comes first because it was announced first.
    EXPECT_EQ(drained_names(),
              (std::vector<std::string>{"SECOND_FRAME_GPS", "SECOND_STATE", "SECOND_FRAME_SIZE",
                                        "SECOND_CHANS_SAVED"}));
}

TEST_F(Registry, ProgressEntriesThatFailAreLeftOut) {
    // SECOND_ACCUM_PROGRESS is held as a float, so the int progress cell for it is refused.
    ASSERT_TRUE(float_metric(*registry, "SECOND_ACCUM_PROGRESS", 0));
    drain();
    const auto cells = register_progress_metrics(
        *registry, {{"MINUTE_ACCUM_PROGRESS", 3600}, {"SECOND_ACCUM_PROGRESS", 600}, {"RAW_ACCUM_PROGRESS", 64}});
    // The refused middle entry is left out; the rest keep their order and maxima.
    ASSERT_EQ(cells.size(), 2u);
    EXPECT_EQ(cells[0].maximum, 3600);
    EXPECT_EQ(cells[1].maximum, 64);
    const auto registrations = drain();
    ASSERT_EQ(registrations.size(), 2u);
    EXPECT_EQ(std::get<IntRegistration>(registrations[1]).name, "RAW_ACCUM_PROGRESS");
    // A progress cell ranges from -1 up to its entry's maximum.
    EXPECT_EQ(std::get<IntRegistration>(registrations[1]).low, -1);
    EXPECT_EQ(std::get<IntRegistration>(registrations[1]).high, 64);
}

TEST_F(Registry, CellsStillWorkAfterTheExporterHasGone) {
    channel.second = make_unbounded_channel<MetricRegistration>().second;  // the old receiver is gone
    // Registration still succeeds with no receiver left to read the announcement.
    auto cell = int_metric(*registry, "late", 0, 10);
    ASSERT_TRUE(cell);
    (*cell)->store(7);
    (*cell)->add(kIntMax);  // wraps
    // 7 + 2147483647 wraps to -2147483642, which is kIntMin + 6.
    EXPECT_EQ((*cell)->load(), kIntMin + 6);
}

TEST_F(Registry, ReleasingTheLastRegistryClosesTheChannel) {
    ASSERT_TRUE(int_metric(*registry, "a", 0, 1));
    channel.first = make_unbounded_channel<MetricRegistration>().first;  // only the registry holds a sender
    EXPECT_EQ(drain().size(), 1u);
    // Empty but not closed, because the registry still holds a sender.
    EXPECT_EQ(channel.second.try_receive().error(), TryReceiveError::Empty);
    ASSERT_TRUE(int_metric(*registry, "b", 0, 1));
    // Destroying the registry drops the last sender and closes the channel.
    registry.reset();
    // Items sent before the close are still delivered.
    EXPECT_TRUE(channel.second.try_receive());
    // Once the queued "b" is read, the closed channel reports Disconnected.
    EXPECT_EQ(channel.second.try_receive().error(), TryReceiveError::Disconnected);
}

}  // namespace
}  // namespace vorlex
