#pragma once

#include <cstdio>
#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace ifo_stream::testing {

// Captures standard output until `text()` or the end of the scope, even when
// an assertion leaves early. The test's own failure messages go to standard
// output too: when the test has failed, what was captured is written out.
class CaptureStdout {
public:
    CaptureStdout() { ::testing::internal::CaptureStdout(); }
    ~CaptureStdout() {
        if (!taken_) text();
    }
    CaptureStdout(const CaptureStdout&) = delete;
    CaptureStdout& operator=(const CaptureStdout&) = delete;

    std::string text() {
        taken_ = true;
        std::string captured = ::testing::internal::GetCapturedStdout();
        if (::testing::Test::HasFailure()) std::fputs(captured.c_str(), stdout);
        return captured;
    }

private:
    bool taken_ = false;
};

}  // namespace ifo_stream::testing
