#pragma once

#include <expected>
#include <string>
#include <utility>
#include <vector>

#include <arrow_flight/record_batch.hpp>

#include "morvane_client/channel_info.hpp"
#include "morvane_client/client_error.hpp"
#include "morvane_client/series_block.hpp"

namespace morvane_client {

// An item of an endpoint stream, and of the merged block stream.
using BatchItem = std::expected<arrow_flight::RecordBatch, ClientError>;
using BlockItem = std::expected<SeriesBlock, ClientError>;

// The rows of a channel-description batch, in row order; rows without
// channel, data type or rate, or with a type outside the table, are left out.
// InvalidSchemaReturned for a missing column, ErrorMorvaneInternalEncoding
// for a column of another type (the first in column order decides).
std::expected<std::vector<ChannelInfo>, ClientError> decode_channel_batch(const arrow_flight::RecordBatch& batch);

// A data batch as one block: the "time" column's first value and, per
// channel field with a readable "rate", the first row's list of samples.
// ErrorParsingStream without a usable "time" column; an error item comes
// back unchanged. The endpoint key travels along.
std::pair<std::string, BlockItem> decode_data_batch(std::pair<std::string, BatchItem> item);

}  // namespace morvane_client
