/*
 * Looks up a data type name by its position in kStreamDataTypeNames and fails with InvalidDataType
 * when no entry matches.
 */
#include "morvane_client/stream_data_type.hpp"

namespace morvane_client {

std::expected<StreamDataType, ClientError> data_type_from_name(std::string_view name) {
    for (std::size_t code = 0; code < kStreamDataTypeNames.size(); ++code) {
        if (kStreamDataTypeNames[code] == name) return static_cast<StreamDataType>(code);
    }
    return std::unexpected(ClientError(ClientErrorKind::InvalidDataType));
}

}  // namespace morvane_client
