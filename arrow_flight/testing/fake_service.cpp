/*
 * Runs the fake streaming service under the node binary for tests, in two ways. fake_service_reply
 * starts it in dump mode with a ticket written to a temporary file and passed as "@" plus its
 * path. It waits for the service to finish, then parses the binary file it leaves.
 * fake_service_batches feeds those messages in order through one IpcStreamReader. FakeService
 * starts a server kept in process_, reads its two ports from the first two lines the service
 * prints, and has it write each call it gets as a line of calls.jsonl in its own temporary
 * directory, which recorded() polls.
 */
#include "fake_service.hpp"

#include <fstream>
#include <stdexcept>
#include <thread>

#include "arrow_flight/stream_reader.hpp"

#include <sys/wait.h>

namespace arrow_flight::testing {

namespace {

// Path of the service's script, built from the VORLEX_FAKE_SERVICE_DIR macro; both modes pass it
// to node as the first argument.
const std::string kServer = std::string(VORLEX_FAKE_SERVICE_DIR) + "/server.js";

// The port at the end of "...listening on HOST:PORT".
int port_after(const std::string& line, const std::string& prefix) {
    if (line.find(prefix) == std::string::npos) throw std::runtime_error("fake service said: " + line);
    return std::stoi(line.substr(line.rfind(':') + 1));
}

}  // namespace

std::vector<FlightDataMessage> fake_service_reply(const std::string& ticket_json) {
    // The ticket and the reply file share this directory, and the reply is parsed before the
    // directory leaves scope.
    ifo_stream::testing::TempDir dir;
    const auto out = dir.path() / "reply.bin";
    const auto ticket = dir.write("ticket.json", ticket_json);
    std::string ticket_argument = "@";
    ticket_argument += ticket.string();
    vorlex::testing::ChildProcess dump(VORLEX_NODE, {kServer, "--dump", ticket_argument, "--out", out.string()});
    // Any result from wait other than 0, within the 120 second limit, is treated as failure and
    // reported with the ticket.
    if (dump.wait(std::chrono::seconds(120)) != 0) throw std::runtime_error("fake service dump failed: " + ticket_json);
    return read_flight_data_file(out);
}

std::vector<RecordBatch> fake_service_batches(const std::string& ticket_json) {
    IpcStreamReader reader;
    std::vector<RecordBatch> batches;
    for (auto& message : fake_service_reply(ticket_json)) {
        // The body is moved out because the reply vector is a temporary. A read error aborts with
        // its text, and a success holding no batch adds nothing.
        auto read = reader.read(message.header, std::move(message.body));
        if (!read) throw std::runtime_error(read.error().text());
        if (*read) batches.push_back(std::move(**read));
    }
    return batches;
}

FakeService::FakeService(const std::vector<std::string>& options) {
    // Port 0 lets the service pick free ports; caller options go after the built-in ones.
    std::vector<std::string> args{kServer, "--port", "0", "--record", (dir_.path() / "calls.jsonl").string()};
    args.insert(args.end(), options.begin(), options.end());
    process_ = std::make_unique<vorlex::testing::ChildProcess>(VORLEX_NODE, args);
    // Both lines are read, each within 60 seconds, before either is parsed, so a missing second
    // line fails the constructor even when the first was fine.
    const auto first = process_->read_line(std::chrono::seconds(60));
    const auto second = process_->read_line(std::chrono::seconds(60));
    if (!first || !second) throw std::runtime_error("fake service did not start");
    port_ = port_after(*first, "listening on ");
    second_port_ = port_after(*second, "second server listening on ");
}

std::vector<std::string> FakeService::recorded(std::size_t count, std::chrono::milliseconds timeout) const {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // Each pass rereads the whole file from the start, so the result holds every call so far. With
    // count 0 the first pass returns at once, and at the deadline whatever was read is returned
    // without failing, so callers must check the size.
    for (;;) {
        std::vector<std::string> lines;
        std::ifstream in(dir_.path() / "calls.jsonl");
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        if (lines.size() >= count || std::chrono::steady_clock::now() >= deadline) return lines;
        // Polls every 20 ms.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

}  // namespace arrow_flight::testing
