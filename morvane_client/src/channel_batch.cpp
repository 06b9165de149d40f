/*
 * Turns a channel-description record batch into ChannelInfo values. decode_channel_batch first
 * walks kColumns in order, finding each column by name and checking its Arrow type with the rule's
 * predicate, so the first absent or mistyped column in that order decides the error. It then reads
 * the batch row by row into ChannelInfo values. Cells of the optional columns that are null become
 * empty optionals.
 */
#include <array>

#include "morvane_client/protocol.hpp"
#include "morvane_client/stream_data_type.hpp"

namespace morvane_client {

namespace {

using arrow_flight::ArrayView;
using arrow_flight::DataType;
using arrow_flight::TypeId;

// A required column: its name and a test of its Arrow type.
struct ColumnRule {
    const char* name;
    bool (*has_type)(const DataType&);
};

bool is_utf8(const DataType& type) { return type.id == TypeId::Utf8; }
// "sample_rate" must be signed 32-bit, "partition_index" unsigned 32-bit, "stride" and
// "max_latency" unsigned 64-bit.
bool is_i32(const DataType& type) { return type.is_int(32, true); }
bool is_u32(const DataType& type) { return type.is_int(32, false); }
bool is_u64(const DataType& type) { return type.is_int(64, false); }

// In the order in which a missing or mistyped column is reported.
constexpr std::array<ColumnRule, 8> kColumns{{
    {"channel", is_utf8},
    {"data_type", is_utf8},
    {"sample_rate", is_i32},
    {"publisher", is_utf8},
    {"partition_id", is_utf8},
    {"partition_index", is_u32},
    {"stride", is_u64},
    {"max_latency", is_u64},
}};

// A null cell gives nothing; otherwise the text is copied out, so the result outlives the batch.
std::optional<std::string> optional_string(const ArrayView& column, std::int64_t row) {
    if (!column.is_valid(row)) return std::nullopt;
    return std::string(column.string(row));
}

template <typename T>
std::optional<T> optional_value(const ArrayView& column, std::int64_t row) {
    if (!column.is_valid(row)) return std::nullopt;
    return column.value<T>(row);
}

}  // namespace

std::expected<std::vector<ChannelInfo>, ClientError> decode_channel_batch(const arrow_flight::RecordBatch& batch) {
    std::vector<ArrayView> columns;
    columns.reserve(kColumns.size());
    // Example: a batch without "publisher" whose "stride" is also mistyped yields
    // InvalidSchemaReturned, since "publisher" is checked first and the loop stops there.
    for (const ColumnRule& rule : kColumns) {
        const auto index = batch.column_index(rule.name);
        if (!index) return std::unexpected(ClientError(ClientErrorKind::InvalidSchemaReturned));
        columns.push_back(batch.column(*index));
        if (!rule.has_type(columns.back().type())) {
            return std::unexpected(
                ClientError(ClientErrorKind::ErrorMorvaneInternalEncoding, "Wrong datatype found in a column"));
        }
    }
    // The bindings follow kColumns' order, so reordering that table means reordering these names
    // too.
    const auto& [channel, data_type, sample_rate, publisher, partition_id, partition_index, stride, max_latency] =
        std::tie(columns[0], columns[1], columns[2], columns[3], columns[4], columns[5], columns[6], columns[7]);

    // Every column's length was checked against the batch when it was read.
    const std::int64_t rows = channel.length();
    std::vector<ChannelInfo> infos;
    // The row count is an upper bound; skipped rows leave the vector shorter.
    infos.reserve(static_cast<std::size_t>(rows));
    for (std::int64_t row = 0; row < rows; ++row) {
        // A skipped row leaves no gap, so a result's position need not equal its row index.
        if (!channel.is_valid(row) || !data_type.is_valid(row) || !sample_rate.is_valid(row)) continue;
        const auto type = data_type_from_name(data_type.string(row));
        if (!type) continue;
        infos.push_back(ChannelInfo{
            .channel = std::string(channel.string(row)),
            .data_type = *type,
            .sample_rate = sample_rate.value<std::int32_t>(row),
            .publisher = optional_string(publisher, row),
            .partition_id = optional_string(partition_id, row),
            .partition_index = optional_value<std::uint32_t>(partition_index, row),
            .stride = optional_value<std::uint64_t>(stride, row),
            .max_latency = optional_value<std::uint64_t>(max_latency, row),
        });
    }
    return infos;
}

}  // namespace morvane_client
