#include "ifo_stream/updater.hpp"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <exception>
#include <future>
#include <thread>

#include <fmt/format.h>

#include "ifo_stream/buffer_layout.hpp"
#include "ifo_stream/channel_config.hpp"
#include "print_line.hpp"

namespace ifo_stream {
namespace {

using detail::print_line;
using Clock = std::chrono::steady_clock;
using ReloadResult = std::expected<ChannelList, IfoStreamError>;

constexpr auto kStartPollInterval = std::chrono::milliseconds(4);
constexpr int kStartPolls = 1001;
// A DCU whose checksum no file has must not make us reread the files every cycle.
constexpr auto kMinReloadInterval = std::chrono::seconds(1);
constexpr auto kUnreadableReportInterval = std::chrono::seconds(1);

// Loads the channel list on its own thread, at most one at a time.
class ChannelListReloader {
public:
    explicit ChannelListReloader(std::string uri) : uri_(std::move(uri)) {}

    bool running() const { return pending_.valid(); }

    void start() {
        std::packaged_task<ReloadResult()> task([uri = uri_] { return load_channel_list_from_uri(uri); });
        pending_ = task.get_future();
        // Not joined: a load still running when the updater ends finishes on its own.
        std::thread(std::move(task)).detach();
        last_start_ = Clock::now();
    }

    bool may_start() const { return !last_start_ || Clock::now() - *last_start_ >= kMinReloadInterval; }

    // The finished load's result; nothing while it runs or when it ended abnormally.
    std::optional<ReloadResult> take_finished() {
        if (!running() || pending_.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
            return std::nullopt;
        }
        try {
            return pending_.get();
        } catch (...) {
            return std::nullopt;
        }
    }

private:
    std::string uri_;
    std::future<ReloadResult> pending_;
    std::optional<Clock::time_point> last_start_;
};

// Reports unreadable cycles at most once a second.
class UnreadableCycleReporter {
public:
    void report(const UnreadableCycle& cycle) {
        ++count_;
        auto now = Clock::now();
        if (last_report_ && now - *last_report_ < kUnreadableReportInterval) return;
        print_line(stdout, fmt::format("unreadable cycle {} in the shared-memory buffer: {} ({} since the last report)",
                               cycle.counter, cycle_fault_text(cycle.fault), count_));
        count_ = 0;
        last_report_ = now;
    }

private:
    std::uint64_t count_ = 0;
    std::optional<Clock::time_point> last_report_;
};

class Updater {
public:
    Updater(std::string uri, std::shared_ptr<StoreShared> shared, std::shared_ptr<std::atomic<bool>> run,
            ShmemPtr buffer)
        : shared_(std::move(shared)),
          run_(std::move(run)),
          buffer_(std::move(buffer)),
          reloader_(std::move(uri)),
          channel_list_(shared_->current()->channel_list) {}

    // The reason the updater ended.
    IfoStreamError run() {
        print_line(stdout, "Starting updater loop");
        auto started = start();
        if (!started) {
            print_line(stdout, fmt::format("updater loop err {}", started.error().display()));
            return started.error();
        }
        while (run_->load()) {
            auto read = read_cycle_block(view_, last_counter_, *run_);
            if (!read) break;
            if (!*read) {
                last_counter_ = read->error().counter;
                unreadable_.report(read->error());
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
        const std::uint32_t first = load_cycle_counter(view_);
        int polls = 0;
        while (load_cycle_counter(view_) == first) {
            if (!run_->load()) return {};
            if (++polls > kStartPolls) return std::unexpected(IfoStreamError(IfoStreamErrorKind::Timeout));
            std::this_thread::sleep_for(kStartPollInterval);
        }
        last_counter_ = load_cycle_counter(view_);
        return {};
    }

    void take_cycle(CycleBlock cycle) {
        const std::uint32_t c = cycle.cycle;
        // A cycle of another GPS second ends the one being gathered, even when
        // its cycle 15 was missed; cycles without a GPS second are dropped then.
        const std::uint32_t cycle_gps = gps_of(cycle);
        if (cycle_gps != 0 && (gathering_gps_ != 0 ? cycle_gps != gathering_gps_ : gathering_anything())) {
            finish_second();
        }
        bool reload_wanted = false;
        if (!slots_[c]) slots_[c] = std::make_unique<DcuEntries>();
        for (DcuCycleRecord& record : cycle.records) {
            if (gathering_gps_ == 0) gathering_gps_ = record.gps();
            if (record.config_crc() != channel_list_->dcu_crcs[record.dcu_id()]) reload_wanted = true;
            (*slots_[c])[record.dcu_id()] = std::move(record);
        }
        if (c == layout::kCyclesPerSecond - 1) finish_second();
        if (reload_wanted && !reloader_.running() && reloader_.may_start()) {
            print_line(stdout, " - going to request channel list update");
            reloader_.start();
        }
    }

    // The first GPS word of the cycle that is not 0.
    static std::uint32_t gps_of(const CycleBlock& cycle) {
        for (const DcuCycleRecord& record : cycle.records) {
            if (record.gps() != 0) return record.gps();
        }
        return 0;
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
        if (*result) {
            channel_list_ = std::make_shared<const ChannelList>(std::move(**result));
        } else {
            print_line(stdout, fmt::format("channel list update has an error {}", result->error().debug()));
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
    UnreadableCycleReporter unreadable_;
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
