#pragma once

#include <expected>
#include <memory>
#include <string>

#include <arrow_flight/message_generated.h>

#include "arrow_flight/ipc_error.hpp"
#include "arrow_flight/record_batch.hpp"

namespace arrow_flight {

// Lays a verified RecordBatch header over its body: walks the schema's fields
// depth first, giving each its field node and buffers by its type's layout,
// checks every buffer against the body, and checks lengths, validity bitmaps,
// value sizes and offsets of the types a reader may decode.
std::expected<RecordBatch, IpcError> read_record_batch(std::shared_ptr<const Schema> schema,
                                                       const fb::RecordBatch& header, std::int64_t body_length,
                                                       std::string body);

}  // namespace arrow_flight
