// The input loop against the front-end simulator writing a real
// shared-memory buffer.
#include "vorlex/input/input_loop.hpp"

#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <sstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include "support/child_process.hpp"
#include "pipeline/pipeline.hpp"

namespace vorlex::input_loop {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using zuv_loop::DataBlockOrRunNumber;
using Done = std::expected<void, pipeline::PipelineError>;

// GPS second the simulator starts writing from; block GPS values are checked against it.
constexpr std::uint64_t kStartGps = 1400000000;
// Used as the raw frame period, so check_interval returns 4 and check points are the seconds whose
// GPS + 1 divides by 4; for example, 1400000003 is a check point because 1400000004 % 4 == 0.
constexpr std::uint64_t kCheckInterval = 4;

// What the source sent, in order.
class Collector {
public:
    // Answers every request with 0, as the sink does without a run-number server.
    explicit Collector(bool answer_requests) : answer_requests_(answer_requests) {}

    // Builds a thread sink that appends every item, in arrival order, under mutex_. The lambda
    // captures this, so the Collector must outlive the pipeline it feeds.
    pipeline::InputPtr<DataBlockOrRunNumber> sink() {
        return pipeline::ThreadSink<DataBlockOrRunNumber>::create(
            "collector", [this](pipeline::Item<DataBlockOrRunNumber> item) -> Done {
                if (answer_requests_) {
                    // A run-number request carries a shared cell. Writing 0 into that cell answers
                    // the request, and the loop asks again at its next check point while the value
                    // stays zero.
                    if (const auto* request = item->run_number()) (*request)->run_number->store(0);
                }
                std::lock_guard lock(mutex_);
                items_.push_back(std::move(item));
                // Notifies after every item, whether a data block or a request; the waiter's
                // predicate recounts the blocks itself.
                changed_.notify_all();
                return {};
            });
    }

    // True once `count` data blocks have arrived, within a bound.
    bool wait_for_blocks(std::size_t count) {
        std::unique_lock lock(mutex_);
        // Each wake-up rescans all items. It returns false if 20 s pass with fewer than count
        // blocks, so a stalled source fails the test instead of hanging it.
        return changed_.wait_for(lock, 20s, [&] { return blocks_locked().size() >= count; });
    }

    std::vector<std::shared_ptr<const InputLoopOutput>> blocks() {
        std::lock_guard lock(mutex_);
        return blocks_locked();
    }

    std::vector<pipeline::Item<DataBlockOrRunNumber>> items() {
        std::lock_guard lock(mutex_);
        return items_;
    }

private:
    // The caller must already hold mutex_. It drops run-number requests and keeps the data blocks
    // in arrival order.
    std::vector<std::shared_ptr<const InputLoopOutput>> blocks_locked() const {
        std::vector<std::shared_ptr<const InputLoopOutput>> blocks;
        for (const auto& item : items_) {
            if (const auto* block = item->data_block()) blocks.push_back(*block);
        }
        return blocks;
    }

    bool answer_requests_;
    std::mutex mutex_;
    std::condition_variable changed_;
    // Holds both kinds of item, interleaved as sent, so tests can check where requests fall
    // relative to blocks.
    std::vector<pipeline::Item<DataBlockOrRunNumber>> items_;
};

// Each test gets its own shared-memory buffer name and temporary directory, a generated front-end
// master configuration, and a config that points the loop at both.
class InputLoopTest : public ::testing::Test {
protected:
    InputLoopTest() {
        // The process id plus a static counter keeps buffer names distinct between tests in one
        // process and between test processes running at the same time.
        static int counter = 0;
        buffer_ = "vx_il_" + std::to_string(::getpid()) + "_" + std::to_string(counter++);
        dir_ = std::filesystem::temp_directory_path() / buffer_;
        std::filesystem::create_directories(dir_);
        // Generates a master for 2 DCUs with 8 channels; these are the 8 channels behind the
        // ">>>found 8 channels" line and the per-block channel count checks.
        testing::ChildProcess generate(sim_path(), {"generate", "--dir", dir_.string(), "--dcus", "2",
                                                    "--channels", "8", "--rates", "16,256"});
        EXPECT_EQ(generate.wait(10s), 0);
        // The source text joins the shared-memory buffer and the master file with ';'. The buffer
        // is given 8 MB, the same size the simulator is told to use.
        config_.source = "mbuf://" + buffer_ + "?size_mb=8;file://" + (dir_ / "master").string();
        config_.raw_data = RawFrameConfig{};
        config_.raw_data->period_seconds = kCheckInterval;
        config_.run_number_version = RunNumberHashVersion::V1;
        auto [sender, receiver] = make_unbounded_channel<MetricRegistration>();
        registry_ = std::make_shared<MetricsRegistry>(std::vector<RegistrationSender>{sender});
    }

    // The simulator is stopped first, so the child no longer writes into the shared memory before
    // it is unlinked and the directory is removed.
    ~InputLoopTest() override {
        simulator_.reset();
        ::shm_unlink(("/" + buffer_).c_str());
        std::filesystem::remove_all(dir_);
    }

    static std::string sim_path() { return std::string(VORLEX_BIN_DIR) + "/vorlex-fe-sim"; }

    // Starts the simulator from kStartGps at 4 times real time: a cycle every
    // 15.6 ms, room for the store's reader to be late on a busy machine.
    void start_simulator(std::vector<std::string> faults, std::uint64_t seconds = 0) {
        std::vector<std::string> args{"run",          "--master",   (dir_ / "master").string(),
                                      "--buffer",     buffer_,      "--size-mb",
                                      "8",            "--start-gps", std::to_string(kStartGps),
                                      "--rate",       "4",          "--seconds",
                                      std::to_string(seconds)};
        // Fault options follow the base arguments, for example {"--gps-jump", "1400000016:3"}.
        args.insert(args.end(), faults.begin(), faults.end());
        simulator_.emplace(sim_path(), args);
        // The loop must not open the buffer before the simulator reports it is writing; the test
        // fails after 10 s without that line.
        ASSERT_TRUE(simulator_->wait_for_line_containing("writing from GPS second", 10s));
    }

    // Starts dq_input feeding `collector`.
    void start_loop(Collector& collector, std::chrono::milliseconds second_timeout = 1500ms) {
        InputLoopTiming timing;
        // Bounds how long the loop waits for the next second. The 1.5 s default is what produces
        // "No second from the front ends for 1.5 seconds" once the front ends stop.
        timing.second_timeout = second_timeout;
        auto source = pipeline::ThreadSource<DataBlockOrRunNumber>::create(
            "dq_input", [this, timing](std::vector<pipeline::QueueSender<DataBlockOrRunNumber>> outputs,
                                       pipeline::StopFlag stop) {
                // Runs on the source thread and reads config_ and registry_ through the captured
                // this at that time, so tests may change config_ before calling start_loop.
                return input_loop(config_, std::move(outputs), std::move(stop), registry_, timing);
            });
        std::vector<pipeline::InputPtr<DataBlockOrRunNumber>> outputs;
        outputs.push_back(collector.sink());
        auto graph = pipeline::connect_source(std::move(source), std::move(outputs));
        // An ASSERT here returns only from this helper and leaves running_ empty; run_loop checks
        // running_ before using it.
        ASSERT_TRUE(graph);
        auto running = pipeline::start_pipeline(std::move(*graph), pipeline::kThreadStackSize);
        ASSERT_TRUE(running);
        // Kept in running_ so the stop request and source_result can reach the pipeline's control
        // handle.
        running_.emplace(std::move(*running));
    }

    // Waits, within a bound, for the source to end; its result.
    Done source_result() {
        // Polls up to 20000 times at 1 ms, about 20 s. It then reads the result whether or not the
        // source has ended, and the EXPECT below records a timeout.
        for (int i = 0; i < 20000 && running_->is_running(); ++i) std::this_thread::sleep_for(1ms);
        EXPECT_FALSE(running_->is_running());
        return running_->control().result();
    }

    struct Run {
        // Stays true when no block count is requested, because nothing is waited for.
        bool arrived = true;
        Done result;
        std::string output;
    };

    // Runs the loop, capturing standard output, until `blocks` blocks have
    // arrived and a stop was requested, or without a count until it ends.
    Run run_loop(Collector& collector, std::optional<std::size_t> blocks = std::nullopt) {
        Run run;
        ::testing::internal::CaptureStdout();
        // Capture is already active, so the loop's startup lines land in run.output.
        start_loop(collector);
        if (running_) {
            if (blocks) {
                run.arrived = collector.wait_for_blocks(*blocks);
                // A stop is requested even when the wait timed out, so the source ends either way
                // and source_result does not wait the full bound.
                running_->control().request_stop();
            }
            run.result = source_result();
            running_.reset();
        }
        run.output = ::testing::internal::GetCapturedStdout();
        // Failure messages were captured with the loop's lines.
        if (HasFailure()) std::cout << run.output;
        return run;
    }

    std::int32_t metric(std::string_view name) {
        // Yields -1 when int_metric returns no cell, so a missing metric fails any comparison
        // against a real count.
        auto cell = int_metric(*registry_, name, 0, 2147483647);
        return cell ? (*cell)->load() : -1;
    }

    static std::vector<std::string> lines_of(const std::string& text) {
        std::vector<std::string> lines;
        std::istringstream stream(text);
        for (std::string line; std::getline(stream, line);) lines.push_back(line);
        return lines;
    }

    // The loop's own lines, in order, without the data store's.
    static std::vector<std::string> loop_lines(const std::string& text) {
        std::vector<std::string> kept;
        for (const std::string& line : lines_of(text)) {
            // Drops the data store's lines (updater, " - " entries, Logger:, channel list updates,
            // metadata), so tests can compare the loop's own messages exactly and in order.
            if (line.find("updater") == std::string::npos && !line.starts_with(" - ") &&
                !line.starts_with("Logger:") && line.find("channel list update") == std::string::npos &&
                line.find("metadata") == std::string::npos) {
                kept.push_back(line);
            }
        }
        return kept;
    }

    pipeline::Runtime runtime_{2};
    std::string buffer_;
    std::filesystem::path dir_;
    ConfigInfo config_;
    std::shared_ptr<MetricsRegistry> registry_;
    std::optional<testing::ChildProcess> simulator_;
    std::optional<pipeline::RunningPipeline> running_;
};

// Runs until 6 blocks have arrived and then stops. It checks the startup message order, that the
// first item is a run-number request, and that every block is consistent with that request.
TEST_F(InputLoopTest, ConsecutiveSecondsUntilStopped) {
    start_simulator({});
    Collector collector(false);
    auto [arrived, result, output] = run_loop(collector, 6);
    ASSERT_TRUE(arrived) << output;
    EXPECT_TRUE(result) << result.error().display();

    auto lines = loop_lines(output);
    ASSERT_GE(lines.size(), 6u) << output;
    EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 6),
              (std::vector<std::string>{"Opening data stream", "waiting for a channel list to be available",
                                        "found a channel list", ">>>found 8 channels",
                                        "got stream, starting main input_loop", "initiating run number request"}));

    auto items = collector.items();
    ASSERT_TRUE(items.front()->run_number());
    const auto& request = **items.front()->run_number();
    // Collector(false) never answers, so the request's cell still holds kPending after the stop.
    EXPECT_EQ(request.run_number->load(), RunNumberCell::kPending);

    auto blocks = collector.blocks();
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        const InputLoopOutput& block = *blocks[i];
        if (i > 0) {
            // Consecutive blocks must differ by exactly one second, with no gaps and no repeats.
            EXPECT_EQ(block.gps, blocks[i - 1]->gps + 1);
        }
        EXPECT_GE(block.gps, kStartGps);
        EXPECT_EQ(block.config_generation, 0u);
        // Every block shares the first block's channel list pointer while config_generation stays
        // 0.
        EXPECT_EQ(block.channel_list, blocks[0]->channel_list);
        // The request is keyed by the md5 of the channel list that the blocks carry.
        EXPECT_EQ(block.channel_list->md5, request.hash);
        ASSERT_EQ(block.channels->size(), 8u);
        for (std::size_t c = 0; c < 8; ++c) {
            EXPECT_EQ((*block.channels)[c].name, block.channel_list->channels[c].name);
            EXPECT_EQ((*block.channels)[c].gps, block.gps);
        }
        ASSERT_FALSE(block.run_numbers.is_single());
        ASSERT_EQ(block.run_numbers.cells().size(), 1u);
        // Every block holds exactly one cell, and it is the same shared cell as the first
        // request's.
        EXPECT_EQ(block.run_numbers.cells()[0], request.run_number);
    }
    EXPECT_EQ(metric("TOTAL_CHANS"), 8);
    EXPECT_EQ(metric("START_GPS"), static_cast<std::int32_t>(blocks[0]->gps));
    // Both DCUs report every cycle, unless the store missed one of their
    // shared cycles on a busy machine: then neither counts for that second.
    const bool last_second_whole = std::ranges::all_of(*blocks.back()->channels, [](const auto& channel) {
        return std::ranges::all_of(channel.status, [](std::int32_t word) { return word == 0; });
    });
    EXPECT_EQ(metric("DCU_REPORTED"), last_second_whole ? 2 : 0);
}

// The collector answers every request with 0, so every check point should trigger a fresh request;
// 9 blocks are awaited, which covers at least two check points.
TEST_F(InputLoopTest, CheckPointsAskAgainWhileTheRunNumberIsZero) {
    start_simulator({});
    Collector collector(true);
    ASSERT_TRUE(run_loop(collector, 2 * kCheckInterval + 1).arrived);

    // A request first, then one after every check point's block. The loop
    // starts with the newest second the store holds, which may be a check
    // point: its block then comes right behind the first request, before the
    // collector has answered it, and the request still pending asks for no
    // other.
    auto items = collector.items();
    ASSERT_TRUE(items.front()->run_number());
    // Tracks the requests in order; each block must carry the cell of the latest request sent
    // before it.
    std::vector<SharedRunNumberCell> cells{(*items.front()->run_number())->run_number};
    for (std::size_t i = 1; i < items.size(); ++i) {
        if (const auto* block = items[i]->data_block()) {
            EXPECT_EQ((*block)->run_numbers.cells()[0], cells.back()) << (*block)->gps;
            // With an interval of 4, for example, gps 1400000007 is a check point and 1400000008
            // is not.
            bool check_point = ((*block)->gps + 1) % kCheckInterval == 0;
            bool followed_by_request = i + 1 < items.size() && items[i + 1]->run_number();
            bool first_block = i == 1;
            // Skips the last item, which may not have a successor yet, and the first-block check
            // point exempted above.
            if (i + 1 < items.size() && !(first_block && check_point)) {
                EXPECT_EQ(followed_by_request, check_point) << (*block)->gps;
            }
        } else {
            cells.push_back((*items[i]->run_number())->run_number);
        }
    }
    // The first request plus at least two check-point requests, since 9 consecutive seconds always
    // contain two or more check points.
    EXPECT_GE(cells.size(), 3u);
}

TEST_F(InputLoopTest, ConfigurationChangeRebuildsAtTheNextCheckPoint) {
    const std::uint64_t change_at = kStartGps + 10;
    start_simulator({"--config-change", std::to_string(change_at) + ":2"});
    Collector collector(false);
    auto [arrived, result, output] = run_loop(collector, 16);
    ASSERT_TRUE(arrived) << output;
    EXPECT_TRUE(result);

    auto blocks = collector.blocks();
    auto first_new = std::find_if(blocks.begin(), blocks.end(),
                                  [](const auto& block) { return block->config_generation == 1; });
    ASSERT_NE(first_new, blocks.end()) << output;
    const InputLoopOutput& rebuilt = **first_new;
    const InputLoopOutput& last_old = **(first_new - 1);
    // The rebuild follows the block of a check point second, after the change.
    EXPECT_EQ((last_old.gps + 1) % kCheckInterval, 0u);
    EXPECT_GE(last_old.gps, change_at);
    EXPECT_EQ(rebuilt.gps, last_old.gps + 1);
    EXPECT_NE(rebuilt.channel_list->config_crc, last_old.channel_list->config_crc);
    // A rebuild issues a new run-number request, so blocks switch to a new cell.
    EXPECT_NE(rebuilt.run_numbers.cells()[0], last_old.run_numbers.cells()[0]);
    for (auto it = first_new; it != blocks.end(); ++it) {
        EXPECT_EQ((*it)->config_generation, 1u);
        for (const auto& channel : *(*it)->channels) EXPECT_EQ(channel.gps, (*it)->gps);
    }

    auto lines = loop_lines(output);
    auto rebuilding = std::find(lines.begin(), lines.end(),
                                "Channel configs have changed, rebuilding the channel list");
    ASSERT_NE(rebuilding, lines.end()) << output;
    // The rebuild message must be followed by the timing line and then the new request.
    ASSERT_GE(lines.end() - rebuilding, 3);
    EXPECT_THAT(*(rebuilding + 1), StartsWith("config reworked, get_channel_list_and-checksum took "));
    EXPECT_THAT(*(rebuilding + 1), HasSubstr("s, get_stream took "));
    // The new run-number request comes straight after the rebuild timing, before any other loop
    // line.
    EXPECT_EQ(*(rebuilding + 2), "initiating run number request");
}

TEST_F(InputLoopTest, GpsJumpEndsTheSource) {
    const std::uint64_t jump_at = kStartGps + 16;
    start_simulator({"--gps-jump", std::to_string(jump_at) + ":3"});
    Collector collector(false);
    // No block count is given, so run_loop waits for the source to end on its own after the jump.
    auto [arrived, result, output] = run_loop(collector);

    ASSERT_FALSE(result) << output;
    EXPECT_EQ(result.error(), pipeline::PipelineError::general("Input data jump"));
    // With the jump at 1400000016 by 3, the loop expects 1400000016 and finds 1400000019.
    EXPECT_THAT(output, HasSubstr(fmt::format("Data jump, aborting for now, expecting gps {} found gps {}\n",
                                              jump_at, jump_at + 3)));
    auto blocks = collector.blocks();
    ASSERT_FALSE(blocks.empty());
    // The last block delivered is the second just before the gap; the jumped second is never sent.
    EXPECT_EQ(blocks.back()->gps, jump_at - 1);
}

TEST_F(InputLoopTest, FrontEndsThatStopEndTheSource) {
    // The simulator writes 12 seconds, 1400000000 through 1400000011, and then goes quiet until
    // the 1.5 s timeout ends the loop.
    start_simulator({}, 12);
    Collector collector(false);
    auto [arrived, result, output] = run_loop(collector);

    ASSERT_FALSE(result) << output;
    EXPECT_EQ(result.error(), pipeline::PipelineError::general("Error reading or opening data stream - Timed out"));
    EXPECT_THAT(output, HasSubstr("No second from the front ends for 1.5 seconds, aborting for now\n"));
    auto blocks = collector.blocks();
    ASSERT_FALSE(blocks.empty());
    EXPECT_EQ(blocks.back()->gps, kStartGps + 11);
}

// With a 60 s second timeout, the loop must notice the stop flag while waiting for data rather
// than at the timeout; it is allowed 2 s.
TEST_F(InputLoopTest, StopIsSeenWhileTheFrontEndsAreQuiet) {
    start_simulator({}, 8);
    Collector collector(false);
    start_loop(collector, 60s);
    // Once the simulator reports its 8 seconds, no further second arrives, so the loop is idle
    // when the stop comes.
    ASSERT_TRUE(simulator_->wait_for_line_containing("wrote 8 seconds", 10s));
    ASSERT_TRUE(collector.wait_for_blocks(1));
    running_->control().request_stop();
    auto asked = std::chrono::steady_clock::now();
    Done result = source_result();
    EXPECT_TRUE(result);
    EXPECT_LT(std::chrono::steady_clock::now() - asked, 2s);
}

// No simulator is started, so no channel list ever becomes available. input_loop is called
// directly on this thread, making 3 looks 10 ms apart before giving up.
TEST_F(InputLoopTest, NoFrontEndsMeansNoChannelList) {
    Collector collector(false);
    ::testing::internal::CaptureStdout();
    InputLoopTiming timing;
    timing.channel_list_looks = 3;
    timing.channel_list_interval = 10ms;
    auto queue = pipeline::make_queue<DataBlockOrRunNumber>();
    Outputs outputs;
    outputs.push_back(std::move(queue.sender));
    // The stop flag is never set; the loop ends only by failing to find a channel list.
    auto stop = std::make_shared<std::atomic<bool>>(false);
    Done result = input_loop(config_, std::move(outputs), stop, registry_, timing);
    std::string output = ::testing::internal::GetCapturedStdout();

    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), pipeline::PipelineError::general(
                                  "There are no channels configured for this vorlex system: the channel list is empty"));
    EXPECT_EQ(loop_lines(output),
              (std::vector<std::string>{"Opening data stream", "waiting for a channel list to be available",
                                        "could not find a channel list",
                                        "no channel list: the channel list is empty"}));
}

TEST_F(InputLoopTest, UnusableSourceTextIsAnInputStreamError) {
    // size_mb=x is not a number, so the source text is rejected as an invalid URI before any
    // stream opens; the default timing is used.
    config_.source = "mbuf://" + buffer_ + "?size_mb=x;file:///nowhere";
    auto queue = pipeline::make_queue<DataBlockOrRunNumber>();
    Outputs outputs;
    outputs.push_back(std::move(queue.sender));
    Done result = input_loop(config_, std::move(outputs), std::make_shared<std::atomic<bool>>(false), registry_);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), pipeline::PipelineError::general("Error reading or opening data stream - Invalid URI"));
}

}  // namespace
}  // namespace vorlex::input_loop
