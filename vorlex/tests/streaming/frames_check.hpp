#pragma once

// Runs the streaming frame verifier (built on the independent frame checker)
// over the raw frames that a streaming run wrote.
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace vorlex::pelk_loop::testing {

// The independent frame checker: in the shared tools beside the checkout, or
// one level further up from a worktree.
inline std::string checker_dir() {
    namespace fs = std::filesystem;
    const fs::path configured = fs::path(VORLEX_SHARED_DIR) / "tools";
    if (fs::exists(configured / "gwfcheck.py")) return configured.string();
    return (fs::path(VORLEX_SOURCE_DIR) / ".." / ".." / "shared" / "tools").lexically_normal().string();
}

// Checks the four-second frames from `first` to `last` against the fake
// service's pattern for `channels` (the requested names, in order) streamed
// from `stream_start`. Without the checker only the files' presence is checked.
inline void verify_streamed_frames(const std::filesystem::path& dir, const std::vector<std::string>& channels,
                                   std::int64_t stream_start, std::int64_t first, std::int64_t last) {
    const std::string checker = checker_dir();
    if (!std::filesystem::exists(std::filesystem::path(checker) / "gwfcheck.py")) {
        std::cout << "note: gwfcheck.py not found beside the checkout; frame contents not checked\n";
        for (std::int64_t start = first; start <= last; start += 4) {
            EXPECT_TRUE(std::filesystem::exists(dir / fmt::format("X-X1_R-{}-4.gwf", start))) << start;
        }
        return;
    }
    std::string names;
    for (const std::string& name : channels) names += (names.empty() ? "" : ",") + name;
    const std::string command = fmt::format(
        "/usr/bin/python3 {0}/vorlex/tests/streaming/streaming_frames_verify.py --frames-root {1} "
        "--channels {2} --stream-start {3} --period 4 --first-gps {4} --last-gps {5} "
        "--gwfcheck {6}/gwfcheck.py --inspect {0}/gwf/testing/gwf_with_aux.py 2>&1",
        VORLEX_SOURCE_DIR, dir.string(), names, stream_start, first, last, checker);
    FILE* pipe = ::popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string report;
    char chunk[4096];
    while (std::size_t got = std::fread(chunk, 1, sizeof chunk, pipe)) report.append(chunk, got);
    EXPECT_EQ(::pclose(pipe), 0) << report;
}

}  // namespace vorlex::pelk_loop::testing
