#pragma once

#include <cstdint>
#include <expected>
#include <string_view>
#include <vector>

#include <arrow_flight/message_generated.h>

#include "arrow_flight/ipc_error.hpp"

namespace arrow_flight {

// A verified Message flatbuffer, copied into 8-byte aligned storage so that
// its 64-bit fields can be read in place.
class MessageHeader {
public:
    // Strips an optional 0xFFFFFFFF + length prefix, then verifies the rest.
    static std::expected<MessageHeader, IpcError> verify(std::string_view bytes);

    const fb::Message& message() const { return *message_; }

private:
    std::vector<std::uint64_t> storage_;
    const fb::Message* message_ = nullptr;
};

}  // namespace arrow_flight
