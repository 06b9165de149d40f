/*
 * Gives read access to a batch already checked by read_record_batch. An ArrayView is a batch
 * pointer plus the indices of its field node and first buffer. Its accessors add a relative buffer
 * index to that first one and read straight from the body, relying on the walker's checks and
 * asserting only on their arguments.
 */
#include "arrow_flight/record_batch.hpp"

namespace arrow_flight {

// A linear scan where the first matching entry wins; gives nullptr when no entry has the key.
const std::string* Field::metadata_value(std::string_view key) const {
    for (const auto& [entry_key, value] : metadata) {
        if (entry_key == key) return &value;
    }
    return nullptr;
}

// Columns are stored in schema field order, so the schema's field index is also the column index.
std::optional<std::size_t> RecordBatch::column_index(std::string_view name) const {
    const auto found = schema_->first_field_index.find(name);
    if (found == schema_->first_field_index.end()) return std::nullopt;
    return found->second;
}

ArrayView RecordBatch::column(std::size_t index) const {
    assert(index < columns_.size());
    return ArrayView(this, &schema_->fields[index], columns_[index].node, columns_[index].buffer);
}

std::int64_t ArrayView::length() const { return batch_->nodes_[node_].length; }

// Buffer 0 of each checked layout is the validity bitmap.
BufferRegion ArrayView::validity() const { return batch_->buffers_[buffer_]; }

const std::byte* ArrayView::buffer_data(std::size_t relative) const {
    return reinterpret_cast<const std::byte*>(batch_->body_.data()) + batch_->buffers_[buffer_ + relative].offset;
}

bool ArrayView::is_valid(std::int64_t index) const {
    assert(index >= 0 && index < length());
    // An absent bitmap was accepted only with a null count of zero, so every element is valid.
    if (validity().length == 0) return true;
    // Bits run least significant first: index 10 reads byte 1, bit 2.
    const auto byte = std::to_integer<unsigned>(buffer_data(0)[index / 8]);
    return (byte >> (index % 8)) & 1U;
}

std::span<const std::byte> ArrayView::value_bytes(std::int64_t first, std::int64_t count) const {
    assert(type().id == TypeId::Int || type().id == TypeId::FloatingPoint);
    assert(first >= 0 && count >= 0 && first + count <= length());
    const std::size_t width = type().value_width();
    return {buffer_data(1) + static_cast<std::size_t>(first) * width, static_cast<std::size_t>(count) * width};
}

std::int32_t ArrayView::offset_at(std::int64_t index) const {
    std::int32_t offset;
    // memcpy is used because offsets in the body need not be 4-byte aligned.
    std::memcpy(&offset, buffer_data(1) + index * 4, 4);
    return offset;
}

std::string_view ArrayView::string(std::int64_t index) const {
    assert(type().id == TypeId::Utf8);
    assert(index >= 0 && index < length());
    const std::int32_t begin = offset_at(index);
    const std::int32_t end = offset_at(index + 1);
    // Utf8 buffers are validity, offsets and data; the offsets were checked to be non-decreasing,
    // so end - begin is never negative.
    return {reinterpret_cast<const char*>(buffer_data(2)) + begin, static_cast<std::size_t>(end - begin)};
}

std::pair<std::int64_t, std::int64_t> ArrayView::list_range(std::int64_t index) const {
    assert(type().id == TypeId::List);
    assert(index >= 0 && index < length());
    return {offset_at(index), offset_at(index + 1)};
}

ArrayView ArrayView::list_child() const {
    assert(type().id == TypeId::List);
    // In depth-first order the child's node follows the list's directly, and its buffers follow
    // the list's validity and offsets, hence node_ + 1 and buffer_ + 2.
    return ArrayView(batch_, &field_->children.front(), node_ + 1, buffer_ + 2);
}

}  // namespace arrow_flight
