/*
 * Serves registered metrics as PVs on a server built from the configured prefix.
 * epics_metrics_loop drains the registration channel into Exporter, which makes one PV per
 * variable name. It then calls the server's update every 100 ms, checking the done flag and the
 * channel once per ten updates. After every sender is gone, the PVs already added are still served
 * until done is set.
 */
#include "vorlex/metrics/metrics_exporter.hpp"

#include <chrono>
#include <thread>
#include <unordered_set>

#include <fmt/format.h>

#include "vorlex/core/output.hpp"
#include "vorlex/metrics/metrics_pv_server.hpp"

namespace vorlex {

namespace {

constexpr auto kUpdatePeriod = std::chrono::milliseconds(100);
constexpr int kUpdatesPerCheck = 10;

// Each overload copies the cell handle and limits into the PV kind; the float kind receives only a
// low limit.
Pv::Kind pv_kind(const IntRegistration& r) { return IntPv{r.cell, r.low, r.high}; }
Pv::Kind pv_kind(const FloatRegistration& r) { return FloatPv{r.cell, r.low}; }
Pv::Kind pv_kind(const TextRegistration& r) { return TextPv{r.cell}; }

struct Exporter {
    PvServer server;
    std::string prefix;
    std::unordered_set<std::string> added;

    void add(const MetricRegistration& registration) {
        const auto& name = std::visit([](const auto& r) -> const std::string& { return r.name; }, registration);
        std::string variable = metric_variable_name(name);
        // A name already added is skipped, so a repeated registration does nothing. A name whose
        // add failed is not recorded and may be tried again.
        if (added.contains(variable)) return;
        const Pv pv{variable, std::visit([](const auto& r) { return pv_kind(r); }, registration)};
        if (server.add_pv(pv)) {
            write_line(fmt::format("Created metrics PV {}{}", prefix, variable));
            added.insert(std::move(variable));
        } else {
            write_line(fmt::format("Unable to create metrics PV {}{}", prefix, variable));
        }
    }

    // Adds every waiting registration; true once every sender is gone.
    bool take_registrations(RegistrationReceiver& registrations) {
        while (true) {
            auto registration = registrations.try_receive();
            if (registration) {
                add(*registration);
            } else {
                // Empty means nothing is waiting yet; Disconnected means no sender remains.
                return registration.error() == TryReceiveError::Disconnected;
            }
        }
    }
};

}  // namespace

// Prefixes an underscore and upper-cases ASCII letters only; for example "uptime_seconds" becomes
// "_UPTIME_SECONDS".
std::string metric_variable_name(std::string_view metric_name) {
    std::string name = "_";
    for (const char c : metric_name) {
        name.push_back(c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c);
    }
    return name;
}

void epics_metrics_loop(std::shared_ptr<std::atomic<bool>> done, const ConfigInfo& config,
                        RegistrationReceiver registrations) {
    write_line(fmt::format("Starting epics loop, done = {}", done->load()));
    auto server = PvServer::create(config.epics_prefix);
    // Without a server the loop returns at once, leaving registrations unread.
    if (!server) return;
    Exporter exporter{std::move(*server), config.epics_prefix, {}};
    write_line(fmt::format("Starting EPICS Server with prefix {}", config.epics_prefix));
    bool disconnected = false;
    while (true) {
        if (const bool is_done = done->load()) {
            write_line(fmt::format("Epics metrics backend shutdown, done = {}", is_done));
            return;  // the server is destroyed on the way out
        }
        // Once disconnected, the channel is not polled again.
        if (!disconnected && exporter.take_registrations(registrations)) {
            disconnected = true;
            write_line(
                "Epics metrics backend had error Disconnected on source, serving the registered metrics until "
                "shutdown");
        }
        // Ten sleeps of 100 ms each, so a set done flag is noticed up to about a second late.
        for (int i = 0; i < kUpdatesPerCheck; ++i) {
            std::this_thread::sleep_for(kUpdatePeriod);
            exporter.server.update();
        }
    }
}

}  // namespace vorlex
