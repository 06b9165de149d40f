#pragma once

#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace ifo_stream::testing {

// Captures standard output until `text()` or the end of the scope, even when an assertion leaves early.
class CaptureStdout {
public:
    CaptureStdout() { ::testing::internal::CaptureStdout(); }
    ~CaptureStdout() {
        if (!taken_) ::testing::internal::GetCapturedStdout();
    }
    CaptureStdout(const CaptureStdout&) = delete;
    CaptureStdout& operator=(const CaptureStdout&) = delete;

    std::string text() {
        taken_ = true;
        return ::testing::internal::GetCapturedStdout();
    }

private:
    bool taken_ = false;
};

}  // namespace ifo_stream::testing
