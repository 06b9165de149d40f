/*
 * Runs the acquisition loop. It opens the data store, waits for a channel list, summarises it with
 * its checksum and selects its channels as a stream, then reads one second at a time. Each second
 * is wrapped in an InputLoopOutput and sent to every output. Every check_interval seconds it
 * compares the store's configuration checksum with the loaded one. On a change it rebuilds the
 * list and stream and raises config_generation_; otherwise it requests a run number again while
 * the current cell still reads 0. Run number requests travel down the same outputs as data blocks.
 */
#include "vorlex/input/input_loop.hpp"

#include <charconv>
#include <future>
#include <thread>

#include <fmt/format.h>

#include "pipeline/detail/run_support.hpp"
#include "vorlex/core/output.hpp"

namespace vorlex::input_loop {

namespace {

// Seconds between configuration checks when no nonzero raw-frame period is configured.
constexpr std::uint64_t kDefaultCheckInterval = 60;
// Upper bound given to the loop's integer metrics, the largest signed 32-bit value.
constexpr std::int32_t kMetricMax = 2147483647;
// How often the wait for a second looks at the stop flag and the deadline.
constexpr std::chrono::milliseconds kStopPollInterval{50};

using Clock = std::chrono::steady_clock;

pipeline::PipelineError loop_error(const VorlexError& error) { return error_to_message(error); }

VorlexError input_stream_error(const ifo_stream::IfoStreamError& error) {
    return VorlexError(VorlexErrorKind::VorlexInputStreamError, error.display());
}

// Whole seconds plus the nanoseconds / 1e9 in single precision, as the
// shortest decimal that reads back as the same float, never in exponent form.
std::string seconds_text(Clock::duration elapsed) {
    const auto whole = std::chrono::duration_cast<std::chrono::seconds>(elapsed);
    const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed - whole);
    // Single precision: 2 s and 250000000 ns give 2.25, printed as "2.25".
    float seconds = static_cast<float>(whole.count()) + static_cast<float>(nanos.count()) / 1e9f;
    char buffer[64];
    auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, seconds, std::chars_format::fixed);
    // If to_chars fails, fmt's own float formatting is used instead.
    return error == std::errc{} ? std::string(buffer, end) : fmt::format("{}", seconds);
}

// "no channels configured", with why.
pipeline::PipelineError no_channels_error(const std::string& cause) {
    // The kind's message has no placeholder, so the cause follows a colon: "There are no channels
    // configured for this vorlex system: the channel list is empty".
    return pipeline::PipelineError::general(
        fmt::format("{}: {}", VorlexError(VorlexErrorKind::VorlexNoChannelsConfigured).display(), cause));
}

// Why the store's channel list gives no channel to acquire.
std::string no_channels_cause(const ifo_stream::DataStore& store) {
    const auto list = store.channel_list();
    // A list that has channels yet summarised to none is reported as all test points.
    if (!list->channels.empty()) {
        return fmt::format("the {} channels of the channel list are all test points, which are not acquired",
                           list->channels.size());
    }
    // An empty list gives the store's own stated problem when it has one.
    return store.channel_list_problem().value_or("the channel list is empty");
}

// Every version other than V1 selects V0Broken.
simple_frames::RunNumberHashVersion hash_version(const ConfigInfo& config) {
    return config.run_number_version == RunNumberHashVersion::V1 ? simple_frames::RunNumberHashVersion::V1
                                                                 : simple_frames::RunNumberHashVersion::V0Broken;
}

class InputLoop {
public:
    // config_ is held by reference, so the ConfigInfo must outlive the loop, as it does in
    // input_loop. The check interval is fixed here from the configuration and never changes with
    // the store.
    InputLoop(const ConfigInfo& config, Outputs outputs, pipeline::StopFlag stop,
              std::shared_ptr<MetricsRegistry> registry, InputLoopTiming timing)
        : config_(config), outputs_(std::move(outputs)), stop_(std::move(stop)),
          registry_(std::move(registry)), timing_(timing), hash_version_(hash_version(config)),
          check_interval_(check_interval(config)) {}

    LoopResult run() {
        // A successful start may still leave no stream when a stop came while waiting; the loop
        // then returns at the flag before any read.
        if (auto started = start(); !started) {
            return started;
        }
        for (;;) {
            if (stop_->load()) {
                return {};
            }
            if (auto done = next_second(); !done) {
                return done;
            }
        }
    }

private:
    LoopResult start() {
        // The three metrics are registered before the store is opened, so a registration failure
        // ends the run with nothing started.
        for (auto [cell, name] : {std::pair{&total_chans_, "TOTAL_CHANS"}, std::pair{&start_gps_, "START_GPS"},
                                  std::pair{&dcu_reported_, "DCU_REPORTED"}}) {
            auto registered = int_metric(*registry_, name, 0, kMetricMax);
            if (!registered) {
                return std::unexpected(loop_error(registered.error()));
            }
            *cell = std::move(*registered);
        }

        write_line("Opening data stream");
        auto opened = ifo_stream::DataStore::open(config_.source);
        if (!opened) {
            return std::unexpected(loop_error(input_stream_error(opened.error())));
        }
        store_.emplace(std::move(*opened));

        auto found = wait_for_channel_list();
        if (!found) {
            return std::unexpected(std::move(found.error()));
        }
        if (!*found) {
            return {};  // stopped while waiting; the main loop sees the flag next
        }
        write_line("found a channel list");
        auto loaded = get_channel_list_and_checksum(*store_, hash_version_);
        if (!loaded) {
            return std::unexpected(summary_error(loaded.error()));
        }
        current_ = std::move(*loaded);
        write_line(fmt::format(">>>found {} channels", current_.summary->channels.size()));
        total_chans_->store(static_cast<std::int32_t>(current_.summary->channels.size()));

        // No starting second is given for the first stream, while rebuild passes the current one.
        auto stream = get_stream(*store_, *current_.summary, std::nullopt);
        if (!stream) {
            return std::unexpected(loop_error(stream.error()));
        }
        stream_.emplace(std::move(*stream));
        // Cells are laid out by the model names of the list just loaded.
        build_dcu_metrics(dcu_metrics_, *registry_, current_.model_names);
        write_line("got stream, starting main input_loop");

        // The first run number request goes out before any data block, so every output sees it
        // first.
        return request_run_number();
    }

    // True once the store holds a channel list, false when a stop was
    // requested while waiting.
    std::expected<bool, pipeline::PipelineError> wait_for_channel_list() {
        write_line("waiting for a channel list to be available");
        // Makes at most channel_list_looks checks, sleeping channel_list_interval between them;
        // for example, 30 looks 1 s apart wait about 30 s. The stop flag and the store's end are
        // checked on every pass.
        for (int look = 0; look < timing_.channel_list_looks; ++look) {
            if (stop_->load()) {
                return false;
            }
            if (!store_->channel_list()->channels.empty()) {
                return true;
            }
            // No list will come from a store whose updater has ended.
            if (auto ended = store_->end_reason()) {
                // The store's channel-list problem, when known, is preferred over its end reason.
                const std::string cause = store_->channel_list_problem().value_or(ended->display());
                write_line(fmt::format("could not find a channel list: {}", cause));
                return std::unexpected(no_channels_error(cause));
            }
            std::this_thread::sleep_for(timing_.channel_list_interval);
        }
        write_line("could not find a channel list");
        const std::string cause = no_channels_cause(*store_);
        write_line(fmt::format("no channel list: {}", cause));
        return std::unexpected(no_channels_error(cause));
    }

    // A summary without channels names why.
    pipeline::PipelineError summary_error(const VorlexError& error) const {
        // Any other error passes through with its display text; only the no-channels case is
        // explained further.
        if (error.kind() != VorlexErrorKind::VorlexNoChannelsConfigured) {
            return loop_error(error);
        }
        const std::string cause = no_channels_cause(*store_);
        write_line(fmt::format("no channel to acquire: {}", cause));
        return no_channels_error(cause);
    }

    LoopResult next_second() {
        // The store waits for the front ends without a limit, so the wait
        // runs aside: a stop request or front ends that went quiet end the
        // loop even while no second comes.
        reading_ = std::async(std::launch::async, [this] { return stream_->next_second(dcu_status_); });
        // The deadline runs from the start of the read; with a 10 s timeout and 50 ms polls there
        // are about 200 checks.
        Clock::time_point deadline = Clock::now() + timing_.second_timeout;
        while (reading_.wait_for(kStopPollInterval) != std::future_status::ready) {
            if (stop_->load()) {
                // A stop returns success while the read may still be pending in reading_; it is
                // released when the loop is destroyed.
                return {};
            }
            if (Clock::now() >= deadline) {
                write_line(fmt::format("No second from the front ends for {} seconds, aborting for now",
                                       seconds_text(timing_.second_timeout)));
                return std::unexpected(
                    loop_error(input_stream_error(ifo_stream::IfoStreamError(ifo_stream::IfoStreamErrorKind::Timeout))));
            }
        }
        auto samples = reading_.get();
        if (!samples) {
            write_line(fmt::format("Error reading the next second, aborting for now: {}",
                                   samples.error().display()));
            return std::unexpected(loop_error(input_stream_error(samples.error())));
        }
        // dcu_status_ is written by the read task and read here only after get() returned, so the
        // two never touch it at once.
        dcu_reported_->store(publish_dcu_status(dcu_metrics_, dcu_status_));

        // The second the store published, not a channel's record: a channel
        // that receives no data carries GPS 0.
        std::uint64_t gps = stream_->last_second().value_or(0);
        // An empty second or a GPS jump ends the loop before that second is sent.
        if (auto checked = check_second(!samples->empty(), gps, previous_gps_); !checked) {
            return checked;
        }
        // previous_gps_ is 0 only before the first accepted second, so START_GPS is stored once
        // per run.
        if (previous_gps_ == 0) {
            start_gps_->store(static_cast<std::int32_t>(gps));
        }

        // The block carries the current run number cell, the shared summary, the moved samples,
        // the configuration generation and the GPS second. It is built once and shared by all
        // outputs.
        auto block = std::make_shared<const InputLoopOutput>(InputLoopOutput{
            RunNumberSet::list({cell_}), current_.summary,
            std::make_shared<const std::vector<ifo_stream::ChannelSamples>>(std::move(*samples)),
            config_generation_, gps});
        auto item = std::make_shared<const zuv_loop::DataBlockOrRunNumber>(
            zuv_loop::DataBlockOrRunNumber{std::move(block)});
        // An output that no longer takes items ends the loop as a shutdown.
        if (!pipeline::detail::send_to_all(outputs_, std::move(item))) {
            return std::unexpected(pipeline::PipelineError::shutdown());
        }

        stream_->revalidate();
        // Runs after the second whose successor is a multiple of the interval. With an interval of
        // 60 that is after GPS 1000000019, since 1000000020 = 16666667 × 60.
        if ((gps + 1) % check_interval_ == 0) {
            if (auto checked = check_point(gps); !checked) {
                return checked;
            }
        }
        // previous_gps_ moves on only once the send and any check succeeded.
        previous_gps_ = gps;
        return {};
    }

    LoopResult check_point(std::uint64_t gps) {
        // Only the low 32 bits of the loaded checksum are compared with the store's.
        if (store_->config_crc() != static_cast<std::uint32_t>(current_.summary->config_crc)) {
            return rebuild(gps);
        }
        // A cell still reading 0 gets a new request with a new cell.
        if (cell_->load() == 0) {
            return request_run_number();
        }
        return {};
    }

    LoopResult rebuild(std::uint64_t gps) {
        write_line("Channel configs have changed, rebuilding the channel list");
        Clock::time_point t0 = Clock::now();
        auto loaded = get_channel_list_and_checksum(*store_, hash_version_);
        if (!loaded) {
            return std::unexpected(summary_error(loaded.error()));
        }
        current_ = std::move(*loaded);
        total_chans_->store(static_cast<std::int32_t>(current_.summary->channels.size()));
        build_dcu_metrics(dcu_metrics_, *registry_, current_.model_names);
        Clock::time_point t1 = Clock::now();

        // The new stream is selected from the second just sent.
        auto stream = get_stream(*store_, *current_.summary, static_cast<std::uint32_t>(gps));
        if (!stream) {
            return std::unexpected(loop_error(stream.error()));
        }
        stream_.emplace(std::move(*stream));
        Clock::time_point t2 = Clock::now();
        write_line(fmt::format("config reworked, get_channel_list_and-checksum took {}s, get_stream took {}s",
                               seconds_text(t1 - t0), seconds_text(t2 - t1)));

        if (auto requested = request_run_number(); !requested) {
            return requested;
        }
        // The generation rises only after the new run number request went out, so blocks of the
        // new list carry the new generation.
        ++config_generation_;
        return {};
    }

    // Every request gets a cell of its own, pending until answered.
    LoopResult request_run_number() {
        // Blocks already sent keep the previous cell; only later blocks carry the new one.
        cell_ = make_run_number_cell();
        return initiate_run_number_request(current_.summary->md5, cell_, outputs_);
    }

    const ConfigInfo& config_;
    Outputs outputs_;
    pipeline::StopFlag stop_;
    std::shared_ptr<MetricsRegistry> registry_;
    InputLoopTiming timing_;
    simple_frames::RunNumberHashVersion hash_version_;
    std::uint64_t check_interval_;

    IntCell total_chans_;
    IntCell start_gps_;
    IntCell dcu_reported_;
    SharedRunNumberCell cell_;
    DcuMetricTable dcu_metrics_;

    LoadedChannelList current_;
    ifo_stream::DcuStatusTable dcu_status_{};
    std::optional<ifo_stream::DataStream> stream_;
    // A read still waiting when the loop ends is released by the store's
    // release (its updater ends and wakes it), so the store goes first, then
    // this waits for the read, and the stream it uses goes last.
    std::future<std::expected<std::vector<ifo_stream::ChannelSamples>, ifo_stream::IfoStreamError>> reading_;
    std::optional<ifo_stream::DataStore> store_;
    std::uint64_t previous_gps_ = 0;
    // Counts rebuilds and goes with every block, so consumers can tell seconds read under
    // different channel lists apart.
    std::uint64_t config_generation_ = 0;
};

}  // namespace

// Never returns 0, so the modulo in next_second is defined; a raw-frame period of 0 falls back to
// 60.
std::uint64_t check_interval(const ConfigInfo& config) {
    if (config.raw_data && config.raw_data->period_seconds != 0) {
        return config.raw_data->period_seconds;
    }
    return kDefaultCheckInterval;
}

std::expected<LoadedChannelList, VorlexError> get_channel_list_and_checksum(
    const ifo_stream::DataStore& store, simple_frames::RunNumberHashVersion version) {
    std::shared_ptr<const ifo_stream::ChannelList> list = store.channel_list();
    auto summary = std::make_shared<simple_frames::ChannelListSummary>(
        simple_frames::summarize_channel_list(*list, version));
    // The list may change under us: summarise until it matches the checksum in force.
    while (store.config_crc() != static_cast<std::uint32_t>(summary->config_crc)) {
        list = store.channel_list();
        *summary = simple_frames::summarize_channel_list(*list, version);
    }
    // Checked only after the checksums agree, so the error describes the list in force.
    if (summary->channels.empty()) {
        return std::unexpected(VorlexError(VorlexErrorKind::VorlexNoChannelsConfigured));
    }
    // The model names come from the same list snapshot that produced the matching summary.
    return LoadedChannelList{std::move(summary), list->model_names};
}

std::expected<ifo_stream::DataStream, VorlexError> get_stream(
    const ifo_stream::DataStore& store, const simple_frames::ChannelListSummary& summary,
    std::optional<std::uint32_t> gps) {
    std::vector<std::string> names;
    names.reserve(summary.channels.size());
    // Channels are selected by name, in the summary's order.
    for (const simple_frames::RawChannel& channel : summary.channels) {
        names.push_back(channel.name);
    }
    auto stream = store.select_channels(names, gps);
    if (!stream) {
        return std::unexpected(input_stream_error(stream.error()));
    }
    return std::move(*stream);
}

// The request goes down every output as the run-number alternative of the same item type as data
// blocks; the cell it carries receives the answer.
LoopResult initiate_run_number_request(const std::vector<std::uint8_t>& digest,
                                       SharedRunNumberCell cell, const Outputs& outputs) {
    write_line("initiating run number request");
    auto request = std::make_shared<const zuv_loop::RunNumberParams>(
        zuv_loop::RunNumberParams{digest, std::move(cell)});
    auto item = std::make_shared<const zuv_loop::DataBlockOrRunNumber>(
        zuv_loop::DataBlockOrRunNumber{std::move(request)});
    if (!pipeline::detail::send_to_all(outputs, std::move(item))) {
        return std::unexpected(pipeline::PipelineError::shutdown());
    }
    return {};
}

// A previous_gps of 0 skips the jump test. Otherwise a gap fails: previous 100 and gps 102 print
// "expecting gps 101 found gps 102".
LoopResult check_second(bool has_records, std::uint64_t gps, std::uint64_t previous_gps) {
    if (!has_records) {
        write_line("Empty result set returned, aborting for now");
        return std::unexpected(pipeline::PipelineError::general("Empty data set returned"));
    }
    if (previous_gps != 0 && gps != previous_gps + 1) {
        write_line(fmt::format("Data jump, aborting for now, expecting gps {} found gps {}",
                               previous_gps + 1, gps));
        return std::unexpected(pipeline::PipelineError::general("Input data jump"));
    }
    return {};
}

// Builds the loop and runs it on the calling thread until stop, error or shutdown.
LoopResult input_loop(const ConfigInfo& config, Outputs outputs, pipeline::StopFlag stop,
                      std::shared_ptr<MetricsRegistry> registry, InputLoopTiming timing) {
    InputLoop loop(config, std::move(outputs), std::move(stop), std::move(registry), timing);
    return loop.run();
}

}  // namespace vorlex::input_loop
