/*
 * Tests building the per-DCU metric table from model names and publishing DCU status words into
 * it. Registrations reach the test through an unbounded channel whose receiver the fixture keeps.
 */
#include "vorlex/input/dcu_metrics.hpp"

#include <gtest/gtest.h>

namespace vorlex::input_loop {
namespace {

class DcuMetricsTest : public ::testing::Test {
protected:
    // The registry's only sender feeds this receiver, so every registration the registry makes can
    // be read back in order.
    DcuMetricsTest() {
        auto [sender, receiver] = make_unbounded_channel<MetricRegistration>();
        registry_ = std::make_unique<MetricsRegistry>(std::vector<RegistrationSender>{sender});
        receiver_.emplace(std::move(receiver));
    }

    std::vector<std::string> registered_names() {
        std::vector<std::string> names;
        // Drains without blocking until the channel is empty, so a later call sees only
        // registrations made after this one.
        while (auto registration = receiver_->try_receive()) {
            names.push_back(std::visit([](const auto& r) { return r.name; }, *registration));
        }
        return names;
    }

    std::unique_ptr<MetricsRegistry> registry_;
    std::optional<RegistrationReceiver> receiver_;
    DcuMetricTable table_;
};

// Each named DCU registers STATUS, CRC_CPS and CRC_SUM, in DCU order; unnamed slots keep an empty
// model name.
TEST_F(DcuMetricsTest, NewModelsRegisterThreeCellsEach) {
    ModelNames names;
    names[5] = "x1iop";
    names[9] = "x1sus";
    build_dcu_metrics(table_, *registry_, names);
    EXPECT_EQ(registered_names(),
              (std::vector<std::string>{"x1iop_STATUS", "x1iop_CRC_CPS", "x1iop_CRC_SUM", "x1sus_STATUS",
                                        "x1sus_CRC_CPS", "x1sus_CRC_SUM"}));
    EXPECT_EQ(table_[5].model_name, "x1iop");
    EXPECT_EQ(table_[5].dcu_id, 5);
    EXPECT_EQ(table_[9].dcu_id, 9);
    EXPECT_EQ(table_[0].model_name, "");
}

// A model moving to another DCU id keeps its cells and registers nothing new, while its old slot
// and slots of vanished models are cleared.
TEST_F(DcuMetricsTest, KnownModelKeepsItsCellsUnderANewDcuId) {
    ModelNames before;
    before[5] = "x1iop";
    before[9] = "x1sus";
    build_dcu_metrics(table_, *registry_, before);
    IntCell iop_status = table_[5].status;
    // Discards the first build's registrations so that only the second build's are compared.
    registered_names();

    ModelNames after;
    after[7] = "x1iop";
    after[12] = "x1new";
    build_dcu_metrics(table_, *registry_, after);
    EXPECT_EQ(table_[7].status, iop_status);
    EXPECT_EQ(table_[7].dcu_id, 7);
    EXPECT_EQ(table_[5].model_name, "");
    EXPECT_EQ(table_[9].model_name, "");
    EXPECT_EQ(registered_names(),
              (std::vector<std::string>{"x1new_STATUS", "x1new_CRC_CPS", "x1new_CRC_SUM"}));
}

TEST_F(DcuMetricsTest, NameTakenByAnotherKindGivesAnUnpublishedCell) {
    // The STATUS name is taken by a float metric first; the model still gets a working int cell.
    ASSERT_TRUE(float_metric(*registry_, "x1iop_STATUS", 0.0));
    ModelNames names;
    names[5] = "x1iop";
    build_dcu_metrics(table_, *registry_, names);
    ASSERT_TRUE(table_[5].status);
    table_[5].status->store(3);
    EXPECT_EQ(table_[5].status->load(), 3);
}

TEST_F(DcuMetricsTest, PublishesStatusWordsAndCountsReportingDcus) {
    ifo_stream::DcuStatusTable status{};
    status[0] = {0xBAD, 16};
    status[1] = {2, 0};
    status[2] = {0x2000, 3};
    status[3] = {4, 1};
    for (std::size_t d = 4; d < status.size(); ++d) {
        status[d] = {0xBAD, 16};
    }
    // For this table, two DCUs are counted as reporting.
    EXPECT_EQ(publish_dcu_status(table_, status), 2);
    EXPECT_EQ(table_[1].status->load(), 0);
    EXPECT_EQ(table_[2].status->load(), 0x2000);
    EXPECT_EQ(table_[3].status->load(), 4);
    EXPECT_EQ(table_[0].status->load(), 0xBAD);
    EXPECT_EQ(table_[2].crc_per_second->load(), 3);

    // A second publish leaves the per-second count at 3 and adds to the sums: 3 + 3 = 6 for DCU 2,
    // and 16 + 16 = 32 for DCU 0.
    publish_dcu_status(table_, status);
    EXPECT_EQ(table_[2].crc_per_second->load(), 3);
    EXPECT_EQ(table_[2].crc_sum->load(), 6);
    EXPECT_EQ(table_[0].crc_sum->load(), 32);
}

TEST_F(DcuMetricsTest, CrcSumWraps) {
    ifo_stream::DcuStatusTable status{};
    status[1] = {0, 16};
    // 2147483642 + 16 = 2147483658, which wraps past the int32 maximum to 2147483658 - 4294967296
    // = -2147483638, that is, -2147483648 + 10.
    table_[1].crc_sum->store(2147483647 - 5);
    publish_dcu_status(table_, status);
    EXPECT_EQ(table_[1].crc_sum->load(), -2147483648 + 10);
}

}  // namespace
}  // namespace vorlex::input_loop
