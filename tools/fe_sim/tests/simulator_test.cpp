// The data store against vorlex-fe-sim running as its own process.

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <atomic>
#include <fstream>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>

#include "child_process.hpp"
#include "fe_sim/config_generator.hpp"
#include "fe_sim/pattern.hpp"
#include "ifo_stream/buffer_layout.hpp"
#include "ifo_stream/channel_config.hpp"
#include "ifo_stream/data_store.hpp"
#include "ifo_stream/shmem.hpp"
#include "shm_name.hpp"
#include "temp_dir.hpp"

namespace fe_sim {
namespace {

using namespace std::chrono_literals;
using ifo_stream::ChannelSamples;
using ifo_stream::DataStore;
using ifo_stream::DataStream;
using ifo_stream::kStatusConfigChanged;
using ifo_stream::kStatusNoData;
using testing::ChildProcess;

// Every test addresses seconds as offsets from this GPS start.
constexpr std::uint32_t kStart = 1400000000;
const std::string kSimulator = VORLEX_BIN_DIR "/vorlex-fe-sim";

// Any failure to open, not only absence, reads as false; the descriptor is closed at once because
// only existence matters.
bool object_exists(const std::string& object) {
    int fd = shm_open(object.c_str(), O_RDONLY, 0);
    if (fd < 0) return false;
    close(fd);
    return true;
}

// The closing line of a simulator that wrote `seconds` whole seconds and
// published `cycles` cycles, `lacking_a_dcu` of them without some DCU's part,
// while --miss-cycle kept `left_out` cycles from being published.
std::string wrote(std::uint64_t seconds, std::uint64_t cycles, std::uint64_t lacking_a_dcu = 0,
                  std::uint64_t left_out = 0) {
    // closing_line compares the whole string, so this must match the simulator's output exactly.
    return fmt::format(
        "vorlex-fe-sim: wrote {} seconds, {} cycles ({} of them lacking a DCU), {} cycles left out by --miss-cycle",
        seconds, cycles, lacking_a_dcu, left_out);
}

// Each test gets a fresh temporary directory, shared-memory name and generated configuration;
// simulate launches the simulator on that buffer, open_store attaches a DataStore to the same
// buffer, and select_all and next read it back.
class SimulatorTest : public ::testing::Test {
protected:
    void SetUp() override {
        GeneratorOptions options;
        options.directory = dir_.path();
        options.dcus = 3;
        options.channels = 66;  // every type at every rate on every DCU
        options.rates = {16, 256, 2048};
        // With one test point per DCU, select_all expects to find exactly the 66 regular channels.
        options.test_points_per_dcu = 1;
        auto master = generate_configuration(options);
        ASSERT_TRUE(master) << master.error();
        master_ = *master;
    }

    // Runs the simulator from kStart in real time with extra arguments: the
    // store reads only the latest cycle, and a cycle every 62.5 ms leaves its
    // 2 ms poller room to be held up by a virtual machine's timer without
    // missing one.
    std::unique_ptr<ChildProcess> simulate(std::uint32_t seconds, std::vector<std::string> extra = {}) {
        // --size-mb 8 has to match size_mb=8 in open_store, since both sides map the same object.
        std::vector<std::string> args = {kSimulator,  "run",         "--master",  master_.string(),
                                         "--buffer",  "shm://" + shm_.name(), "--size-mb", "8",
                                         "--rate",    "1",           "--start-gps", std::to_string(kStart),
                                         "--seconds", std::to_string(seconds)};
        args.insert(args.end(), extra.begin(), extra.end());
        // output_ is truncated on each launch, so closing_line sees only the latest run.
        auto child = std::make_unique<ChildProcess>(args, output_);
        // An EXPECT rather than an ASSERT because the function returns a value; the child is
        // returned either way and its destructor kills it if still running.
        EXPECT_TRUE(child->started());
        return child;
    }

    // The last line the simulator wrote on standard output.
    std::string closing_line() const {
        // Keeps only the last line read; an empty or missing file gives an empty string.
        std::ifstream output(output_);
        std::string line, last;
        while (std::getline(output, line)) last = line;
        return last;
    }

    DataStore open_store() {
        // The store is given both the shared-memory buffer and the master file, joined with ';'.
        auto store = DataStore::open(fmt::format("shm://{}?size_mb=8;file://{}", shm_.name(), master_.string()));
        EXPECT_TRUE(store);
        return std::move(*store);
    }

    // Waits for the channel list, then selects every regular channel from the second after `after`.
    DataStream select_all(DataStore& store, std::uint32_t after) {
        // Polls up to 500 × 10 ms, about 5 s, for the channel list to appear.
        for (int i = 0; i < 500 && store.channel_list()->channels.empty(); ++i) std::this_thread::sleep_for(10ms);
        for (const auto& channel : store.channel_list()->channels) {
            // names_ is never cleared, so select_all may run only once per test or the count check
            // fails.
            if (!channel.is_test_point()) names_.push_back(channel.name);
        }
        EXPECT_EQ(names_.size(), 66u);
        // Reading begins with the second after `after`: select_all(store, kStart + 1) makes the
        // first next() return kStart + 2.
        auto stream = store.select_channels(names_, after);
        EXPECT_TRUE(stream);
        return std::move(*stream);
    }

    std::vector<ChannelSamples> next(DataStream& stream) {
        // next_second also fills table_ with per-DCU status, which the tests read afterwards.
        auto second = stream.next_second(table_);
        EXPECT_TRUE(second) << second.error().display();
        // On failure an empty vector is returned, which the callers' ASSERT_FALSE(empty) turns
        // into a stop.
        return second ? std::move(*second) : std::vector<ChannelSamples>{};
    }

    // Every channel carries the pattern of its second, except in cycles whose status word is 0xBAD or 0x2000.
    void expect_pattern(const std::vector<ChannelSamples>& second, const DataStream& stream) {
        ASSERT_EQ(second.size(), stream.channels().size());
        for (std::size_t k = 0; k < second.size(); ++k) {
            const auto& channel = stream.channels()[k];
            auto expected = expected_samples(channel, second[k].gps);
            auto want = ifo_stream::sample_bytes(expected);
            auto got = ifo_stream::sample_bytes(second[k].samples);
            ASSERT_EQ(got.size(), want.size()) << channel.name;
            // Bytes one cycle carries, rounded down to whole samples: a Float64 channel at 16 Hz
            // has 128 bytes, giving 128 / 16 / 8 × 8 = 8 bytes per cycle.
            const std::size_t per_cycle = got.size() / 16 / ifo_stream::data_type_width(channel.data_type) *
                                          ifo_stream::data_type_width(channel.data_type);
            for (std::size_t c = 0; c < 16; ++c) {
                const std::int32_t status = second[k].status[c];
                // Cycles read as missing must hold zero bytes, not stale data.
                const bool missing = status == kStatusNoData || status == kStatusConfigChanged;
                for (std::size_t b = c * per_cycle; b < (c + 1) * per_cycle; ++b) {
                    ASSERT_EQ(got[b], missing ? std::byte{0} : want[b])
                        << channel.name << " gps " << second[k].gps << " cycle " << c << " byte " << b;
                }
            }
        }
    }

    ifo_stream::testing::TempDir dir_;
    ifo_stream::testing::ShmName shm_;
    std::filesystem::path master_;
    // Declared after dir_, so dir_ is already constructed when this initialiser calls its path().
    std::filesystem::path output_ = dir_.path() / "simulator.out";
    std::vector<std::string> names_;
    // Indexed by DCU id and zeroed, so DCUs never reported stay at zero.
    ifo_stream::DcuStatusTable table_{};
};

TEST_F(SimulatorTest, EverySampleOfEveryChannelFollowsThePattern) {
    DataStore store = open_store();
    auto simulator = simulate(9);
    DataStream stream = select_all(store, kStart + 1);
    // A store polling on a busy machine may still miss a whole cycle: every
    // channel of every DCU reads it as missing. A few such cycles are
    // tolerated, provided the simulator wrote them all; any other status word
    // is not.
    std::uint32_t missed_cycles = 0;
    for (std::uint32_t gps = kStart + 2; gps <= kStart + 7; ++gps) {
        auto second = next(stream);
        ASSERT_FALSE(second.empty());
        std::uint32_t missed_now = 0;
        for (std::size_t c = 0; c < 16; ++c) {
            // The first channel's status decides whether the cycle was missed; every other channel
            // must agree, so a miss always spans the whole cycle.
            const bool missed = second.front().status[c] == kStatusNoData;
            missed_now += missed ? 1 : 0;
            for (const auto& channel : second) {
                ASSERT_EQ(channel.gps, gps) << channel.name;
                ASSERT_EQ(channel.status[c], missed ? kStatusNoData : 0) << channel.name << " " << gps << " " << c;
            }
        }
        expect_pattern(second, stream);
        // A clean second gives every DCU the word 2; any missed cycle ORs in kStatusNoData and
        // counts in the second field.
        const std::uint32_t word = missed_now > 0 ? (2 | kStatusNoData) : 2;
        for (int dcu = 1; dcu <= 3; ++dcu) EXPECT_EQ(table_[dcu], (ifo_stream::DcuStatus{word, missed_now}));
        // DCU 4 is not configured, so it reads 0xBAD with all 16 cycles missed.
        EXPECT_EQ(table_[4], (ifo_stream::DcuStatus{0xBAD, 16}));
        missed_cycles += missed_now;
    }
    EXPECT_EQ(store.select_channels(std::vector<std::string>{"X1:NOT-THERE"}).error().kind,
              ifo_stream::IfoStreamErrorKind::UnknownChannels);
    ASSERT_EQ(simulator->wait(10s), 0);
    // 9 seconds × 16 cycles = 144 cycles, none left out.
    ASSERT_EQ(closing_line(), wrote(9, 9 * 16))
        << "the simulator did not write every cycle, so the " << missed_cycles
        << " cycles read as missing are not all the store's to miss";
    EXPECT_LE(missed_cycles, 8u) << "cycles the store missed";
    // The simulator made the object only if the store had not: here the store made it, so it stays.
    EXPECT_TRUE(object_exists(shm_.object()));
}

TEST_F(SimulatorTest, BadStatusAndMissedCycles) {
    DataStore store = open_store();
    // Per the checks below: DCU 2's status at cycle 0 of kStart + 3 becomes 0x4000, cycle 5 of
    // kStart + 3 and cycle 15 of kStart + 4 are dropped for every DCU, and cycle 7 of kStart + 5
    // is dropped for DCU 3 only.
    auto simulator = simulate(9, {"--bad-status", fmt::format("{}:2:0x4000", kStart + 3),
                                  "--miss-cycle", fmt::format("{}:5", kStart + 3),
                                  "--miss-cycle", fmt::format("{}:15", kStart + 4),
                                  "--miss-cycle", fmt::format("{}:7:3", kStart + 5)});
    DataStream stream = select_all(store, kStart + 2);
    // The declarators run in order, so the four seconds are read consecutively.
    auto third = next(stream), fourth = next(stream), fifth = next(stream), sixth = next(stream);
    for (const auto* second : {&third, &fourth, &fifth, &sixth}) {
        ASSERT_FALSE(second->empty());
        expect_pattern(*second, stream);
    }
    for (std::size_t k = 0; k < names_.size(); ++k) {
        const int dcu = stream.channels()[k].dcu_id;
        EXPECT_EQ(third[k].gps, kStart + 3);
        EXPECT_EQ(third[k].status[5], kStatusNoData);
        EXPECT_EQ(third[k].status[0], dcu == 2 ? 0x4000 : 0);
        EXPECT_EQ(fourth[k].gps, kStart + 4);  // cycle 15 missed: not merged with the next second
        EXPECT_EQ(fourth[k].status[15], kStatusNoData);
        EXPECT_EQ(fourth[k].status[0], 0);
        EXPECT_EQ(fifth[k].gps, kStart + 5);
        EXPECT_EQ(fifth[k].status[7], dcu == 3 ? kStatusNoData : 0);
        EXPECT_EQ(fifth[k].status[0], 0);
        EXPECT_EQ(sixth[k].gps, kStart + 6);
    }
    // table_ reflects only the last second read, kStart + 6, where DCU 3 is clean.
    EXPECT_EQ(table_[3], (ifo_stream::DcuStatus{2, 0}));
    ASSERT_EQ(simulator->wait(10s), 0);
    // 144 cycles less the 2 left out whole gives 142 published, one of them lacking DCU 3's part.
    EXPECT_EQ(closing_line(), wrote(9, 9 * 16 - 2, 1, 2));
}

TEST_F(SimulatorTest, GpsJumpLeavesAGap) {
    DataStore store = open_store();
    // At kStart + 4 the GPS time moves ahead by 100, so the second after kStart + 3 reads as
    // kStart + 104.
    auto simulator = simulate(8, {"--gps-jump", fmt::format("{}:100", kStart + 4)});
    DataStream stream = select_all(store, kStart + 2);
    EXPECT_EQ(next(stream)[0].gps, kStart + 3);
    auto after_jump = next(stream);
    ASSERT_FALSE(after_jump.empty());
    EXPECT_EQ(after_jump[0].gps, kStart + 104);
    expect_pattern(after_jump, stream);
    EXPECT_EQ(next(stream)[0].gps, kStart + 105);
    EXPECT_EQ(simulator->wait(10s), 0);
}

TEST_F(SimulatorTest, ConfigurationChangeIsSeenAndReloaded) {
    DataStore store = open_store();
    // Checksums from before the change, taken once to compare with after the reload.
    const auto before = [&] {
        auto list = ifo_stream::load_channel_config(master_);
        return list->dcu_crcs;
    }();
    // DCU 2's channel file is edited at kStart + 4, and its cycle 0 of that second reads
    // kStatusConfigChanged.
    auto simulator = simulate(10, {"--config-change", fmt::format("{}:2", kStart + 4)});
    DataStream stream = select_all(store, kStart + 2);
    EXPECT_EQ(next(stream)[0].gps, kStart + 3);
    auto changed = next(stream);
    ASSERT_FALSE(changed.empty());
    for (std::size_t k = 0; k < names_.size(); ++k) {
        EXPECT_EQ(changed[k].status[0], stream.channels()[k].dcu_id == 2 ? kStatusConfigChanged : 0);
    }
    expect_pattern(changed, stream);
    EXPECT_TRUE(stream.config_changed());
    // The store reloads the list: DCU 2's checksum is that of its edited file.
    std::uint32_t new_crc = 0;
    // Polls up to 400 × 10 ms for the store to reload DCU 2's checksum.
    for (int i = 0; i < 400 && (new_crc = store.channel_list()->dcu_crcs[2]) == before[2]; ++i) {
        std::this_thread::sleep_for(10ms);
    }
    auto edited = ifo_stream::read_channel_file(dir_.path() / "x1fes2.ini");
    ASSERT_TRUE(edited);
    EXPECT_EQ(new_crc, edited->crc);
    EXPECT_NE(store.config_crc(), ifo_stream::config_crc_of(before));
    // A fresh selection reads DCU 2 again.
    auto fresh = store.select_channels(names_);
    ASSERT_TRUE(fresh);
    auto second = next(*fresh);
    for (const auto& channel : second) {
        for (std::int32_t word : channel.status) ASSERT_EQ(word, 0) << channel.name;
    }
    expect_pattern(second, *fresh);
    EXPECT_EQ(simulator->wait(10s), 0);
}

TEST_F(SimulatorTest, StalledCounterDelaysButLosesNothing) {
    DataStore store = open_store();
    // The counter stalls for 2 s at kStart + 4, so the next second arrives late but complete.
    auto simulator = simulate(7, {"--stall", fmt::format("{}:2", kStart + 4)});
    DataStream stream = select_all(store, kStart + 2);
    EXPECT_EQ(next(stream)[0].gps, kStart + 3);
    auto started = std::chrono::steady_clock::now();
    auto after = next(stream);
    ASSERT_FALSE(after.empty());
    EXPECT_EQ(after[0].gps, kStart + 4);
    // 1600 ms leaves margin under the 2 s stall for timer slack.
    EXPECT_GT(std::chrono::steady_clock::now() - started, 1600ms);  // two seconds in real time
    for (const auto& channel : after) {
        for (std::int32_t word : channel.status) ASSERT_EQ(word, 0) << channel.name;
    }
    EXPECT_EQ(simulator->wait(10s), 0);
}

TEST_F(SimulatorTest, PaddedAndCutShortDcusArePackedAsTheirHeadersState) {
    // DCU 1 (first in every block) pads its data throughout; in one second
    // DCU 2 sends 1000 bytes less than its channels take. Every DCU still lies
    // where the stated lengths put it, so only DCU 2's channels past the cut
    // read as missing, and only in that second.
    constexpr std::uint64_t kCut = 1000;
    DataStore store = open_store();
    auto simulator = simulate(8, {"--pad", "1:100", "--cut-short", fmt::format("{}:2:{}", kStart + 4, kCut)});
    DataStream stream = select_all(store, kStart + 2);
    // Bytes DCU 2 actually states in the cut second: channels ending past this point lie beyond
    // the cut.
    const std::uint64_t stated = store.channel_list()->dcu_data_bytes[2] - kCut;
    std::size_t cut_channels = 0;
    for (std::uint32_t gps = kStart + 3; gps <= kStart + 5; ++gps) {
        auto second = next(stream);
        ASSERT_FALSE(second.empty());
        expect_pattern(second, stream);
        for (std::size_t k = 0; k < second.size(); ++k) {
            const auto& channel = stream.channels()[k];
            ASSERT_EQ(second[k].gps, gps);
            const bool cut = gps == kStart + 4 && channel.dcu_id == 2 &&
                             channel.offset + channel.bytes_per_cycle > stated;
            const auto missing = std::count(second[k].status.begin(), second[k].status.end(), kStatusNoData);
            if (cut) {
                ++cut_channels;
                EXPECT_EQ(missing, 16) << channel.name;
            } else {
                // A busy machine may make the store miss a cycle.
                EXPECT_LE(missing, 2) << channel.name << " " << gps;
            }
        }
    }
    EXPECT_GT(cut_channels, 0u);
    // Each DCU has 22 regular channels, so the cut must take some but not all of them.
    EXPECT_LT(cut_channels, 22u);
    EXPECT_EQ(simulator->wait(10s), 0);
}

TEST_F(SimulatorTest, ShrunkBufferEndsTheStoreWithItsReason) {
    DataStore store = open_store();
    auto simulator = simulate(20, {"--shrink", fmt::format("{}:4096", kStart + 4)});
    DataStream stream = select_all(store, kStart + 2);
    std::expected<std::vector<ChannelSamples>, ifo_stream::IfoStreamError> second;
    // Reads until the first error, which must be the shrink rather than a timeout or other
    // failure.
    do {
        second = stream.next_second(table_);
    } while (second);
    EXPECT_NE(second.error().display().find("has shrunk to 4096 bytes"), std::string::npos) << second.error().display();
    EXPECT_EQ(simulator->wait(10s), 0);
}

TEST_F(SimulatorTest, StopsOnSignalAndRemovesTheObjectItMade) {
    for (int signal : {SIGTERM, SIGINT}) {
        // --stall at kStart + 2 with 0 seconds stalls until a signal; no store is open, so the
        // simulator creates the object itself.
        auto simulator = simulate(0, {"--stall", fmt::format("{}:0", kStart + 2)});
        for (int i = 0; i < 200 && !object_exists(shm_.object()); ++i) std::this_thread::sleep_for(5ms);
        ASSERT_TRUE(object_exists(shm_.object()));
        std::this_thread::sleep_for(100ms);
        simulator->signal(signal);
        EXPECT_EQ(simulator->wait(5s), 0);
        // An exit status of 0 and the object removed show that both signals stop the simulator in
        // an orderly way.
        EXPECT_FALSE(object_exists(shm_.object()));
    }
}

TEST_F(SimulatorTest, StoppedPartWayCountsTheCyclesItPublished) {
    // The simulator stores the cycle counter after each cycle it publishes:
    // with the counter marked beforehand, its last value tells how many cycles
    // of the first second were published. The second after stalls until stopped.
    constexpr std::uint32_t kNothingPublished = 0xFFFFFFFF;
    // The test maps the buffer before the simulator starts, at the same 8 MB, so it can write the
    // marker first.
    auto mapping = ifo_stream::shmem_open(("shm://" + shm_.name()).c_str(), 8);
    ASSERT_TRUE(mapping);
    auto* counter_word = static_cast<std::byte*>(mapping->address) + ifo_stream::layout::kCounterOffset;
    // atomic_ref makes the reads below atomic while the simulator writes the same word.
    std::atomic_ref counter(*reinterpret_cast<std::uint32_t*>(counter_word));
    counter = kNothingPublished;
    auto simulator = simulate(0, {"--stall", fmt::format("{}:0", kStart + 1)});
    // Waits up to 400 × 5 ms for the simulator to overwrite the marker.
    for (int i = 0; i < 400 && counter == kNothingPublished; ++i) std::this_thread::sleep_for(5ms);
    std::this_thread::sleep_for(200ms);
    simulator->signal(SIGTERM);
    ASSERT_EQ(simulator->wait(5s), 0);
    const std::uint32_t last = counter;
    ASSERT_NE(last, kNothingPublished);
    // The counter holds the index of the last cycle published, so last + 1 cycles were written:
    // last = 15 means all 16 cycles, one whole second.
    EXPECT_EQ(closing_line(), wrote(last == 15 ? 1 : 0, last + 1));
}

TEST_F(SimulatorTest, RefusesBadRequests) {
    struct Row {
        std::vector<std::string> args;
        int status;
    };
    // Judging by the rows, 106 follows a missing command or --master, 105 a value of the wrong
    // form, and 1 a well-formed value the simulator then refuses.
    const std::vector<Row> rows = {
        {{kSimulator}, 106},
        {{kSimulator, "run"}, 106},
        {{kSimulator, "run", "--master", (dir_.path() / "absent").string()}, 1},
        {{kSimulator, "run", "--master", master_.string(), "--bad-status", "1:9"}, 1},
        {{kSimulator, "run", "--master", master_.string(), "--miss-cycle", "1:16"}, 1},
        {{kSimulator, "run", "--master", master_.string(), "--gps-jump", "1"}, 105},
        {{kSimulator, "run", "--master", master_.string(), "--pad", "9:8"}, 1},
        {{kSimulator, "run", "--master", master_.string(), "--pad", "1:-1"}, 105},
        {{kSimulator, "run", "--master", master_.string(), "--cut-short", "1:9:8"}, 1},
        {{kSimulator, "run", "--master", master_.string(), "--cut-short", "1:1:1000000"}, 1},
        {{kSimulator, "run", "--master", master_.string(), "--shrink", "1:104857600"}, 1},
        {{kSimulator, "run", "--master", master_.string(), "--shrink", "1:-1"}, 105},
        {{kSimulator, "generate", "--dir", dir_.path().string(), "--same-name", "1:0:9:0"}, 1},
        {{kSimulator, "run", "--master", master_.string(), "--rate", "0"}, 1},
        {{kSimulator, "run", "--master", master_.string(), "--buffer", std::string(33, 'b')}, 1},
        {{kSimulator, "run", "--master", master_.string(), "--size-mb", "1", "--buffer", shm_.name()}, 1},
        {{kSimulator, "generate", "--dir", dir_.path().string(), "--types", "Float16"}, 105},
    };
    for (const Row& row : rows) {
        // No output file is given, so the child's output goes to the test's own.
        ChildProcess child(row.args);
        std::string command;
        for (const auto& arg : row.args) command.append(arg).append(" ");
        // wait reports 128 plus the signal number when the child is killed, which no row expects.
        EXPECT_EQ(child.wait(10s), row.status) << command;
    }
    // None of the refused runs leaves a shared-memory object behind.
    EXPECT_FALSE(object_exists(shm_.object()));
}

}  // namespace
}  // namespace fe_sim
