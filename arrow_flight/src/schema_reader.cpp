/*
 * Converts a verified Schema flatbuffer into the reader's own Schema. read_schema refuses
 * big-endian schemas, records whether unions use the V4 layout, and reads each top-level field
 * with read_field. read_field recurses into children and uses read_type to map the type union to a
 * DataType. Int widths, float precisions and union modes are checked here so later code may rely
 * on them, and a dictionary-encoded field is reduced to a Dictionary type without children.
 */
#include "schema_reader.hpp"

#include <fmt/format.h>

namespace arrow_flight {

namespace {

// Names a field in error texts and falls back when the name is absent.
std::string field_label(const fb::Field& field) {
    return field.name() ? fmt::format("field \"{}\"", field.name()->string_view()) : std::string("unnamed field");
}

std::expected<DataType, IpcError> read_type(const fb::Field& field) {
    const auto code = static_cast<std::uint8_t>(field.type_type());
    // Only wire codes 1 through 26 are accepted; Dictionary has no wire code and is set from the
    // dictionary encoding instead.
    if (code < static_cast<std::uint8_t>(TypeId::Null) || code > static_cast<std::uint8_t>(TypeId::LargeListView)) {
        return std::unexpected(IpcError{fmt::format("{} has unknown type code {}", field_label(field), code)});
    }
    // A union tag whose table is missing passes the verifier.
    if (field.type() == nullptr) {
        return std::unexpected(IpcError{fmt::format("{} has no type table", field_label(field))});
    }
    DataType type{.id = static_cast<TypeId>(code)};
    switch (type.id) {
    case TypeId::Int: {
        // The tag is Int and the type table was checked non-null above, so this accessor gives the
        // table.
        const auto* int_type = field.type_as_Int();
        type.bit_width = int_type->bit_width();
        type.is_signed = int_type->is_signed();
        // value_width divides bit_width by 8, so a width such as 12 would not match the data and
        // is refused.
        if (type.bit_width != 8 && type.bit_width != 16 && type.bit_width != 32 && type.bit_width != 64) {
            return std::unexpected(
                IpcError{fmt::format("{} has an integer width of {} bits", field_label(field), type.bit_width)});
        }
        break;
    }
    case TypeId::FloatingPoint: {
        const auto precision = static_cast<int>(field.type_as_FloatingPoint()->precision());
        // The wire values 0, 1 and 2 map in order onto Half, Single and Double.
        if (precision < 0 || precision > 2) {
            return std::unexpected(IpcError{fmt::format("{} has float precision {}", field_label(field), precision)});
        }
        type.precision = static_cast<FloatPrecision>(precision);
        break;
    }
    case TypeId::Union: {
        const auto mode = static_cast<int>(field.type_as_Union()->mode());
        // Wire value 0 is Sparse and 1 is Dense, matching the order of UnionMode.
        if (mode != 0 && mode != 1) {
            return std::unexpected(IpcError{fmt::format("{} has union mode {}", field_label(field), mode)});
        }
        type.union_mode = static_cast<UnionMode>(mode);
        break;
    }
    default:
        break;
    }
    return type;
}

std::expected<Field, IpcError> read_field(const fb::Field& source) {
    Field field;
    if (source.name()) field.name = source.name()->str();
    auto type = read_type(source);
    if (!type) return std::unexpected(type.error());
    field.type = *type;
    if (source.custom_metadata()) {
        for (const auto* entry : *source.custom_metadata()) {
            // Entries without a key are dropped; a missing value becomes an empty string.
            if (entry->key() == nullptr) continue;
            field.metadata.emplace_back(entry->key()->str(), entry->value() ? entry->value()->str() : std::string());
        }
    }
    // A dictionary-encoded column carries only indices; its value type's
    // children describe the dictionary, not the batch.
    if (source.dictionary() != nullptr) {
        // Keeps the name and metadata but replaces the value type, so the walker treats the column
        // as validity plus indices.
        field.type = DataType{.id = TypeId::Dictionary};
        return field;
    }
    if (source.children()) {
        field.children.reserve(source.children()->size());
        for (const auto* child : *source.children()) {
            auto read = read_field(*child);
            if (!read) return std::unexpected(read.error());
            field.children.push_back(std::move(*read));
        }
    }
    return field;
}

}  // namespace

std::expected<Schema, IpcError> read_schema(const fb::Schema& source, fb::MetadataVersion version) {
    if (source.endianness() != fb::Endianness::Little) {
        return std::unexpected(IpcError{"big-endian data is not supported"});
    }
    Schema schema;
    // The walker gives V4 unions an extra leading validity buffer.
    schema.v4_unions = version == fb::MetadataVersion::V4;
    if (source.fields()) {
        schema.fields.reserve(source.fields()->size());
        for (const auto* field : *source.fields()) {
            auto read = read_field(*field);
            if (!read) return std::unexpected(read.error());
            // try_emplace keeps the first index when names repeat, so column_index finds the first
            // column of a name; the size is read before push_back, so it is this field's position.
            schema.first_field_index.try_emplace(read->name, schema.fields.size());
            schema.fields.push_back(std::move(*read));
        }
    }
    return schema;
}

}  // namespace arrow_flight
