#pragma once

#include <expected>

#include <arrow_flight/message_generated.h>

#include "arrow_flight/ipc_error.hpp"
#include "arrow_flight/schema.hpp"

namespace arrow_flight {

// Our copy of a verified Schema header; refuses big-endian data and type
// codes this reader does not know.
std::expected<Schema, IpcError> read_schema(const fb::Schema& schema, fb::MetadataVersion version);

}  // namespace arrow_flight
