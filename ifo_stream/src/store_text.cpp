#include <charconv>

#include "ifo_stream/data_store.hpp"

namespace ifo_stream {

std::expected<StoreText, IfoStreamError> parse_store_text(std::string_view text) {
    const auto invalid = std::unexpected(IfoStreamError(IfoStreamErrorKind::InvalidURI));
    std::size_t separator = text.find(';');
    // Exactly one ';' is allowed. Zero or two separators fail.
    if (separator == std::string_view::npos || text.find(';', separator + 1) != std::string_view::npos) {
        return invalid;
    }
    std::string_view buffer = text.substr(0, separator);
    std::string_view list = text.substr(separator + 1);

    StoreText result;
    constexpr std::string_view kSize = "?size_mb=";
    std::size_t size_at = buffer.find(kSize);
    result.buffer_name = std::string(buffer.substr(0, size_at));
    if (size_at != std::string_view::npos) {
        std::string_view size = buffer.substr(size_at + kSize.size());
        // A repeated "?size_mb=" ends the number, so "b?size_mb=8?size_mb=9" reads 8.
        size = size.substr(0, size.find(kSize));
        // from_chars refuses a '+', so one leading '+' is stripped first.
        if (!size.empty() && size.front() == '+') size.remove_prefix(1);
        auto [end, error] = std::from_chars(size.data(), size.data() + size.size(), result.size_mb);
        // The whole text must be digits, so "8x" and an empty "?size_mb=" both fail.
        if (size.empty() || error != std::errc() || end != size.data() + size.size()) return invalid;
    }
    if (!list.starts_with("file://")) return invalid;
    result.channel_list_uri = std::string(list);
    return result;
}

}  // namespace ifo_stream
