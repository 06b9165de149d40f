// vorlex-frame-dump: lists the frames, detectors and channels of IGWD frame
// files, prints samples and with --check verifies every checksum.

#include <charconv>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>
#include <fmt/format.h>

#include "file_dump.hpp"
#include "printers.hpp"

namespace {

// Bad arguments exit with 2, distinct from 1 for files that fail and 0 for success.
constexpr int kExitUsage = 2;

// "all", or a count of samples.
std::optional<std::uint64_t> sample_count(const std::string& text) {
    // "all" maps to kAllSamples; any other text must be wholly an unsigned decimal, so "-1", "5x"
    // and "" are rejected.
    if (text == "all") {
        return frame_dump::kAllSamples;
    }
    std::uint64_t n = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return n;
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{"Lists and checks IGWD frame files (format version 8).", "vorlex-frame-dump"};
    frame_dump::DumpSettings settings;
    bool json = false;
    std::string samples = "5";
    std::vector<std::string> files;
    app.add_flag("--check", settings.check, "verify every checksum and decode every vector");
    app.add_flag("--json", json, "one JSON document for all files on standard output");
    app.add_option("--samples", samples, "samples printed per vector: a number or all (default 5)");
    // Each --channel takes exactly one name, so several channels need the option repeated, and a
    // following file path is not taken as a channel.
    app.add_option("--channel", settings.channels, "list only this channel (repeatable)")
        ->allow_extra_args(false);
    app.add_option("FILE", files, "frame files")->required();
    // A help request exits through app.exit with its own status; any other parse error prints its
    // message and returns 2.
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        app.exit(e);
        return kExitUsage;
    }
    const auto count = sample_count(samples);
    if (!count) {
        fmt::print(stderr, "Error: --samples takes a number or \"all\", not \"{}\"\n", samples);
        return kExitUsage;
    }
    settings.samples = *count;

    // The report exists only in JSON mode, and constructing it already writes the opening of the
    // document to stdout.
    std::optional<frame_dump::JsonReport> report;
    if (json) {
        report.emplace(stdout, settings);
    }
    std::size_t failed = 0;
    std::string first_failure;
    // Each dump is destroyed at the end of its iteration, so only one file's frames are held at a
    // time, and a failing file does not stop the rest.
    for (const std::string& path : files) {
        const frame_dump::FileDump dump = frame_dump::dump_file(path, settings);
        if (report) {
            report->add(dump);
        } else {
            frame_dump::print_text(stdout, dump, settings);
        }
        // failed++ == 0 is true only for the first failure, so its message is kept while later
        // failures are only counted.
        if (dump.error && failed++ == 0) {
            first_failure = fmt::format("{}: {}", path, *dump.error);
        }
    }
    if (report) {
        report->finish();
    }
    // Standard output is flushed before the error lines, so when both streams go to one place the
    // errors follow the report.
    std::fflush(stdout);
    if (failed == 1) {
        fmt::print(stderr, "Error: {}\n", first_failure);
    } else if (failed > 1) {
        fmt::print(stderr, "Error: {} of {} frame files failed; the first: {}\n", failed, files.size(),
                   first_failure);
    }
    return failed == 0 ? 0 : 1;
}
