/*
 * Entry point that turns the command line into a configuration and runs the main loop, mapping
 * outcomes to exit statuses. run builds the runtime before anything else. It then parses the
 * arguments, which may end early with the parser's own texts and status or with a dumped sample
 * description. Otherwise the checked config info goes to run_main_loop, which runs the loop on a
 * separate thread and joins it. The status is 0 on success, 1 for a reported error, and 101 for an
 * exception or a failed runtime or thread start.
 */
#include <algorithm>
#include <csignal>
#include <exception>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "pipeline/named_thread.hpp"
#include "pipeline/runtime.hpp"
#include "vorlex/core/output.hpp"
#include "vorlex/startup/build_config_info.hpp"
#include "vorlex/startup/config.hpp"
#include "vorlex/startup/ifo_description.hpp"
#include "vorlex/startup/main_loop.hpp"

namespace {

constexpr int kExitError = 1;
// This status is for exceptions and for failures of the runtime or thread machinery, kept apart
// from ordinary reported errors (kExitError).
constexpr int kExitAbnormal = 101;

// Recovers the message of a captured exception; anything not derived from std::exception gets a
// fixed text.
std::string exception_text(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown exception";
    }
}

// Runs the main loop on a thread of its own, as blocking work beside the
// runtime; an exception that ends it ends the process abnormally.
int run_main_loop(vorlex::ConfigInfo info) {
    std::expected<void, vorlex::RunFailure> result;
    std::exception_ptr failure;
    // The lambda captures result and failure by reference. They are read only after join, when the
    // thread has finished writing them.
    auto thread = pipeline::NamedThread::spawn("main_loop", [&] {
        try {
            result = vorlex::vorlex_main_loop(std::move(info));
        } catch (...) {
            failure = std::current_exception();
        }
    });
    if (!thread) {
        vorlex::write_error_line(
            fmt::format("failed to start the main loop thread: {}", thread.error().message()));
        return kExitAbnormal;
    }
    thread->join();
    // A thrown exception is checked before the result, which stays unset in that case.
    if (failure) {
        vorlex::write_error_line(fmt::format("thread 'main_loop' panicked: {}", exception_text(failure)));
        return kExitAbnormal;
    }
    if (!result) {
        vorlex::write_error_line("Error: " + result.error().debug());
        return kExitError;
    }
    return 0;
}

int run(const std::vector<std::string>& args) {
    std::optional<pipeline::Runtime> runtime;
    try {
        // hardware_concurrency may return 0 when the count is unknown, so at least one worker is
        // asked for.
        runtime.emplace(std::max(1U, std::thread::hardware_concurrency()));
    } catch (const std::exception& e) {
        vorlex::write_error_line(fmt::format("Failed building the Runtime: {}", e.what()));
        return kExitAbnormal;
    }

    // On failure the error carries both texts to print and the status to return.
    auto config = vorlex::parse_command_line(args);
    if (!config) {
        vorlex::write_text(config.error().stdout_text);
        vorlex::write_error_text(config.error().stderr_text);
        return config.error().status;
    }
    // The dump option returns before build_config_info checks anything.
    if (config->dump_ifo_description) {
        vorlex::write_text(vorlex::serialize_ifo_description(vorlex::sample_ifo_description()));
        return 0;
    }
    auto info = vorlex::build_config_info(*config);
    if (!info) {
        vorlex::write_error_line("Error: " + info.error().debug());
        return kExitError;
    }
    return run_main_loop(std::move(*info));
}

}  // namespace

int main(int argc, char** argv) {
    // A write to a peer that has gone must fail with an error, not end the process.
    std::signal(SIGPIPE, SIG_IGN);
    // Exceptions derived from std::exception that escape run, including any thrown while copying
    // argv, end with status 101.
    try {
        return run(std::vector<std::string>(argv, argv + argc));
    } catch (const std::exception& e) {
        vorlex::write_error_line(fmt::format("thread 'main' panicked: {}", e.what()));
        return kExitAbnormal;
    }
}
