#include "ifo_stream/updater.hpp"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <exception>
#include <future>
#include <set>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "config_files_stamp.hpp"
#include "ifo_stream/buffer_layout.hpp"
#include "ifo_stream/channel_config.hpp"
#include "print_line.hpp"
#include "rate_limited_report.hpp"
#include "stated_length_check.hpp"

namespace ifo_stream {
namespace {

using detail::print_line;
using detail::RateLimitedReport;
using Clock = std::chrono::steady_clock;
using ReloadResult = std::expected<ChannelList, IfoStreamError>;
// A DCU id and the configuration checksum it reports.
using ReportedChecksum = std::pair<std::uint32_t, std::uint32_t>;

// The master file's path in a channel-list text ("file://PATH").
std::string master_path(std::string_view uri) { return std::string(uri.substr(std::string_view("file://").size())); }

constexpr auto kStartPollInterval = std::chrono::milliseconds(4);
constexpr int kStartPolls = 1001;
// How often the files are looked at while a checksum stays unresolved.
constexpr auto kStampCheckInterval = std::chrono::seconds(1);
constexpr auto kUnreadableReportInterval = std::chrono::seconds(1);
constexpr auto kRefusedDataReportInterval = std::chrono::seconds(10);

// Loads the channel list on its own thread, at most one at a time. A load
// that left a front end's checksum unresolved is repeated only when the
// files on disk have changed or a front end reports a checksum not seen at
// that load, so a broken configuration is read and reported once.
class ChannelListReloader {
public:
    explicit ChannelListReloader(std::string uri) : uri_(std::move(uri)) {}

    bool running() const { return pending_.valid(); }

    bool worth_starting(const std::set<ReportedChecksum>& unresolved) {
        if (!loaded_) return true;
        if (!std::includes(tried_.begin(), tried_.end(), unresolved.begin(), unresolved.end())) return true;
        const auto now = Clock::now();
        if (now - last_stamp_check_ < kStampCheckInterval) return false;
        last_stamp_check_ = now;
        return stamp_.changed();
    }

    void start(std::set<ReportedChecksum> unresolved) {
        tried_.insert(unresolved.begin(), unresolved.end());
        std::packaged_task<Loaded()> task([uri = uri_] {
            // Stamped first: a change made while loading shows as a change.
            auto stamp = detail::ConfigFilesStamp::take(master_path(uri));
            return Loaded{load_channel_list_from_uri(uri), std::move(stamp)};
        });
        pending_ = task.get_future();
        // Not joined: a load still running when the updater ends finishes on its own.
        std::thread(std::move(task)).detach();
    }

    // The finished load's result; nothing while it runs or when it ended abnormally.
    std::optional<ReloadResult> take_finished() {
        if (!running() || pending_.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
            return std::nullopt;
        }
        try {
            Loaded loaded = pending_.get();
            stamp_ = std::move(loaded.stamp);
            loaded_ = true;
            last_stamp_check_ = Clock::now();
            return std::move(loaded.result);
        } catch (...) {
            return std::nullopt;
        }
    }

    const std::string& uri() const { return uri_; }

private:
    struct Loaded {
        ReloadResult result;
        detail::ConfigFilesStamp stamp;
    };

    std::string uri_;
    std::future<Loaded> pending_;
    bool loaded_ = false;
    detail::ConfigFilesStamp stamp_;
    std::set<ReportedChecksum> tried_;
    Clock::time_point last_stamp_check_;
};

class Updater {
public:
    Updater(std::string uri, std::shared_ptr<StoreShared> shared, std::shared_ptr<std::atomic<bool>> run,
            ShmemPtr buffer)
        : shared_(std::move(shared)),
          run_(std::move(run)),
          buffer_(std::move(buffer)),
          reloader_(std::move(uri)),
          channel_list_(shared_->current()->channel_list) {
        refused_reports_.reserve(kDcuCount);
        for (std::size_t d = 0; d < kDcuCount; ++d) refused_reports_.emplace_back(kRefusedDataReportInterval);
    }

    // The reason the updater ended.
    IfoStreamError run() {
        print_line(stdout, "Starting updater loop");
        auto started = start();
        if (!started) {
            print_line(stdout, fmt::format("updater loop err {}", started.error().display()));
            return started.error();
        }
        while (run_->load()) {
            // The object's size is checked before every cycle and while waiting for one.
            std::optional<std::expected<CycleBlock, UnreadableCycle>> read;
            if (!shrunk()) read = read_cycle_block(view_, last_counter_, [this] { return run_->load() && !shrunk(); });
            if (read && !*read && read->error().fault == CycleFault::BufferShrank && !shrunk()) {
                shrunk_ = shrink_error();
            }
            if (shrunk_) {
                print_line(stdout, fmt::format("updater loop err {}", shrunk_->display()));
                return *shrunk_;
            }
            if (!read) break;
            if (!*read) {
                last_counter_ = read->error().counter;
                unreadable_report(read->error());
                continue;
            }
            last_counter_ = (*read)->cycle;
            take_cycle(std::move(**read));
            look_after_reload();
        }
        print_line(stdout, "exiting updater loop");
        return stopped();
    }

private:
    static IfoStreamError stopped() { return IfoStreamError::general("the data store has been closed"); }

    // Waits for the front ends to write; the first cycle read is the one after.
    // A stop while waiting leaves the loop to notice it.
    std::expected<void, IfoStreamError> start() {
        void* address = shmem_data(buffer_.get());
        if (shmem_size_mb(buffer_.get()) == 0 || reinterpret_cast<std::uintptr_t>(address) % 4 != 0) {
            return std::unexpected(IfoStreamError(IfoStreamErrorKind::InvalidMemoryBuffer));
        }
        view_ = BufferView::of_mapping(address, buffer_->size);
        const auto first = load_cycle_counter(view_);
        int polls = 0;
        for (auto counter = first; counter == first; counter = load_cycle_counter(view_)) {
            if (!run_->load()) return {};
            if (shrunk()) return std::unexpected(*shrunk_);
            if (++polls > kStartPolls) {
                shared_->set_channel_list_problem(fmt::format(
                    "no front end writes into the buffer: its cycle counter did not move for {} s",
                    std::chrono::duration_cast<std::chrono::seconds>(kStartPollInterval * kStartPolls).count()));
                return std::unexpected(IfoStreamError(IfoStreamErrorKind::Timeout));
            }
            std::this_thread::sleep_for(kStartPollInterval);
        }
        auto counter = load_cycle_counter(view_);
        if (!counter) return std::unexpected(shrink_error());
        last_counter_ = *counter;
        return {};
    }

    // Whether the object has been cut below the mapping; reading it then
    // would fault, so the updater ends with the reason.
    bool shrunk() {
        if (shrunk_) return true;
        auto size = shmem_object_size(buffer_.get());
        if (!size || *size >= buffer_->size) return false;
        shrunk_ = shrink_error(*size);
        return true;
    }

    IfoStreamError shrink_error(std::optional<std::uint64_t> size = std::nullopt) const {
        if (!size) size = shmem_object_size(buffer_.get());
        return IfoStreamError::general(fmt::format(
            "the shared-memory object {} has shrunk to {} bytes, below the {} bytes mapped: the front ends' buffer "
            "can no longer be read",
            buffer_->object_name.data(), size ? fmt::format("{}", *size) : std::string("fewer"), buffer_->size));
    }

    void unreadable_report(const UnreadableCycle& cycle) {
        if (auto count = unreadable_.due()) {
            print_line(stdout, fmt::format("unreadable cycle {} in the shared-memory buffer: {} ({} since the last report)",
                                           cycle.counter, cycle_fault_text(cycle.fault), *count));
        }
    }

    void refused_report(const CycleBlock& cycle) {
        const RefusedDcuData& refused = *cycle.refused;
        auto count = refused_reports_[refused.dcu_id].due();
        if (!count) return;
        print_line(stdout, fmt::format("data of DCU {} ({}) refused in cycle {}: {}; it and the {} DCUs after it in "
                                       "the cycle read as missing ({} cycles since the last report)",
                                       refused.dcu_id,
                                       channel_list_->model_names[refused.dcu_id].value_or("no channel file"),
                                       cycle.cycle,
                                       refused.reason, refused.dcus_after, *count));
    }

    void take_cycle(CycleBlock cycle) {
        stated_lengths_.look_at(cycle, *channel_list_);
        if (cycle.refused) refused_report(cycle);
        const std::uint32_t c = cycle.cycle;
        // A cycle of another GPS second ends the one being gathered, even when
        // its cycle 15 was missed; cycles without a GPS second are dropped then.
        const std::uint32_t cycle_gps = gps_of(cycle);
        if (cycle_gps != 0 && (gathering_gps_ != 0 ? cycle_gps != gathering_gps_ : gathering_anything())) {
            finish_second();
        }
        std::set<ReportedChecksum> unresolved;
        if (!slots_[c]) slots_[c] = std::make_unique<DcuEntries>();
        for (DcuCycleRecord& record : cycle.records) {
            if (gathering_gps_ == 0) gathering_gps_ = record.gps();
            if (record.config_crc() != channel_list_->dcu_crcs[record.dcu_id()]) {
                unresolved.emplace(record.dcu_id(), record.config_crc());
            }
            (*slots_[c])[record.dcu_id()] = std::move(record);
        }
        // A cycle whose every DCU was refused still belongs to its second.
        if (gathering_gps_ == 0) gathering_gps_ = cycle_gps;
        if (c == layout::kCyclesPerSecond - 1) finish_second();
        if (!unresolved.empty() && !reloader_.running() && reloader_.worth_starting(unresolved)) {
            print_line(stdout, " - going to request channel list update");
            reloader_.start(std::move(unresolved));
        }
    }

    // The first GPS word of the cycle that is not 0, refused DCUs' headers included.
    static std::uint32_t gps_of(const CycleBlock& cycle) {
        for (const DcuCycleRecord& record : cycle.records) {
            if (record.gps() != 0) return record.gps();
        }
        return cycle.refused ? cycle.refused->gps : 0;
    }

    bool gathering_anything() const {
        return std::any_of(slots_.begin(), slots_.end(), [](const CycleSlot& slot) { return slot != nullptr; });
    }

    // Publishes the second being gathered, or drops its cycles when none had a GPS second.
    void finish_second() {
        if (gathering_gps_ != 0) {
            auto second = std::make_shared<PublishedSecond>();
            second->slots = std::move(slots_);
            second->channel_list = channel_list_;
            second->previous.store(shared_->current());
            second->gps = gathering_gps_;
            shared_->publish(std::move(second));
        }
        for (CycleSlot& slot : slots_) slot.reset();
        gathering_gps_ = 0;
    }

    void look_after_reload() {
        auto result = reloader_.take_finished();
        if (!result) return;
        const std::string path = master_path(reloader_.uri());
        if (*result) {
            channel_list_ = std::make_shared<const ChannelList>(std::move(**result));
            shared_->set_channel_list_problem(
                channel_list_->channels.empty()
                    ? std::optional(fmt::format("master file {} names no usable channel file", path))
                    : std::nullopt);
        } else {
            print_line(stdout, fmt::format("channel list update has an error {}", result->error().debug()));
            shared_->set_channel_list_problem(
                fmt::format("the channel list {} cannot be loaded: {}", path, result->error().display()));
        }
    }

    std::shared_ptr<StoreShared> shared_;
    std::shared_ptr<std::atomic<bool>> run_;
    ShmemPtr buffer_;
    ChannelListReloader reloader_;
    std::shared_ptr<const ChannelList> channel_list_;
    BufferView view_;
    std::uint32_t last_counter_ = 0;
    std::array<CycleSlot, kCyclesPerSecond> slots_;
    std::uint32_t gathering_gps_ = 0;
    std::optional<IfoStreamError> shrunk_;
    RateLimitedReport unreadable_{kUnreadableReportInterval};
    std::vector<RateLimitedReport> refused_reports_;  // by DCU id
    detail::StatedLengthCheck stated_lengths_;
};

}  // namespace

void updater_loop(std::string channel_list_uri, std::shared_ptr<StoreShared> shared,
                  std::shared_ptr<std::atomic<bool>> run, ShmemPtr buffer) {
    IfoStreamError reason = IfoStreamError::general("the data store updater has ended");
    try {
        reason = Updater(std::move(channel_list_uri), shared, std::move(run), std::move(buffer)).run();
    } catch (const std::exception& error) {
        reason = IfoStreamError::general(fmt::format("the data store updater failed: {}", error.what()));
        print_line(stdout, reason.display());
    }
    // The buffer is closed by now; readers waiting for a second learn of the end.
    shared->record_end(std::move(reason));
}

}  // namespace ifo_stream
