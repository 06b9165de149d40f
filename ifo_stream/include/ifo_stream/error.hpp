#pragma once

#include <cstdint>
#include <string>
#include <utility>

namespace ifo_stream {

// Error kinds of the channel loader and the data store, in their fixed order.
enum class IfoStreamErrorKind : std::uint8_t {
    InvalidMemoryBuffer,  // may carry the reason
    Timeout,
    UnsupportedChannelType,
    MalformedChannel,
    NoChannelsInDcu,
    DuplicateDCU,
    InvalidURI,
    UnknownChannels,  // carries the missing names, one per line
    General,          // carries a text of its own
};

struct IfoStreamError {
    IfoStreamErrorKind kind;
    std::string text;  // for UnknownChannels and General; the reason of an InvalidMemoryBuffer, if known

    IfoStreamError(IfoStreamErrorKind kind_, std::string text_ = {})
        : kind(kind_), text(std::move(text_)) {}

    static IfoStreamError general(std::string text) {
        return {IfoStreamErrorKind::General, std::move(text)};
    }

    // "Invalid memory buffer", "General error - {text}", ...
    std::string display() const;
    // The variant name, with the text in quotes for the two kinds that carry one:
    // General("Unable to open file").
    std::string debug() const;

    bool operator==(const IfoStreamError&) const = default;
};

}  // namespace ifo_stream
