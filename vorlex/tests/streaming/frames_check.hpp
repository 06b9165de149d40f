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

// Checks the four-second frames from `first` to `last` against the fake
// service's pattern for `channels` (the requested names, in order) streamed
// from `stream_start`.
inline void verify_streamed_frames(const std::filesystem::path& dir, const std::vector<std::string>& channels,
                                   std::int64_t stream_start, std::int64_t first, std::int64_t last) {
    std::string names;
    for (const std::string& name : channels) names += (names.empty() ? "" : ",") + name;
    const std::string command = fmt::format(
        "/usr/bin/python3 {0}/vorlex/tests/streaming/streaming_frames_verify.py --frames-root {1} "
        "--channels {2} --stream-start {3} --period 4 --first-gps {4} --last-gps {5} "
        "--frame-dump {6}/vorlex-frame-dump --gwfcheck {7} 2>&1",
        VORLEX_SOURCE_DIR, dir.string(), names, stream_start, first, last, VORLEX_BIN_DIR,
        gwf::testing::independent_checker_path());
    FILE* pipe = ::popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string report;
    char chunk[4096];
    while (std::size_t got = std::fread(chunk, 1, sizeof chunk, pipe)) report.append(chunk, got);
    EXPECT_EQ(::pclose(pipe), 0) << report;
}

}  // namespace vorlex::pelk_loop::testing
