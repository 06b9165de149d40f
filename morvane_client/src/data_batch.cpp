/*
 * Decodes data-stream record batches into SeriesBlocks. decode_data_batch passes error items
 * through with their key and otherwise calls decode_block. decode_block takes the block time from
 * the first row of a signed 64-bit "time" column. For each other field with a readable "rate"
 * metadata, it turns the first row of that field's list column into a Series of the matching
 * sample type. The first channel with samples and a nonzero rate sets the block's duration.
 * Channels that cannot be read are skipped; only a column that is not a list is logged.
 */
#include <cstring>
#include <optional>

#include "morvane_client/log.hpp"
#include "morvane_client/protocol.hpp"
#include "morvane_client/rate_text.hpp"

namespace morvane_client {

namespace {

using arrow_flight::ArrayView;
using arrow_flight::DataType;
using arrow_flight::FloatPrecision;
using arrow_flight::TypeId;

constexpr std::string_view kTarget = "morvane::protocol";

// Half-precision floats and integer widths other than 8, 16, 32 and 64 give nothing, which leaves
// the channel out.
std::optional<StreamDataType> element_type(const DataType& type) {
    if (type.id == TypeId::FloatingPoint) {
        if (type.precision == FloatPrecision::Single) return StreamDataType::Float32;
        if (type.precision == FloatPrecision::Double) return StreamDataType::Float64;
        return std::nullopt;
    }
    if (type.id != TypeId::Int) return std::nullopt;
    switch (type.bit_width) {
    case 8: return type.is_signed ? StreamDataType::Int8 : StreamDataType::UInt8;
    case 16: return type.is_signed ? StreamDataType::Int16 : StreamDataType::UInt16;
    case 32: return type.is_signed ? StreamDataType::Int32 : StreamDataType::UInt32;
    case 64: return type.is_signed ? StreamDataType::Int64 : StreamDataType::UInt64;
    default: return std::nullopt;
    }
}

// Takes a vector of the right element type from Series::empty, sizes it to count elements and
// copies the child's raw value bytes for [first, first + count) into it. bytes.size() must not
// exceed count times the element size.
SampleVector copy_values(StreamDataType type, const ArrayView& elements, std::int64_t first, std::int64_t count) {
    SampleVector values = Series::empty(type).values();
    const auto bytes = elements.value_bytes(first, count);
    std::visit(
        [&](auto& samples) {
            samples.resize(static_cast<std::size_t>(count));
            // Calling memcpy with the null pointer an empty vector may hold is undefined even for
            // zero bytes, hence the check.
            if (!bytes.empty()) std::memcpy(samples.data(), bytes.data(), bytes.size());
        },
        values);
    return values;
}

// The samples of the first row's list, or nothing for a channel left out.
std::optional<Series> first_row_series(const ArrayView& column) {
    if (column.type().id != TypeId::List) {
        log(LogLevel::Error, kTarget, "Unrecognized data type in stream");
        return std::nullopt;
    }
    // An empty column gives no series at all, not an empty one.
    if (column.length() == 0) return std::nullopt;
    const ArrayView elements = column.list_child();
    const auto type = element_type(elements.type());
    if (!type) return std::nullopt;
    // Only row 0's range of the child array is read; any later rows in the batch are ignored.
    const auto [first, end] = column.list_range(0);
    const std::int64_t count = end - first;
    std::vector<bool> missing;
    // Flags are built only when the child array may hold nulls; otherwise missing stays empty,
    // which Series reads as "all present".
    if (elements.may_have_nulls()) {
        missing.resize(static_cast<std::size_t>(count));
        for (std::int64_t i = 0; i < count; ++i) missing[static_cast<std::size_t>(i)] = !elements.is_valid(first + i);
    }
    return Series(copy_values(*type, elements, first, count), std::move(missing));
}

std::expected<SeriesBlock, ClientError> decode_block(const arrow_flight::RecordBatch& batch) {
    const auto time_index = batch.column_index("time");
    if (!time_index) return std::unexpected(ClientError(ClientErrorKind::ErrorParsingStream));
    const ArrayView time = batch.column(*time_index);
    // The time column must be signed 64-bit and have at least one row.
    if (!time.type().is_int(64, true) || time.length() == 0) {
        return std::unexpected(ClientError(ClientErrorKind::ErrorParsingStream));
    }
    // The block time is read whatever its validity bit says.
    SeriesBlock block(time.value<std::int64_t>(0));
    const auto& fields = batch.schema().fields;
    block.series.reserve(fields.size());
    block.channels.reserve(fields.size());
    bool duration_set = false;
    for (const arrow_flight::Field& field : fields) {
        if (field.name == "time") continue;
        const std::string* rate_text = field.metadata_value("rate");
        if (rate_text == nullptr) continue;
        const auto rate = parse_rate_text(*rate_text);
        if (!rate) continue;
        // The column is found through the field's own name, taken from the schema.
        auto series = first_row_series(batch.column(*batch.column_index(field.name)));
        if (!series) continue;
        // Example: 2048 samples at rate 1024 give a duration of 2.0 seconds. A zero rate would
        // divide by zero, so such a channel is skipped for this.
        if (!duration_set && series->size() > 0 && *rate != 0) {
            block.duration = static_cast<double>(series->size()) / static_cast<double>(*rate);
            duration_set = true;
        }
        const StreamDataType type = series->type();
        // A later field with the same name replaces an earlier one in both maps.
        block.series.insert_or_assign(field.name, std::move(*series));
        block.channels.insert_or_assign(field.name, BlockChannel{field.name, *rate, type});
    }
    return block;
}

}  // namespace

std::pair<std::string, BlockItem> decode_data_batch(std::pair<std::string, BatchItem> item) {
    // An error item keeps its endpoint key and is moved through without being decoded.
    if (!item.second) return {std::move(item.first), std::unexpected(std::move(item.second.error()))};
    return {std::move(item.first), decode_block(*item.second)};
}

}  // namespace morvane_client
