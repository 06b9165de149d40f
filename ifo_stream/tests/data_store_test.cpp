/*
 * Tests the store end to end: a text naming a shared-memory buffer, its size and a master
 * channel-list file is parsed and opened, a test front end writes cycle records into that buffer,
 * and streams selected from the store return one second of samples per call and fill a per-DCU
 * status table. Before each test the fixture writes two channel files and a master file listing
 * them. cycle_records builds what each DCU sends per cycle from the fixture's atomics, so a test
 * can change a checksum while the writer runs. Tests that read the log close the store inside a
 * scope first, so the updater's last lines are written before the captured text is read.
 */
#include "ifo_stream/data_store.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/mman.h>
#include <unistd.h>

#include "ifo_stream/buffer_layout.hpp"
#include "ifo_stream/channel_config.hpp"
#include "ifo_stream/cksum.hpp"
#include "shm_name.hpp"
#include "capture_stdout.hpp"
#include "temp_dir.hpp"
#include "test_front_end.hpp"

namespace ifo_stream {
namespace {

using namespace std::chrono_literals;
using testing::CaptureStdout;
using testing::ShmName;
using testing::TempDir;
using testing::TestFrontEnd;

std::size_t occurrences(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    // The search restarts one character past each match, so overlapping matches count: "aaa" holds
    // "aa" twice.
    for (std::size_t at = 0; (at = text.find(part, at)) != std::string::npos; ++at) ++count;
    return count;
}

// Checks the accepted forms: a missing size_mb reads as 100, a leading plus is taken, only the
// first of two size_mb values counts, and the largest 64-bit value parses while one more is
// refused.
TEST(StoreText, Parsing) {
    struct Row {
        std::string text;
        std::optional<StoreText> expected;
    };
    const std::vector<Row> rows = {
        {"mbuf://local_dc;file:///tmp/master", StoreText{"mbuf://local_dc", 100, "file:///tmp/master"}},
        {"mbuf://local_dc?size_mb=+20;file://m", StoreText{"mbuf://local_dc", 20, "file://m"}},
        {"shm://x?size_mb=7?size_mb=9;file://m", StoreText{"shm://x", 7, "file://m"}},
        {"x?size_mb=18446744073709551615;file://", StoreText{"x", 18446744073709551615ull, "file://"}},
        {"mbuf://local_dc?size_mb=;file://m", std::nullopt},
        {"mbuf://local_dc?size_mb=-1;file://m", std::nullopt},
        {"mbuf://local_dc?size_mb=1x;file://m", std::nullopt},
        {"x?size_mb=18446744073709551616;file://m", std::nullopt},
        {"mbuf://local_dc;file://m;file://n", std::nullopt},
        {"mbuf://local_dc", std::nullopt},
        {"mbuf://local_dc;/tmp/master", std::nullopt},
    };
    // Each rejected row must fail the same way in parse_store_text and in DataStore::open, with
    // the InvalidURI kind.
    for (const Row& row : rows) {
        auto parsed = parse_store_text(row.text);
        if (!row.expected) {
            ASSERT_FALSE(parsed) << row.text;
            EXPECT_EQ(parsed.error().kind, IfoStreamErrorKind::InvalidURI);
            EXPECT_EQ(DataStore::open(row.text).error().kind, IfoStreamErrorKind::InvalidURI);
            continue;
        }
        ASSERT_TRUE(parsed) << row.text;
        EXPECT_EQ(parsed->buffer_name, row.expected->buffer_name);
        EXPECT_EQ(parsed->size_mb, row.expected->size_mb);
        EXPECT_EQ(parsed->channel_list_uri, row.expected->channel_list_uri);
    }
}

// These texts parse, but each names a buffer that cannot be opened: an empty name, a size of 0,
// and a name holding a NUL byte.
TEST(DataStore, UnopenableBuffer) {
    for (std::string text : {std::string("shm://?size_mb=1;file://m"), std::string("shm://x?size_mb=0;file://m"),
                             std::string("shm://a\0b;file://m", 18)}) {
        // The third text is built with an explicit length of 18 so the embedded NUL stays inside
        // the string instead of ending it.
        auto store = DataStore::open(text);
        ASSERT_FALSE(store);
        EXPECT_EQ(store.error().kind, IfoStreamErrorKind::InvalidMemoryBuffer);
    }
}

// Two front-end DCUs: 5 carries X1:A (Int32, 64/s) and X1:B (Float32, 16/s), 6 carries X1:C (Int16, 32/s).
class DataStoreTest : public ::testing::Test {
protected:
    // The [default] section of the first file gives dcuid and ifoid to both of its channels; the
    // second file puts them in the channel's own section.
    void SetUp() override {
        ini5_ = dir_.write("x1five.ini",
                           "[default]\ndcuid=5\nifoid=0\n[X1:A]\ndatatype=2\ndatarate=64\n"
                           "[X1:B]\ndatatype=4\ndatarate=16\nunits=V\n");
        ini6_ = dir_.write("x1six.ini", "[X1:C]\ndcuid=6\nifoid=0\ndatatype=1\ndatarate=32\n");
        // The master file lists one channel-file path per line.
        master_ = dir_.write("master", ini5_.string() + "\n" + ini6_.string() + "\n");
        // The checksums come from the same reader the store uses, so the records the front end
        // sends match the loaded list.
        crc5_ = read_channel_file(ini5_)->crc;
        crc6_ = read_channel_file(ini6_)->crc;
    }

    // size_mb=8 matches the 8 MB buffer each TestFrontEnd here creates;
    // BufferOfAnotherSizeIsRefusedAtOpen shows that a mismatch is refused.
    std::string store_text() const {
        return "shm://" + shm_.name() + "?size_mb=8;file://" + master_.string();
    }

    // Each sample is unique within a second, since cycle * 4 + k stays below 64: gps 1000, cycle
    // 3, k 2 gives 1000014.
    static std::int32_t a_value(std::uint32_t gps, std::uint32_t cycle, std::uint32_t k) {
        return std::int32_t(gps * 1000 + cycle * 4 + k);
    }

    // The records of both DCUs for one cycle, as configured.
    std::vector<DcuCycleRecord> cycle_records(std::uint32_t gps, std::uint32_t cycle) const {
        // DCU 5 needs 20 bytes per cycle: X1:A at 64/s gives 4 Int32 samples (16 bytes), then X1:B
        // at 16/s gives one Float32 (4 bytes).
        DcuCycleRecord five;
        // Header word 2 is the status and word 4 the GPS second, which the tests below overwrite.
        // The checksum and status are read atomically because the front-end thread calls this
        // while a test may change them.
        five.header = {5, crc5_.load(), status5_.load(), 0, gps, 0, 0};
        five.data.resize(4 * 4 + 4);
        for (std::uint32_t k = 0; k < 4; ++k) {
            std::int32_t v = a_value(gps, cycle, k);
            std::memcpy(five.data.data() + 4 * k, &v, 4);
        }
        // X1:B carries cycle + 0.5 in every cycle.
        float b = float(cycle) + 0.5f;
        std::memcpy(five.data.data() + 16, &b, 4);
        DcuCycleRecord six;
        six.header = {6, crc6_, 2, 0, gps, 0, 0};
        // X1:C at 32/s is 2 Int16 samples; with every byte set to the cycle number, each sample
        // reads cycle * 0x0101.
        six.data.assign(4, std::byte(cycle));
        return {five, six};
    }

    // A failed open is recorded as a test failure.
    DataStore open_store() {
        auto store = DataStore::open(store_text());
        EXPECT_TRUE(store);
        return std::move(*store);
    }

    // Waits for a published second whose list has channels.
    std::shared_ptr<const ChannelList> wait_for_list(const DataStore& store, std::uint32_t crc = 0) {
        // This polls up to 500 times at 10 ms, about 5 s. A crc of 0 accepts any non-empty list,
        // and any other value waits for that configuration checksum. On timeout it returns null so
        // callers can ASSERT on the result.
        for (int i = 0; i < 500; ++i) {
            auto list = store.channel_list();
            if (!list->channels.empty() && (crc == 0 || list->config_crc == crc)) return list;
            std::this_thread::sleep_for(10ms);
        }
        ADD_FAILURE() << "no channel list";
        return nullptr;
    }

    TempDir dir_;
    ShmName shm_;
    std::filesystem::path ini5_, ini6_, master_;
    // These are atomic because the test thread writes them while the front end reads them through
    // cycle_records.
    std::atomic<std::uint32_t> crc5_{0};
    std::atomic<std::uint32_t> status5_{2};
    std::uint32_t crc6_ = 0;
    // next_second fills this with one entry per DCU number.
    DcuStatusTable table_{};
};

TEST_F(DataStoreTest, ConsecutiveSecondsWithTheLoadedList) {
    TestFrontEnd front_end(shm_.name(), 8);
    CaptureStdout capture;
    {
        DataStore store = open_store();
        // Before any cycle is written, the store holds an empty list and a configuration checksum
        // of 0.
        EXPECT_TRUE(store.channel_list()->channels.empty());
        EXPECT_EQ(store.config_crc(), 0u);
        front_end.start(1000, [&](std::uint32_t gps, std::uint32_t c) { return cycle_records(gps, c); });

        auto list = wait_for_list(store);
        ASSERT_TRUE(list);
        // The model name comes from the channel file's name, upper-cased without its extension:
        // x1five.ini gives X1FIVE.
        EXPECT_EQ(list->model_names[5], "X1FIVE");
        EXPECT_EQ(store.config_crc(), list->config_crc);
        // Results follow the requested order, so index 0 is X1:C, 1 is X1:A and 2 is X1:B.
        auto stream = store.select_channels(std::vector<std::string>{"X1:C", "X1:A", "X1:B"});
        ASSERT_TRUE(stream);
        ASSERT_TRUE(stream->next_second(table_));  // the first second lacks the cycle that started the updater
        std::uint32_t previous = 0;
        for (int s = 0; s < 3; ++s) {
            auto second = stream->next_second(table_);
            ASSERT_TRUE(second) << second.error().display();
            ASSERT_EQ(second->size(), 3u);
            const std::uint32_t gps = (*second)[0].gps;
            // Successive seconds must differ by exactly one.
            if (previous != 0) {
                EXPECT_EQ(gps, previous + 1);
            }
            previous = gps;
            const auto& a = std::get<std::vector<std::int32_t>>((*second)[1].samples);
            const auto& b = std::get<std::vector<float>>((*second)[2].samples);
            const auto& c = std::get<std::vector<std::int16_t>>((*second)[0].samples);
            for (std::uint32_t cycle = 0; cycle < 16; ++cycle) {
                // A header status of 2 reads as 0 in every channel's status.
                ASSERT_EQ((*second)[1].status[cycle], 0) << gps << " " << cycle;
                for (std::uint32_t k = 0; k < 4; ++k) ASSERT_EQ(a[cycle * 4 + k], a_value(gps, cycle, k));
                ASSERT_EQ(b[cycle], float(cycle) + 0.5f);
                ASSERT_EQ(c[cycle * 2], std::int16_t(cycle * 0x0101));
            }
            EXPECT_EQ((*second)[2].conversion.units, "V");
            // The table keeps DCU 5's raw status of 2 with no missed cycles. DCU 7 sent nothing,
            // so it reads 0xBAD with all 16 cycles missed.
            EXPECT_EQ(table_[5], (DcuStatus{2, 0}));
            EXPECT_EQ(table_[7], (DcuStatus{0xBAD, 16}));
        }
        front_end.stop();
    }
    std::string out = capture.text();
    // The log opens with the updater's start, its request and the load from the master file, and
    // ends with its exit.
    EXPECT_THAT(out, ::testing::StartsWith("Starting updater loop\n - going to request channel list update\n"
                                           "attempting to load metadata from " + master_.string() + "\n"));
    EXPECT_THAT(out, ::testing::EndsWith("exiting updater loop\n"));
}

TEST_F(DataStoreTest, BadStatusWordAndMissedCycleFifteen) {
    TestFrontEnd front_end(shm_.name(), 8);
    DataStore store = open_store();
    // Second 2003 loses cycle 15 of DCU 5 and reports status 0x40 in cycle 2;
    // second 2004 loses cycle 15 altogether: it must not merge with 2005.
    front_end.start(2000, [&](std::uint32_t gps, std::uint32_t c) -> std::optional<std::vector<DcuCycleRecord>> {
        auto records = cycle_records(gps, c);
        // Other status words pass through to the channel unchanged, as the check on 0x40 below
        // shows.
        if (gps == 2003 && c == 2) records[0].header[2] = 0x40;
        if (gps == 2003 && c == 15) records.erase(records.begin());
        if (gps == 2004 && c == 15) return std::nullopt;
        return records;
    });
    ASSERT_TRUE(wait_for_list(store));
    // Selecting from 2002 makes 2003 the first second returned.
    auto stream = store.select_channels(std::vector<std::string>{"X1:A", "X1:C"}, 2002);
    ASSERT_TRUE(stream);
    for (std::uint32_t gps = 2003; gps <= 2005; ++gps) {
        auto second = stream->next_second(table_);
        ASSERT_TRUE(second);
        ASSERT_EQ((*second)[0].gps, gps);
        const auto& a = (*second)[0];
        const auto& values = std::get<std::vector<std::int32_t>>(a.samples);
        if (gps == 2003) {
            EXPECT_EQ(a.status[2], 0x40);
            EXPECT_EQ(a.status[15], kStatusNoData);
            // Index 60 is cycle 15, sample 0 (15 * 4), left at zero because that cycle is missing.
            EXPECT_EQ(values[60], 0);
            EXPECT_EQ((*second)[1].status[15], 0);  // DCU 6 still sent cycle 15
            // The table ORs the status words of every cycle, with 0xBAD for the missing one, and
            // counts that one missed cycle.
            EXPECT_EQ(table_[5], (DcuStatus{0x40 | 2 | 0xBAD, 1}));
        } else if (gps == 2004) {
            EXPECT_EQ(a.status[15], kStatusNoData);
            EXPECT_EQ(a.status[14], 0);
            // Index 56 is cycle 14, sample 0, which still arrived.
            EXPECT_EQ(values[56], a_value(2004, 14, 0));
        } else {
            // 2005 is complete, which shows the cycles after 2004's gap were not counted into
            // 2004.
            for (std::int32_t word : a.status) EXPECT_EQ(word, 0);
            EXPECT_EQ(values[0], a_value(2005, 0, 0));
        }
    }
}

TEST_F(DataStoreTest, ConfigurationChangeReloadsTheList) {
    TestFrontEnd front_end(shm_.name(), 8);
    DataStore store = open_store();
    front_end.start(3000, [&](std::uint32_t gps, std::uint32_t c) { return cycle_records(gps, c); });
    auto first = wait_for_list(store);
    ASSERT_TRUE(first);
    auto stream = store.select_channels(std::vector<std::string>{"X1:A", "X1:C"});
    ASSERT_TRUE(stream);
    ASSERT_TRUE(stream->next_second(table_));

    // The model of DCU 5 is rebuilt: a new file, a new checksum announced.
    std::ofstream(ini5_, std::ios::app) << "# rebuilt\n";
    // Appending a line changes the file's checksum, and the front end reports the new one through
    // the atomic.
    crc5_ = read_channel_file(ini5_)->crc;
    bool saw_change = false;
    for (int s = 0; s < 40 && !saw_change; ++s) {
        auto second = stream->next_second(table_);
        ASSERT_TRUE(second);
        // Cycle 15 is the last of a second, so it shows the new checksum in the first second in
        // which any cycle carried it.
        if ((*second)[0].status[15] == kStatusConfigChanged) {
            saw_change = true;
            EXPECT_EQ((*second)[1].status[15], 0);  // DCU 6 is untouched
        }
    }
    ASSERT_TRUE(saw_change);
    // The stream keeps reporting the change after the second that showed it.
    EXPECT_TRUE(stream->config_changed());
    // The expected configuration checksum is the first list's DCU table with only DCU 5's entry
    // replaced.
    auto reloaded = wait_for_list(store, [&] {
        ChannelList expected = *first;
        expected.dcu_crcs[5] = crc5_;
        return config_crc_of(expected.dcu_crcs);
    }());
    ASSERT_TRUE(reloaded);
    EXPECT_EQ(reloaded->dcu_crcs[5], crc5_.load());
    // A new selection reads the DCU again.
    auto fresh = store.select_channels(std::vector<std::string>{"X1:A"});
    auto second = fresh->next_second(table_);
    ASSERT_TRUE(second);
    // A selection made after the reload matches the new checksum, so every cycle reads good.
    for (std::int32_t word : (*second)[0].status) EXPECT_EQ(word, 0);
}

TEST_F(DataStoreTest, UnreadableCyclesAreSkippedAndReported) {
    TestFrontEnd front_end(shm_.name(), 8);
    CaptureStdout capture;
    {
        DataStore store = open_store();
        // The third callback gets the raw block after each cycle is written. Here it overwrites
        // the DCU count of cycle 4 in second 4003 with 300.
        front_end.start(
            4000, [&](std::uint32_t gps, std::uint32_t c) { return cycle_records(gps, c); },
            [](std::byte* block, std::uint32_t gps, std::uint32_t c) {
                if (gps == 4003 && c == 4) {
                    std::uint32_t hostile = 300;
                    std::memcpy(block + layout::kDcuCountOffset, &hostile, 4);
                }
            });
        ASSERT_TRUE(wait_for_list(store));
        auto stream = store.select_channels(std::vector<std::string>{"X1:A"}, 4002);
        auto second = stream->next_second(table_);
        ASSERT_TRUE(second);
        EXPECT_EQ((*second)[0].gps, 4003u);
        EXPECT_EQ((*second)[0].status[4], kStatusNoData);
        // Only the damaged cycle is lost; the next one reads normally.
        EXPECT_EQ((*second)[0].status[5], 0);
        // The stream goes on after an unreadable cycle.
        EXPECT_TRUE(stream->next_second(table_));
    }
    // The report names the limit of 256 DCUs and counts the unreadable cycles since the last
    // report.
    EXPECT_THAT(capture.text(),
                ::testing::HasSubstr("unreadable cycle 4 in the shared-memory buffer: more than 256 DCUs in the "
                                     "cycle (1 since the last report)\n"));
}

TEST_F(DataStoreTest, UnknownChecksumReloadsAtMostOnceASecond) {
    TestFrontEnd front_end(shm_.name(), 8);
    // The front end reports this checksum for DCU 5 so the updater keeps asking for a new list.
    crc5_ = 0x12345678;  // no file has it
    CaptureStdout capture;
    auto started = std::chrono::steady_clock::now();
    {
        DataStore store = open_store();
        front_end.start(5000, [&](std::uint32_t gps, std::uint32_t c) { return cycle_records(gps, c); }, {}, 2ms);
        std::this_thread::sleep_for(1500ms);
    }
    auto elapsed = std::chrono::steady_clock::now() - started;
    std::string out = capture.text();
    const std::size_t requests = occurrences(out, "going to request channel list update");
    EXPECT_GE(requests, 1u);
    // Requests may not exceed the whole seconds elapsed plus one: 1.6 s allows at most 2.
    EXPECT_LE(requests, std::size_t(std::chrono::duration_cast<std::chrono::seconds>(elapsed).count() + 1));
}

TEST_F(DataStoreTest, CyclesWithoutGpsAreDroppedNotMerged) {
    TestFrontEnd front_end(shm_.name(), 8);
    DataStore store = open_store();
    // Second 8002 carries GPS words of 0 and loses cycle 15; second 8003 loses cycle 3.
    front_end.start(8000, [&](std::uint32_t gps, std::uint32_t c) -> std::optional<std::vector<DcuCycleRecord>> {
        if ((gps == 8002 && c == 15) || (gps == 8003 && c == 3)) return std::nullopt;
        auto records = cycle_records(gps, c);
        if (gps == 8002) {
            for (auto& record : records) record.header[4] = 0;
        }
        return records;
    });
    ASSERT_TRUE(wait_for_list(store));
    // Selecting from 8001 and receiving 8003 shows that the GPS-less second 8002 is dropped, not
    // joined to its neighbour.
    auto stream = store.select_channels(std::vector<std::string>{"X1:A"}, 8001);
    auto second = stream->next_second(table_);
    ASSERT_TRUE(second);
    EXPECT_EQ((*second)[0].gps, 8003u);
    EXPECT_EQ((*second)[0].status[3], kStatusNoData);
    // Index 12 is cycle 3, sample 0 (3 * 4), which was never sent.
    EXPECT_EQ(std::get<std::vector<std::int32_t>>((*second)[0].samples)[12], 0);
    EXPECT_EQ((*second)[0].status[4], 0);
}

TEST_F(DataStoreTest, MasterFileThatCannotBeOpened) {
    TestFrontEnd front_end(shm_.name(), 8);
    CaptureStdout capture;
    {
        // Opening succeeds even though the master file is absent; the failure appears only when
        // the updater tries to load it.
        auto store = DataStore::open("shm://" + shm_.name() + "?size_mb=8;file://" + (dir_.path() / "absent").string());
        ASSERT_TRUE(store);
        front_end.start(9000, [&](std::uint32_t gps, std::uint32_t c) { return cycle_records(gps, c); });
        // An empty selection still yields seconds, and the list stays empty.
        auto stream = store->select_channels(std::vector<std::string>{});
        ASSERT_TRUE(stream->next_second(table_));
        ASSERT_TRUE(stream->next_second(table_));
        EXPECT_TRUE(store->channel_list()->channels.empty());
    }
    EXPECT_THAT(capture.text(), ::testing::HasSubstr("channel list update has an error General(\"Unable to open file\")\n"));
}

TEST_F(DataStoreTest, StatedLengthsPlaceEveryDcu) {
    TestFrontEnd front_end(shm_.name(), 8);
    CaptureStdout capture;
    {
        DataStore store = open_store();
        // Packed as the headers state, from the first second the front end
        // begins once the list is in force (a busy machine may load it late):
        // in that second DCU 5 (the first in the block) pads its data with 8
        // bytes, in the next it is cut short by 2 bytes (X1:B no longer fits),
        // in the third DCU 6 (the last) is cut to 2 bytes.
        std::atomic<bool> armed{false};
        // This holds the GPS of the first second whose cycle 0 is built after armed is set, so the
        // altered seconds come after the list is in force.
        std::atomic<std::uint32_t> first{0};
        front_end.start(7000, [&](std::uint32_t gps, std::uint32_t c) {
            if (c == 0 && armed && first == 0) first = gps;
            auto records = cycle_records(gps, c);
            const std::uint32_t from = first;
            // 28 bytes is 8 beyond the 20 the channels need.
            if (from != 0 && gps == from) records[0].data.resize(28, std::byte{0xEE});
            // 18 bytes keeps X1:A (bytes 0 to 16) but cuts X1:B (bytes 16 to 20).
            if (from != 0 && gps == from + 1) records[0].data.resize(18);
            // X1:C needs 4 bytes, so 2 leave it missing.
            if (from != 0 && gps == from + 2) records[1].data.resize(2);
            return records;
        });
        ASSERT_TRUE(wait_for_list(store));
        auto stream = store.select_channels(std::vector<std::string>{"X1:A", "X1:B", "X1:C"});
        ASSERT_TRUE(stream);
        armed = true;
        std::expected<std::vector<ChannelSamples>, IfoStreamError> second;
        // Seconds are read until the first altered one arrives.
        do {
            second = stream->next_second(table_);
            ASSERT_TRUE(second);
        } while (first == 0 || (*second)[0].gps < first);
        for (std::uint32_t gps = first; gps <= first + 3; ++gps) {
            // The first pass reuses the second the loop above stopped on.
            if (gps > first) second = stream->next_second(table_);
            ASSERT_TRUE(second);
            ASSERT_EQ((*second)[0].gps, gps);
            const bool b_missing = gps == first + 1;
            const bool c_missing = gps == first + 2;
            const auto& a = std::get<std::vector<std::int32_t>>((*second)[0].samples);
            const auto& b = std::get<std::vector<float>>((*second)[1].samples);
            const auto& c = std::get<std::vector<std::int16_t>>((*second)[2].samples);
            for (std::uint32_t cycle = 0; cycle < 16; ++cycle) {
                EXPECT_EQ((*second)[0].status[cycle], 0) << gps << " " << cycle;
                EXPECT_EQ((*second)[1].status[cycle], b_missing ? kStatusNoData : 0) << gps << " " << cycle;
                EXPECT_EQ((*second)[2].status[cycle], c_missing ? kStatusNoData : 0) << gps << " " << cycle;
                for (std::uint32_t k = 0; k < 4; ++k) EXPECT_EQ(a[cycle * 4 + k], a_value(gps, cycle, k));
                EXPECT_EQ(b[cycle], b_missing ? 0.0f : float(cycle) + 0.5f);
                EXPECT_EQ(c[cycle * 2], c_missing ? 0 : std::int16_t(cycle * 0x0101));
            }
            // Short or padded data does not count as a missed cycle.
            EXPECT_EQ(table_[5].missed_cycles, 0u);
            EXPECT_EQ(table_[6].missed_cycles, 0u);
        }
    }
    const std::string out = capture.text();
    // Padding is said once; a cut once per DCU within the report interval.
    EXPECT_EQ(occurrences(out, "DCU 5 (X1FIVE) states 28 bytes of data, its channels take 20: the 8 bytes after them "
                               "are left unread\n"),
              1u);
    EXPECT_EQ(occurrences(out, "data of DCU 5 (X1FIVE) cut short in cycle "), 1u);
    EXPECT_THAT(out, ::testing::HasSubstr(": its header states 18 bytes of data, its channels take 20; the channels "
                                          "that do not fit in 18 bytes read as missing (1 cycles since the last "
                                          "report)\n"));
    EXPECT_EQ(occurrences(out, "data of DCU 6 (X1SIX) cut short in cycle "), 1u);
    EXPECT_THAT(out, ::testing::HasSubstr(": its header states 2 bytes of data, its channels take 4; the channels that "
                                          "do not fit in 2 bytes read as missing (1 cycles since the last report)\n"));
    EXPECT_EQ(occurrences(out, "refused in cycle"), 0u);
}

TEST_F(DataStoreTest, ShrunkBufferEndsTheStoreWithTheReason) {
    // Both sizes are below the 8388608 bytes (8 MB) the store mapped.
    for (off_t cut : {off_t(65536), off_t(0)}) {
        ShmName shm;
        auto front_end = std::make_unique<TestFrontEnd>(shm.name(), 8);
        CaptureStdout capture;
        auto store = DataStore::open("shm://" + shm.name() + "?size_mb=8;file://" + master_.string());
        ASSERT_TRUE(store);
        front_end->start(7100, [&](std::uint32_t gps, std::uint32_t c) { return cycle_records(gps, c); });
        ASSERT_TRUE(wait_for_list(*store));
        auto stream = store->select_channels(std::vector<std::string>{"X1:A"});
        ASSERT_TRUE(stream->next_second(table_));
        // The front end stops writing before its object is cut under it.
        front_end.reset();
        int fd = shm_open(shm.object().c_str(), O_RDWR, 0);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(ftruncate(fd, cut), 0);
        close(fd);
        std::expected<std::vector<ChannelSamples>, IfoStreamError> second;
        // Seconds are read until the stream reports the shrink.
        do {
            second = stream->next_second(table_);
        } while (second);
        const std::string reason = fmt::format("the shared-memory object {} has shrunk to {} bytes, below the 8388608 "
                                               "bytes mapped: the front ends' buffer can no longer be read",
                                               shm.object(), cut);
        EXPECT_EQ(second.error(), IfoStreamError::general(reason));
        // The store keeps the same reason as its end reason.
        EXPECT_EQ(store->end_reason(), IfoStreamError::general(reason));
        EXPECT_THAT(capture.text(), ::testing::HasSubstr("updater loop err General error - " + reason + "\n"));
    }
}

TEST_F(DataStoreTest, BufferOfAnotherSizeIsRefusedAtOpen) {
    // Shifting by 20 turns megabytes into bytes, so 16 gives 16777216.
    for (std::uint64_t existing : {16u, 4u}) {
        ShmName shm;
        int fd = shm_open(shm.object().c_str(), O_RDWR | O_CREAT, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(ftruncate(fd, off_t(existing << 20)), 0);
        close(fd);
        auto store = DataStore::open("shm://" + shm.name() + "?size_mb=8;file://" + master_.string());
        ASSERT_FALSE(store);
        EXPECT_EQ(store.error().display(),
                  fmt::format("Invalid memory buffer: the shared-memory object {} holds {} bytes ({} MB), not the "
                              "8388608 bytes (8 MB) that size_mb=8 gives",
                              shm.object(), existing << 20, existing));
    }
}

TEST_F(DataStoreTest, BrokenChannelFileIsReadAndReportedOncePerChange) {
    TestFrontEnd front_end(shm_.name(), 8);
    const std::string ini5_text = [&] {
        std::ifstream in(ini5_);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }();
    // DCU 5's file is removed before opening while the front end still reports its checksum, so
    // only X1:C loads.
    std::filesystem::remove(ini5_);
    CaptureStdout capture;
    {
        DataStore store = open_store();
        front_end.start(7200, [&](std::uint32_t gps, std::uint32_t c) { return cycle_records(gps, c); }, {}, 4ms);
        auto list = wait_for_list(store);
        ASSERT_TRUE(list);
        EXPECT_TRUE(list->channels.size() == 1 && list->channels[0].name == "X1:C");
        // DCU 5 goes on reporting a checksum no file has: the files are not read again.
        std::this_thread::sleep_for(2500ms);
        // The same list object means no reload happened while the checksum stayed unknown.
        EXPECT_EQ(store.channel_list(), list);
        // Until the file comes back.
        std::ofstream(ini5_) << ini5_text;
        // Writing the file back lets the next load find all three channels.
        for (int i = 0; i < 500 && store.channel_list()->channels.size() != 3; ++i) std::this_thread::sleep_for(10ms);
        EXPECT_EQ(store.channel_list()->channels.size(), 3u);
    }
    const std::string out = capture.text();
    EXPECT_EQ(occurrences(out, "channel file " + ini5_.string() +
                                   " skipped: Unable to open file (No such file or directory)\n"),
              1u);
    // Only two loads happen: the first and the one after the file returns.
    EXPECT_EQ(occurrences(out, "attempting to load metadata from"), 2u);
}

TEST_F(DataStoreTest, MasterFileWithoutChannelsIsTheStoresProblem) {
    TestFrontEnd front_end(shm_.name(), 8);
    CaptureStdout capture;
    auto master = dir_.write("empty_master", "# no channel files\n");
    auto store = DataStore::open("shm://" + shm_.name() + "?size_mb=8;file://" + master.string());
    ASSERT_TRUE(store);
    // No problem is reported before any cycle is written.
    EXPECT_EQ(store->channel_list_problem(), std::nullopt);
    front_end.start(7300, [&](std::uint32_t gps, std::uint32_t c) { return cycle_records(gps, c); });
    for (int i = 0; i < 500 && !store->channel_list_problem(); ++i) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(store->channel_list_problem(), "master file " + master.string() + " names no usable channel file");
}

TEST_F(DataStoreTest, ReleaseDoesNotHangWhenTheFrontEndsStop) {
    TestFrontEnd front_end(shm_.name(), 8);
    // A unique_ptr lets the test time the store's release on its own.
    auto store = std::make_unique<DataStore>(open_store());
    front_end.start(6000, [&](std::uint32_t gps, std::uint32_t c) { return cycle_records(gps, c); });
    ASSERT_TRUE(wait_for_list(*store));
    front_end.stop();
    auto stream = store->select_channels(std::vector<std::string>{"X1:A"});
    auto started = std::chrono::steady_clock::now();
    store.reset();
    // Release must not wait on a front end that has stopped writing.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 1s);
    // The stream outlives the store; with no newer second coming it gets an error.
    (void)stream->next_second(table_);
    auto after = stream->next_second(table_);
    ASSERT_FALSE(after);
    EXPECT_EQ(after.error().display(), "General error - the data store has been closed");
}

TEST(DataStoreStart, CounterThatNeverMovesTimesOut) {
    ShmName shm;
    CaptureStdout capture;
    // No front end writes into this buffer, so the counter never moves.
    auto store = DataStore::open("shm://" + shm.name() + "?size_mb=1;file:///nonexistent");
    ASSERT_TRUE(store);
    auto stream = store->select_channels(std::vector<std::string>{});
    DcuStatusTable table{};
    auto started = std::chrono::steady_clock::now();
    auto second = stream->next_second(table);
    auto waited = std::chrono::steady_clock::now() - started;
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().kind, IfoStreamErrorKind::Timeout);
    // The wait lasts over 3 s, while the problem text speaks of 4 s without movement.
    EXPECT_GT(waited, 3s);
    EXPECT_EQ(store->channel_list_problem(),
              "no front end writes into the buffer: its cycle counter did not move for 4 s");
    // No load is attempted, because the updater ends before any cycle arrives.
    EXPECT_EQ(capture.text(), "Starting updater loop\nupdater loop err Timed out\n");
}

}  // namespace
}  // namespace ifo_stream
