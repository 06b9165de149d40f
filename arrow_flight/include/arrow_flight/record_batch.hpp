#pragma once

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "arrow_flight/schema.hpp"

namespace arrow_flight {

struct FieldNode {
    std::int64_t length = 0;
    std::int64_t null_count = 0;
};

// A buffer's place in the body, checked to lie inside it.
struct BufferRegion {
    std::size_t offset = 0;
    std::size_t length = 0;
};

class RecordBatch;

// One array of a record batch. For the types a reader may decode (Int,
// FloatingPoint, Utf8, List and their validity) every length, offset and
// buffer size was checked when the batch was read, so the accessors below
// never leave the body.
class ArrayView {
public:
    const Field& field() const { return *field_; }
    const DataType& type() const { return field_->type; }
    std::int64_t length() const;

    bool is_valid(std::int64_t index) const;
    // Whether some element is null (a validity bitmap is present).
    bool may_have_nulls() const { return validity().length != 0; }

    // Int and FloatingPoint: the value bytes of elements [first, first + count).
    std::span<const std::byte> value_bytes(std::int64_t first, std::int64_t count) const;
    template <typename T>
    T value(std::int64_t index) const {
        T out;
        std::memcpy(&out, value_bytes(index, 1).data(), sizeof(T));
        return out;
    }

    // Utf8: the text of one element.
    std::string_view string(std::int64_t index) const;

    // List: the child range [first, second) of one element, and the child array.
    std::pair<std::int64_t, std::int64_t> list_range(std::int64_t index) const;
    ArrayView list_child() const;

private:
    friend class RecordBatch;
    ArrayView(const RecordBatch* batch, const Field* field, std::size_t node, std::size_t buffer)
        : batch_(batch), field_(field), node_(node), buffer_(buffer) {}

    BufferRegion validity() const;
    const std::byte* buffer_data(std::size_t relative) const;
    std::int32_t offset_at(std::int64_t index) const;

    const RecordBatch* batch_;
    const Field* field_;
    std::size_t node_;    // index of this array's field node
    std::size_t buffer_;  // index of its first buffer
};

// One record batch of a stream: the schema it follows, its checked field
// nodes and buffer regions, and the body they point into.
class RecordBatch {
public:
    struct ColumnStart {
        std::size_t node = 0;
        std::size_t buffer = 0;
    };

    RecordBatch(std::shared_ptr<const Schema> schema, std::int64_t num_rows,
                std::vector<FieldNode> nodes, std::vector<BufferRegion> buffers,
                std::vector<ColumnStart> columns, std::string body)
        : schema_(std::move(schema)),
          num_rows_(num_rows),
          nodes_(std::move(nodes)),
          buffers_(std::move(buffers)),
          columns_(std::move(columns)),
          body_(std::move(body)) {}

    const Schema& schema() const { return *schema_; }
    std::int64_t num_rows() const { return num_rows_; }
    std::size_t num_columns() const { return columns_.size(); }

    // The first top-level column of that name.
    std::optional<std::size_t> column_index(std::string_view name) const;
    ArrayView column(std::size_t index) const;

    std::size_t body_size() const { return body_.size(); }

private:
    friend class ArrayView;

    std::shared_ptr<const Schema> schema_;
    std::int64_t num_rows_;
    std::vector<FieldNode> nodes_;
    std::vector<BufferRegion> buffers_;
    std::vector<ColumnStart> columns_;
    std::string body_;
};

}  // namespace arrow_flight
