#pragma once

// Runs the streaming frame verifier over the raw frames that a streaming run
// wrote: our own reader (vorlex-frame-dump) checks every sample, and the
// independent checker runs as an extra where it is at hand.
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "gwfcheck_runner.hpp"

namespace vorlex::pelk_loop::testing {

// The requested names as the verifiers take them: comma-separated, in order.
inline std::string joined(const std::vector<std::string>& channels) {
    std::string names;
    for (const std::string& name : channels) names += (names.empty() ? "" : ",") + name;
    return names;
}

// Runs one of the verifiers in this folder with `arguments`, our own reader
// and the independent checker; fails the test with its report unless it
// exits 0.
inline void run_verifier(const std::string& verifier, const std::string& arguments) {
    const std::string command = fmt::format(
        "/usr/bin/python3 {0}/vorlex/tests/streaming/{1} {2} --frame-dump {3}/vorlex-frame-dump --gwfcheck {4} 2>&1",
        VORLEX_SOURCE_DIR, verifier, arguments, VORLEX_BIN_DIR, gwf::testing::independent_checker_path());
    FILE* pipe = ::popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string report;
    char chunk[4096];
    while (std::size_t got = std::fread(chunk, 1, sizeof chunk, pipe)) report.append(chunk, got);
    EXPECT_EQ(::pclose(pipe), 0) << report;
}

// Checks the four-second frames from `first` to `last` against the fake
// service's pattern for `channels` (the requested names, in order) streamed
// from `stream_start`.
inline void verify_streamed_frames(const std::filesystem::path& dir, const std::vector<std::string>& channels,
                                   std::int64_t stream_start, std::int64_t first, std::int64_t last) {
    run_verifier("streaming_frames_verify.py",
                 fmt::format("--frames-root {} --channels {} --stream-start {} --period 4 --first-gps {} --last-gps {}",
                             dir.string(), joined(channels), stream_start, first, last));
}

// Checks the one-minute second-trend frames from `first` to `last` likewise.
inline void verify_streamed_trends(const std::filesystem::path& dir, const std::vector<std::string>& channels,
                                   std::int64_t stream_start, std::int64_t first, std::int64_t last) {
    run_verifier("streaming_trends_verify.py",
                 fmt::format("--frames-root {} --channels {} --stream-start {} --first-gps {} --last-gps {}",
                             dir.string(), joined(channels), stream_start, first, last));
}

}  // namespace vorlex::pelk_loop::testing
