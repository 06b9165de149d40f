#pragma once

#include <string>

namespace arrow_flight {

// Why an Arrow IPC message or stream could not be read; `text()` is the
// message shown to users: "IPC decode error: <detail>".
struct IpcError {
    std::string detail;

    std::string text() const { return "IPC decode error: " + detail; }
    bool operator==(const IpcError&) const = default;
};

}  // namespace arrow_flight
