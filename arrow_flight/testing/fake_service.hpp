#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "arrow_flight/record_batch.hpp"
#include "flight_data_file.hpp"
#include "support/child_process.hpp"
#include "temp_dir.hpp"

namespace arrow_flight::testing {

// The messages that the fake streaming service sends for one ticket (JSON,
// see tools/fake_streaming_service/README.md), written by its dump mode.
std::vector<FlightDataMessage> fake_service_reply(const std::string& ticket_json);

// The record batches of that reply, read with our IPC reader (which must accept them).
std::vector<RecordBatch> fake_service_batches(const std::string& ticket_json);

// The fake streaming service running as a child process on free ports of
// 127.0.0.1, recording every call it gets.
class FakeService {
public:
    // `options` are the service's own command-line options.
    explicit FakeService(const std::vector<std::string>& options = {});

    int port() const { return port_; }
    int second_port() const { return second_port_; }
    std::string address() const { return "grpc://127.0.0.1:" + std::to_string(port_); }

    // The recorded calls, one JSON text each, waiting up to `timeout` for at least `count`.
    std::vector<std::string> recorded(std::size_t count = 0,
                                      std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

private:
    ifo_stream::testing::TempDir dir_;
    std::unique_ptr<vorlex::testing::ChildProcess> process_;
    int port_ = 0;
    int second_port_ = 0;
};

}  // namespace arrow_flight::testing
