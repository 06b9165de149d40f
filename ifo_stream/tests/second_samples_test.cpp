/*
 * Tests how one published second becomes per-channel samples and how streams walk the chain of
 * published seconds. second_of builds a PublishedSecond by hand: 16 cycle slots, each created only
 * when some DCU has a record in that cycle, holding records keyed by DCU number.
 * build_channel_samples and fill_dcu_status_table are checked on such seconds with no buffer or
 * front end. StreamTest publishes seconds into a StoreShared, linking each to the one that was
 * current before, and drives select_channels streams over them, including a reader woken from
 * another thread.
 */
#include "ifo_stream/data_store.hpp"
#include "ifo_stream/second_samples.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <thread>

namespace ifo_stream {
namespace {

// Records default to this checksum, and build_channel_samples is given it as the configuration in
// force.
constexpr std::uint32_t kCrc = 0xABCD;

IFOChannel channel(std::string name, std::uint8_t dcu, DataType type, std::int32_t rate, std::uint64_t offset = 0) {
    IFOChannel c;
    c.name = std::move(name);
    c.dcu_id = dcu;
    c.data_type = type;
    c.data_rate = rate;
    // Bytes per cycle use integer division of the rate by 16: 2048 Int16 gives 128 * 2 = 256
    // bytes, while rate 100 gives 6 samples per cycle.
    c.bytes_per_cycle = std::uint64_t(rate / 16) * data_type_width(type);
    c.offset = offset;
    c.units = "V";
    return c;
}

DcuCycleRecord record(std::uint32_t dcu, std::uint32_t gps, std::uint32_t status, std::size_t bytes,
                      std::uint8_t fill, std::uint32_t crc = kCrc) {
    DcuCycleRecord r;
    // Header word 2 is the status and word 4 the GPS second, as in the store tests.
    r.header = {dcu, crc, status, 0, gps, 0, 0};
    r.data.assign(bytes, std::byte(fill));
    return r;
}

// A second in which `make` gives each (cycle, dcu) its record, or nothing.
template <typename Make>
std::shared_ptr<PublishedSecond> second_of(std::uint32_t gps, std::initializer_list<std::uint32_t> dcus, Make make) {
    // A slot stays null for any cycle in which make gives no DCU a record. The attached channel
    // list is empty.
    auto second = std::make_shared<PublishedSecond>();
    second->gps = gps;
    second->channel_list = std::make_shared<const ChannelList>();
    for (std::uint32_t c = 0; c < 16; ++c) {
        for (std::uint32_t d : dcus) {
            std::optional<DcuCycleRecord> r = make(c, d);
            if (!r) continue;
            if (!second->slots[c]) second->slots[c] = std::make_unique<DcuEntries>();
            (*second->slots[c])[d] = std::move(*r);
        }
    }
    return second;
}

TEST(SecondSamples, MissingLastCycleOfARegularChannel) {
    auto ch = channel("X1:A", 5, DataType::Int16, 2048);
    auto second = second_of(1000, {5}, [](std::uint32_t c, std::uint32_t d) -> std::optional<DcuCycleRecord> {
        if (c == 15) return std::nullopt;
        // Each cycle's 256 bytes repeat c + 1, so every Int16 in cycle c reads 0x0101 * (c + 1).
        return record(d, 1000, c == 3 ? 7 : 2, 256, std::uint8_t(c + 1));
    });
    ChannelSamples samples = build_channel_samples(ch, *second, kCrc);
    EXPECT_EQ(samples.name, "X1:A");
    EXPECT_EQ(samples.gps, 1000u);
    EXPECT_EQ(samples.conversion.units, "V");
    const auto& values = std::get<std::vector<std::int16_t>>(samples.samples);
    ASSERT_EQ(values.size(), 2048u);
    for (std::size_t i = 0; i < 2048; ++i) {
        // There are 128 samples per cycle, so the missing cycle 15 leaves samples 1920 to 2047 at
        // zero.
        std::int16_t expected = i < 1920 ? std::int16_t(0x0101 * (i / 128 + 1)) : 0;
        ASSERT_EQ(values[i], expected) << i;
    }
    // A status of 2 reads as 0, and 7 passes through unchanged.
    for (std::size_t c = 0; c < 15; ++c) EXPECT_EQ(samples.status[c], c == 3 ? 7 : 0) << c;
    EXPECT_EQ(samples.status[15], kStatusNoData);
}

TEST(SecondSamples, RateNotAMultipleOfSixteenLeavesTheTailZero) {
    // At offset 10, 6 bytes per cycle end exactly at the record's 16 bytes. The 16 cycles fill 96
    // samples and leave 4 at zero.
    auto ch = channel("X1:B", 5, DataType::UInt8, 100, 10);
    auto second = second_of(7, {5}, [](std::uint32_t, std::uint32_t d) -> std::optional<DcuCycleRecord> {
        return record(d, 7, 2, 16, 0xEE);
    });
    ChannelSamples samples = build_channel_samples(ch, *second, kCrc);
    const auto& values = std::get<std::vector<std::uint8_t>>(samples.samples);
    ASSERT_EQ(values.size(), 100u);
    for (std::size_t i = 0; i < 100; ++i) EXPECT_EQ(values[i], i < 96 ? 0xEE : 0) << i;
}

TEST(SecondSamples, RateZeroHasNoSamplesButTheDcuStatus) {
    // At the very end of its DCU's data: it takes none of it.
    auto ch = channel("X1:Z", 5, DataType::Float64, 0, 16);
    auto second = second_of(7, {5}, [](std::uint32_t c, std::uint32_t d) -> std::optional<DcuCycleRecord> {
        if (c == 2) return std::nullopt;
        return record(d, 7, c == 4 ? 0x4000 : 2, 16, 0xEE);
    });
    ChannelSamples samples = build_channel_samples(ch, *second, kCrc);
    EXPECT_TRUE(std::get<std::vector<double>>(samples.samples).empty());
    EXPECT_EQ(samples.gps, 7u);
    for (std::size_t c = 0; c < 16; ++c) {
        // Even with no samples, each cycle reports its DCU's status: NoData where the record is
        // missing, and the raw word where it is not 2.
        EXPECT_EQ(samples.status[c], c == 2 ? kStatusNoData : c == 4 ? 0x4000 : 0) << c;
    }
}

TEST(SecondSamples, NoDataConfigChangeShortDataAndDcuZero) {
    auto second = second_of(9, {5, 6}, [](std::uint32_t c, std::uint32_t d) -> std::optional<DcuCycleRecord> {
        if (d == 6) return record(d, 9, 2, 64, 1, kCrc + 1);  // another configuration
        // Channel A starts at byte 32 and takes 16 Float32 samples (64 bytes), so it needs 96;
        // cycle 0's 95 bytes leave it missing.
        return record(d, 9, 2, c == 0 ? 95 : 96, 2);           // cycle 0 one byte short
    });
    auto on5 = build_channel_samples(channel("A", 5, DataType::Float32, 256, 32), *second, kCrc);
    EXPECT_EQ(on5.status[0], kStatusNoData);
    for (std::size_t c = 1; c < 16; ++c) EXPECT_EQ(on5.status[c], 0);
    auto on6 = build_channel_samples(channel("B", 6, DataType::Float32, 256), *second, kCrc);
    // A checksum differing from the one in force marks every cycle as changed and leaves the
    // samples at zero, though the GPS second is still set.
    for (std::int32_t word : on6.status) EXPECT_EQ(word, kStatusConfigChanged);
    for (float v : std::get<std::vector<float>>(on6.samples)) EXPECT_EQ(v, 0.0f);
    EXPECT_EQ(on6.gps, 9u);
    auto on0 = build_channel_samples(channel("C", 0, DataType::Float64, 16), *second, kCrc);
    for (std::int32_t word : on0.status) EXPECT_EQ(word, kStatusNoData);
    // DCU 0 sent nothing, so the GPS second reads 0, while the sample vector still has its full
    // length of 16.
    EXPECT_EQ(on0.gps, 0u);
    EXPECT_EQ(std::get<std::vector<double>>(on0.samples).size(), 16u);
}

TEST(SecondSamples, EveryTypeIsCopiedByteForByte) {
    for (DataType type : kAllDataTypes) {
        auto ch = channel("T", 1, type, 32);
        auto second = second_of(3, {1}, [&](std::uint32_t c, std::uint32_t d) -> std::optional<DcuCycleRecord> {
            // At 32/s each cycle carries 2 samples, and byte i of cycle c is c * 16 + i, which
            // stays within a byte even for 8-byte types.
            auto r = record(d, 3, 2, 2 * data_type_width(type), 0);
            for (std::size_t i = 0; i < r.data.size(); ++i) r.data[i] = std::byte(c * 16 + i);
            return r;
        });
        auto samples = build_channel_samples(ch, *second, kCrc);
        EXPECT_EQ(samples.data_type(), type);
        auto bytes = sample_bytes(samples.samples);
        const std::size_t per_cycle = 2 * data_type_width(type);
        for (std::size_t i = 0; i < bytes.size(); ++i) {
            // The flattened bytes must follow cycle order and byte order exactly.
            ASSERT_EQ(bytes[i], std::byte((i / per_cycle) * 16 + i % per_cycle)) << data_type_name(type);
        }
    }
}

TEST(SecondSamples, DcuStatusTable) {
    auto second = second_of(9, {4, 5}, [](std::uint32_t c, std::uint32_t d) -> std::optional<DcuCycleRecord> {
        if (d == 5 && c >= 14) return std::nullopt;
        // DCU 5 reports 0x10 in cycle 1 and misses cycles 14 and 15.
        return record(d, 9, d == 5 && c == 1 ? 0x10 : 2, 0, 0);
    });
    DcuStatusTable table{};
    fill_dcu_status_table(*second, table);
    EXPECT_EQ(table[0], (DcuStatus{0xBAD, 16}));
    EXPECT_EQ(table[4], (DcuStatus{2, 0}));
    // The words are ORed over the cycles: 0x10 | 2, plus 0xBAD for the missed ones, with 2 cycles
    // missed.
    EXPECT_EQ(table[5], (DcuStatus{0x12 | 0xBAD, 2}));
    EXPECT_EQ(table[6], (DcuStatus{0xBAD, 16}));
}

// Streams over seconds published by hand.
class StreamTest : public ::testing::Test {
protected:
    void SetUp() override {
        ChannelList list;
        // Each channel is one Int32 per cycle at offset 0.
        list.channels = {channel("X1:A", 5, DataType::Int32, 16), channel("X1:B", 6, DataType::Int32, 16)};
        list.dcu_crcs[5] = kCrc;
        list.dcu_crcs[6] = kCrc;
        list_ = std::make_shared<const ChannelList>(list);
        // Publishing second 1 puts the list in force before any stream is selected.
        publish(1, kCrc);  // the list is in force
    }

    void publish(std::uint32_t gps, std::uint32_t crc, std::shared_ptr<const ChannelList> list = nullptr) {
        auto second = second_of(gps, {5, 6}, [&](std::uint32_t, std::uint32_t d) -> std::optional<DcuCycleRecord> {
            auto r = record(d, gps, 2, 4, 0, crc);
            // Each record starts with its own GPS second, so value_of shows which second a sample
            // came from.
            std::memcpy(r.data.data(), &gps, 4);
            return r;
        });
        second->channel_list = list ? list : list_;
        // The new second links back to the one that was current before it is published.
        second->previous.store(shared_->current());
        shared_->publish(second);
    }

    std::uint32_t value_of(const ChannelSamples& samples) { return std::get<std::vector<std::int32_t>>(samples.samples)[0]; }

    std::shared_ptr<StoreShared> shared_ = std::make_shared<StoreShared>();
    std::shared_ptr<const ChannelList> list_;
    DcuStatusTable table_{};
};

TEST_F(StreamTest, SelectionAndUnknownChannels) {
    auto unknown = select_channels(shared_, std::vector<std::string>{"X1:A", "X1:Z", "X1:Y"}, std::nullopt);
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error().kind, IfoStreamErrorKind::UnknownChannels);
    // Unknown names are listed in request order, one per line.
    EXPECT_EQ(unknown.error().display(), "The following channels are not known X1:Z\nX1:Y");
    auto stream = select_channels(shared_, std::vector<std::string>{"X1:B", "X1:A"}, std::nullopt);
    ASSERT_TRUE(stream);
    auto second = stream->next_second(table_);
    ASSERT_TRUE(second);
    ASSERT_EQ(second->size(), 2u);
    EXPECT_EQ((*second)[0].name, "X1:B");
    // The results follow the requested order, not the list's.
    EXPECT_EQ((*second)[1].name, "X1:A");
    EXPECT_EQ((*second)[0].gps, 1u);
}

TEST_F(StreamTest, ContinuesAfterTheGivenSecondAndWaitsForIt) {
    publish(1000, kCrc);
    auto stream = select_channels(shared_, std::vector<std::string>{"X1:A"}, 1000);
    ASSERT_TRUE(stream);
    std::thread front_end([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        publish(1001, kCrc);
    });
    // This blocks until the other thread publishes 1001.
    auto second = stream->next_second(table_);
    front_end.join();
    ASSERT_TRUE(second);
    EXPECT_EQ((*second)[0].gps, 1001u);
    EXPECT_EQ(value_of((*second)[0]), 1001u);
}

TEST_F(StreamTest, FallsBehindToTheOldestLinkedSecond) {
    publish(100, kCrc);
    auto stream = select_channels(shared_, std::vector<std::string>{"X1:A"}, 100);
    for (std::uint32_t gps = 101; gps <= 106; ++gps) publish(gps, kCrc);
    // Newest 106 links back to 102; 101 is gone.
    auto second = stream->next_second(table_);
    ASSERT_TRUE(second);
    EXPECT_EQ((*second)[0].gps, 102u);
    EXPECT_EQ(stream->last_second(), 102u);
    EXPECT_EQ((*stream->next_second(table_))[0].gps, 103u);
}

TEST_F(StreamTest, SkippedSecondGivesTheNextNewer) {
    publish(10, kCrc);
    auto stream = select_channels(shared_, std::vector<std::string>{"X1:A"}, 10);
    publish(12, kCrc);
    publish(13, kCrc);
    // 11 was never published, so the next second after 10 is 12.
    EXPECT_EQ((*stream->next_second(table_))[0].gps, 12u);
}

TEST_F(StreamTest, ConfigurationChangeAndRevalidation) {
    auto stream = select_channels(shared_, std::vector<std::string>{"X1:A", "X1:B"}, 1);
    publish(2, kCrc + 1);  // both DCUs announce a new configuration, the old list still in force
    auto second = stream->next_second(table_);
    EXPECT_EQ((*second)[0].status[0], kStatusConfigChanged);
    EXPECT_TRUE(stream->config_changed());
    // Revalidating against the old list changes nothing.
    stream->revalidate();  // the new list is not published yet
    EXPECT_TRUE(stream->config_changed());

    // The new list: X1:A keeps rate and type on another DCU, X1:B changes its rate.
    ChannelList changed;
    changed.channels = {channel("X1:A", 6, DataType::Int32, 16), channel("X1:B", 6, DataType::Int32, 32, 4)};
    changed.dcu_crcs[6] = kCrc + 1;
    publish(3, kCrc + 1, std::make_shared<const ChannelList>(changed));
    second = stream->next_second(table_);
    stream->revalidate();
    // X1:B's new rate leaves it without a DCU, so it reads as DCU 0.
    EXPECT_TRUE(stream->config_changed());  // X1:B could not follow
    EXPECT_EQ(stream->channels()[0].dcu_id, 6);
    EXPECT_EQ(stream->channels()[1].dcu_id, 0);

    publish(4, kCrc + 1, std::make_shared<const ChannelList>(changed));
    second = stream->next_second(table_);
    // X1:A follows DCU 6, whose checksum still differs from the stream's copy.
    EXPECT_EQ((*second)[0].status[0], kStatusConfigChanged);
    EXPECT_EQ((*second)[0].gps, 4u);
    // The unmatched channel reads as missing, with GPS second 0.
    EXPECT_EQ((*second)[1].status[0], kStatusNoData);
    EXPECT_EQ((*second)[1].gps, 0u);
}

TEST_F(StreamTest, EndOfTheUpdaterWakesWaitingReaders) {
    auto stream = select_channels(shared_, std::vector<std::string>{"X1:A"}, 1);
    std::thread updater([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        // Ending the store wakes the blocked reader with the given error.
        shared_->record_end(IfoStreamError(IfoStreamErrorKind::Timeout));
    });
    auto second = stream->next_second(table_);
    updater.join();
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().kind, IfoStreamErrorKind::Timeout);
    // A second published before the end is still handed out.
    auto late = select_channels(shared_, std::vector<std::string>{"X1:A"}, std::nullopt);
    // A selection with no starting second still receives a second published before the end.
    EXPECT_TRUE(late->next_second(table_));
}

TEST(StoreShared, HistoryIsCutFourRecordsBack) {
    StoreShared shared;
    std::weak_ptr<const PublishedSecond> first;
    for (std::uint32_t gps = 1; gps <= 6; ++gps) {
        auto second = std::make_shared<PublishedSecond>();
        second->gps = gps;
        second->channel_list = std::make_shared<const ChannelList>();
        second->previous.store(shared.current());
        if (gps == 1) first = second;
        shared.publish(second);
    }
    std::vector<std::uint32_t> linked;
    for (auto r = shared.current(); r; r = r->previous.load()) linked.push_back(r->gps);
    // Six seconds were published, but only five stay linked.
    EXPECT_EQ(linked, (std::vector<std::uint32_t>{6, 5, 4, 3, 2}));
    // The cut frees the oldest second once nothing else holds it.
    EXPECT_TRUE(first.expired());
    EXPECT_EQ(shared.latest_gps(), 6u);
}

}  // namespace
}  // namespace ifo_stream
