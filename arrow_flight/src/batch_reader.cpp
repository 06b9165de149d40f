/*
 * Checks a record batch header against its schema and body before any array is read.
 * read_record_batch trims the body to its announced length and hands it to LayoutWalker. The
 * walker first copies and bounds every field node and buffer, then walks the schema's fields depth
 * first, taking nodes and buffers with two cursors, as many as each type's layout has. Only Int,
 * FloatingPoint, Utf8 and List get their validity, value sizes and offsets checked; other layouts
 * are stepped over. At the end both cursors must have used up exactly the header's nodes and
 * buffers, and each column's start is kept for RecordBatch.
 */
#include "batch_reader.hpp"

#include <cstring>
#include <limits>

#include <fmt/format.h>

namespace arrow_flight {

namespace {

using Unexpected = std::unexpected<IpcError>;

// Wraps a detail text as the error alternative of any std::expected over IpcError, so each check
// can return it directly.
Unexpected fail(std::string detail) { return Unexpected(IpcError{std::move(detail)}); }

// Copies a flatbuffer vector of fixed-size structs byte for byte, so Struct must have the wire
// struct's layout: two 64-bit integers for both FieldNode and WireBuffer. An absent vector gives
// an empty result.
template <typename Struct, typename Vector>
std::vector<Struct> copy_structs(const Vector* vector) {
    std::vector<Struct> out;
    if (vector == nullptr) return out;
    out.resize(vector->size());
    // The verifier checks these vectors for 4-byte alignment only: copy, never read in place.
    if (!out.empty()) std::memcpy(out.data(), vector->Data(), out.size() * sizeof(Struct));
    return out;
}

// Wire form of a buffer entry; offset and length stay signed until check_nodes_and_buffers has
// ruled out negative values.
struct WireBuffer {
    std::int64_t offset;
    std::int64_t length;
};

// The cursors start at zero and are never reset, and regions_ is only appended to, so walk must be
// called only once per walker.
class LayoutWalker {
public:
    LayoutWalker(const Schema& schema, const fb::RecordBatch& header, std::string_view body)
        : schema_(schema), header_(header), body_(body) {}

    std::expected<void, IpcError> walk(std::vector<FieldNode>& nodes, std::vector<BufferRegion>& buffers,
                                       std::vector<RecordBatch::ColumnStart>& columns) {
        if (auto checked = check_nodes_and_buffers(); !checked) return checked;
        columns.reserve(schema_.fields.size());
        for (const Field& field : schema_.fields) {
            const RecordBatch::ColumnStart start{node_cursor_, buffer_cursor_};
            if (auto walked = walk_field(field); !walked) return walked;
            // The node at start.node is the column's own top-level node, because walk_field takes
            // its node before any child's; its length must equal the batch's row count.
            const std::int64_t rows = nodes_[start.node].length;
            if (rows != header_.length()) {
                return fail(fmt::format("column \"{}\" has {} rows, its batch {}", field.name, rows, header_.length()));
            }
            columns.push_back(start);
        }
        // Leftover nodes or buffers mean the header describes another layout; for example, a
        // schema with one Int column uses one node and two buffers, so a header with three buffers
        // is refused.
        if (node_cursor_ != nodes_.size() || buffer_cursor_ != regions_.size()) {
            return fail(fmt::format("batch has {} field nodes and {} buffers, its schema needs {} and {}",
                                    nodes_.size(), regions_.size(), node_cursor_, buffer_cursor_));
        }
        // The results are moved out only on success, so on failure the caller's vectors are left
        // as they were.
        nodes = std::move(nodes_);
        buffers = std::move(regions_);
        return {};
    }

private:
    std::expected<void, IpcError> check_nodes_and_buffers() {
        nodes_ = copy_structs<FieldNode>(header_.nodes());
        for (const FieldNode& node : nodes_) {
            if (node.length < 0 || node.null_count < 0 || node.null_count > node.length) {
                return fail(fmt::format("field node with length {} and null count {}", node.length, node.null_count));
            }
        }
        const auto wire = copy_structs<WireBuffer>(header_.buffers());
        regions_.reserve(wire.size());
        for (const WireBuffer& buffer : wire) {
            // Each buffer needs 0 <= offset <= body size and length <= body size - offset;
            // comparing with the remainder instead of offset + length cannot overflow. In a
            // 100-byte body, offset 96 with length 8 fails because 8 > 4.
            if (buffer.offset < 0 || buffer.length < 0 ||
                static_cast<std::uint64_t>(buffer.offset) > body_.size() ||
                static_cast<std::uint64_t>(buffer.length) > body_.size() - static_cast<std::uint64_t>(buffer.offset)) {
                return fail(fmt::format("buffer at offset {} of {} bytes lies outside the body of {} bytes",
                                        buffer.offset, buffer.length, body_.size()));
            }
            // Regions keep offsets, not pointers, so moving the body string into RecordBatch later
            // leaves them valid.
            regions_.push_back({static_cast<std::size_t>(buffer.offset), static_cast<std::size_t>(buffer.length)});
        }
        return {};
    }

    // Hands out the next node index in depth-first order and fails once the header has run out of
    // nodes.
    std::expected<std::size_t, IpcError> take_node(const Field& field) {
        if (node_cursor_ >= nodes_.size()) {
            return fail(fmt::format("batch has {} field nodes, too few for its schema at \"{}\"", nodes_.size(),
                                    field.name));
        }
        return node_cursor_++;
    }

    // Reserves count consecutive buffers and returns the index of the first; buffer_cursor_ never
    // exceeds regions_.size(), so the subtraction cannot wrap.
    std::expected<std::size_t, IpcError> take_buffers(const Field& field, std::size_t count) {
        if (count > regions_.size() - buffer_cursor_) {
            return fail(fmt::format("batch has {} buffers, too few for its schema at \"{}\"", regions_.size(),
                                    field.name));
        }
        const std::size_t first = buffer_cursor_;
        buffer_cursor_ += count;
        return first;
    }

    std::expected<void, IpcError> walk_children(const Field& field) {
        for (const Field& child : field.children) {
            if (auto walked = walk_field(child); !walked) return walked;
        }
        return {};
    }

    // A layout this reader only steps over: its buffers, then its children.
    std::expected<void, IpcError> plain(const Field& field, std::size_t buffer_count, bool with_children) {
        if (auto taken = take_buffers(field, buffer_count); !taken) return std::unexpected(taken.error());
        return with_children ? walk_children(field) : std::expected<void, IpcError>();
    }

    std::expected<void, IpcError> check_validity(const Field& field, const FieldNode& node,
                                                 const BufferRegion& validity) {
        if (validity.length == 0) {
            if (node.null_count != 0) {
                return fail(fmt::format("\"{}\" has {} nulls but no validity bitmap", field.name, node.null_count));
            }
            return {};
        }
        // needed is length / 8 rounded up: 10 rows need 2 bytes, 16 rows need 2, 17 need 3. An
        // absent bitmap passes only with a null count of zero, which lets is_valid treat it as all
        // valid.
        const std::int64_t needed = node.length / 8 + (node.length % 8 != 0);
        if (static_cast<std::uint64_t>(needed) > validity.length) {
            return fail(fmt::format("validity bitmap of \"{}\" has {} bytes, {} rows need {}", field.name,
                                    validity.length, node.length, needed));
        }
        return {};
    }

    // Offsets of `node.length` elements: non-negative, non-decreasing and
    // at most `limit`, the length of what they index.
    std::expected<void, IpcError> check_offsets(const Field& field, const FieldNode& node,
                                                const BufferRegion& offsets, std::uint64_t limit) {
        // An empty array needs no offsets, so even an empty offsets buffer passes.
        if (node.length == 0) return {};
        // length rows need length + 1 offsets of 4 bytes each, so offsets.length / 4 must exceed
        // length: 3 rows with 12 bytes give only 3 offsets and fail, while 16 bytes give 4 and
        // pass.
        if (static_cast<std::uint64_t>(node.length) >= offsets.length / 4) {
            return fail(fmt::format("offsets of \"{}\" have {} bytes, {} rows need more", field.name, offsets.length,
                                    node.length));
        }
        const char* data = body_.data() + offsets.offset;
        // Starting previous at 0 makes the first offset reject negative values; later ones are
        // non-negative by the non-decreasing rule, so the cast before comparing with limit never
        // sees a negative value.
        std::int32_t previous = 0;
        for (std::int64_t i = 0; i <= node.length; ++i) {
            std::int32_t offset;
            std::memcpy(&offset, data + i * 4, 4);
            if (offset < previous || static_cast<std::uint64_t>(offset) > limit) {
                return fail(fmt::format("offset {} of \"{}\" is {}, outside 0..{} or decreasing", i, field.name,
                                        offset, limit));
            }
            previous = offset;
        }
        return {};
    }

    // Takes the field's node, then its buffers in its type's order, recursing into children where
    // the layout has them. These cases must agree with ArrayView's buffer indexing: validity at 0,
    // values or offsets at 1, Utf8 data at 2.
    std::expected<void, IpcError> walk_field(const Field& field) {
        auto node_index = take_node(field);
        if (!node_index) return std::unexpected(node_index.error());
        const FieldNode node = nodes_[*node_index];
        const auto buffers = [&](std::size_t count) { return take_buffers(field, count); };

        switch (field.type.id) {
        // Null arrays have a node but no buffers.
        case TypeId::Null:
            return {};
        case TypeId::Int:
        case TypeId::FloatingPoint: {
            auto first = buffers(2);
            if (!first) return std::unexpected(first.error());
            if (auto ok = check_validity(field, node, regions_[*first]); !ok) return ok;
            // The schema reader admits only 8, 16, 32 and 64-bit integers and the three float
            // precisions, so width is at least 1 here.
            const auto width = static_cast<std::uint64_t>(field.type.value_width());
            // Dividing the buffer length instead of multiplying the row count cannot overflow: 10
            // rows of 4 bytes need 40, and a 38-byte buffer holds only 9 values, so it fails.
            if (static_cast<std::uint64_t>(node.length) > regions_[*first + 1].length / width) {
                return fail(fmt::format("values of \"{}\" have {} bytes, {} rows need {} each", field.name,
                                        regions_[*first + 1].length, node.length, width));
            }
            return {};
        }
        case TypeId::Utf8: {
            auto first = buffers(3);
            if (!first) return std::unexpected(first.error());
            if (auto ok = check_validity(field, node, regions_[*first]); !ok) return ok;
            // Utf8 offsets index the data buffer, so that buffer's byte length is their upper
            // limit.
            return check_offsets(field, node, regions_[*first + 1], regions_[*first + 2].length);
        }
        case TypeId::List: {
            auto first = buffers(2);
            if (!first) return std::unexpected(first.error());
            if (field.children.size() != 1) {
                return fail(fmt::format("list \"{}\" has {} children", field.name, field.children.size()));
            }
            // The child's node is the next to be taken, so its index is noted before walking;
            // after the walk its length has been validated and bounds the list's offsets.
            const std::size_t child_node = node_cursor_;
            if (auto walked = walk_children(field); !walked) return walked;
            if (auto ok = check_validity(field, node, regions_[*first]); !ok) return ok;
            return check_offsets(field, node, regions_[*first + 1],
                                 static_cast<std::uint64_t>(nodes_[child_node].length));
        }
        case TypeId::Bool:
        case TypeId::Decimal:
        case TypeId::Date:
        case TypeId::Time:
        case TypeId::Timestamp:
        case TypeId::Interval:
        case TypeId::FixedSizeBinary:
        case TypeId::Duration:
        case TypeId::Dictionary:
            // Validity plus one data buffer, with contents left unchecked; for Dictionary columns
            // that buffer holds the indices.
            return plain(field, 2, false);
        case TypeId::Binary:
        case TypeId::LargeBinary:
        case TypeId::LargeUtf8:
            // Validity, offsets and data, stepped over without checking offsets.
            return plain(field, 3, false);
        case TypeId::Map:
        case TypeId::LargeList:
            return plain(field, 2, true);
        case TypeId::FixedSizeList:
        case TypeId::Struct:
            return plain(field, 1, true);
        case TypeId::Union: {
            // Dense unions carry type ids and offsets, sparse ones only type ids, and V4 adds a
            // leading validity buffer: a dense union under V4 takes 3 buffers.
            const std::size_t count = (schema_.v4_unions ? 1 : 0) + (field.type.union_mode == UnionMode::Dense ? 2 : 1);
            return plain(field, count, true);
        }
        case TypeId::RunEndEncoded:
            // Run-end encoded arrays have no buffers of their own; their run ends and values are
            // child arrays.
            return walk_children(field);
        case TypeId::BinaryView:
        case TypeId::Utf8View: {
            // Each view column takes the next entry of variadic_buffer_counts, in the same
            // depth-first order as the fields.
            const auto* counts = header_.variadic_buffer_counts();
            if (counts == nullptr || variadic_cursor_ >= counts->size()) {
                return fail(fmt::format("view column \"{}\" has no variadic buffer count", field.name));
            }
            const std::int64_t extra = counts->Get(variadic_cursor_++);
            // Bounding extra by the buffer count keeps 2 + extra from overflowing; take_buffers
            // then refuses any count the header cannot supply.
            if (extra < 0 || static_cast<std::uint64_t>(extra) > regions_.size()) {
                return fail(fmt::format("view column \"{}\" has {} variadic buffers", field.name, extra));
            }
            return plain(field, 2 + static_cast<std::size_t>(extra), false);
        }
        case TypeId::ListView:
        case TypeId::LargeListView:
            return plain(field, 3, true);
        }
        // Reached only for a type id that none of the cases above lists.
        return fail(fmt::format("\"{}\" has an unknown type", field.name));
    }

    const Schema& schema_;
    const fb::RecordBatch& header_;
    std::string_view body_;
    std::vector<FieldNode> nodes_;
    std::vector<BufferRegion> regions_;
    std::size_t node_cursor_ = 0;
    std::size_t buffer_cursor_ = 0;
    std::size_t variadic_cursor_ = 0;
};

}  // namespace

std::expected<RecordBatch, IpcError> read_record_batch(std::shared_ptr<const Schema> schema,
                                                       const fb::RecordBatch& header, std::int64_t body_length,
                                                       std::string body) {
    if (header.compression() != nullptr) return fail("compressed bodies are not supported");
    if (header.length() < 0) return fail(fmt::format("batch has {} rows", header.length()));
    // body_length comes from the message header; the resize drops bytes past it, so buffers are
    // checked against the announced body only.
    if (body_length < 0 || static_cast<std::uint64_t>(body_length) > body.size()) {
        return fail(fmt::format("header announces a body of {} bytes, {} present", body_length, body.size()));
    }
    body.resize(static_cast<std::size_t>(body_length));

    std::vector<FieldNode> nodes;
    std::vector<BufferRegion> buffers;
    std::vector<RecordBatch::ColumnStart> columns;
    // The walker holds a view of body and references to the schema and header, so it must finish
    // before body and schema are moved into the result.
    LayoutWalker walker(*schema, header, body);
    if (auto walked = walker.walk(nodes, buffers, columns); !walked) return std::unexpected(walked.error());
    return RecordBatch(std::move(schema), header.length(), std::move(nodes), std::move(buffers), std::move(columns),
                       std::move(body));
}

}  // namespace arrow_flight
