/*
 * Drives one stream through its messages. Each call verifies the header, checks the metadata
 * version and dispatches on the message type. The first schema is stored and shared with every
 * later batch, dictionary batches are accepted but dropped, and record batches are passed with
 * their body to read_record_batch. A record or dictionary batch before the schema is an error, and
 * so is a second schema.
 */
#include "arrow_flight/stream_reader.hpp"

#include <fmt/format.h>

#include "batch_reader.hpp"
#include "message_header.hpp"
#include "schema_reader.hpp"

namespace arrow_flight {

std::expected<std::optional<RecordBatch>, IpcError> IpcStreamReader::read(std::string_view header_bytes,
                                                                          std::string body) {
    // Flight allows messages that carry only application metadata.
    if (header_bytes.empty()) return std::nullopt;
    auto header = MessageHeader::verify(header_bytes);
    if (!header) return std::unexpected(header.error());
    const fb::Message& message = header->message();
    // Only V4 and V5 are read; the schema reader sets the union layout from this version.
    if (message.version() != fb::MetadataVersion::V4 && message.version() != fb::MetadataVersion::V5) {
        return std::unexpected(
            IpcError{fmt::format("metadata version {} is not supported", static_cast<int>(message.version()))});
    }
    switch (message.header_type()) {
    case fb::MessageHeader::Schema: {
        if (schema_) return std::unexpected(IpcError{"a second schema in one stream"});
        if (message.header_as_Schema() == nullptr) return std::unexpected(IpcError{"schema message without schema"});
        auto schema = read_schema(*message.header_as_Schema(), message.version());
        if (!schema) return std::unexpected(schema.error());
        // Kept in a shared_ptr, so batches returned earlier keep the schema alive after the reader
        // is gone.
        schema_ = std::make_shared<const Schema>(std::move(*schema));
        return std::nullopt;
    }
    // The body is discarded, so dictionary-encoded columns expose only their indices.
    case fb::MessageHeader::DictionaryBatch:
        if (!schema_) return std::unexpected(IpcError{"dictionary batch before the schema"});
        return std::nullopt;
    case fb::MessageHeader::RecordBatch: {
        if (!schema_) return std::unexpected(IpcError{"record batch before the schema"});
        const auto* batch = message.header_as_RecordBatch();
        if (batch == nullptr) return std::unexpected(IpcError{"record batch message without record batch"});
        // The body is moved in, so the batch owns its bytes and does not depend on the caller's
        // buffer.
        auto read = read_record_batch(schema_, *batch, message.body_length(), std::move(body));
        if (!read) return std::unexpected(read.error());
        return std::optional<RecordBatch>(std::move(*read));
    }
    default:
        return std::unexpected(
            IpcError{fmt::format("unexpected message type {}", static_cast<int>(message.header_type()))});
    }
}

}  // namespace arrow_flight
