#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "arrow_flight/ipc_error.hpp"
#include "arrow_flight/record_batch.hpp"
#include "arrow_flight/schema.hpp"

namespace arrow_flight {

// Reads the messages of one Arrow IPC stream (the FlightData of one DoGet
// reply): the schema first, then record batches; dictionary batches are
// skipped. Every header is verified before it is read, and no length or
// offset from the wire is used before it was checked against the body.
class IpcStreamReader {
public:
    // One message: its flatbuffer header (with or without the 0xFFFFFFFF
    // prefix) and its body. Gives the record batch it carries, or nothing
    // for the schema, a dictionary batch or a message without header.
    std::expected<std::optional<RecordBatch>, IpcError> read(std::string_view header, std::string body);

    const std::shared_ptr<const Schema>& schema() const { return schema_; }

private:
    std::shared_ptr<const Schema> schema_;
};

}  // namespace arrow_flight
