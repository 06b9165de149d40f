/*
 * Renders an IfoStreamError two ways. display gives a readable message. debug gives an enum-like
 * form with any text quoted and escaped. Only InvalidMemoryBuffer, UnknownChannels and General
 * include their text, and InvalidMemoryBuffer leaves it out when empty.
 */
#include "ifo_stream/error.hpp"

#include <fmt/format.h>

namespace ifo_stream {
namespace {

// Escapes only quotes and backslashes. Example: a"b becomes "a\"b".
std::string quoted(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    out += '"';
    return out;
}

}  // namespace

std::string IfoStreamError::display() const {
    switch (kind) {
        case IfoStreamErrorKind::InvalidMemoryBuffer:
            return text.empty() ? "Invalid memory buffer" : fmt::format("Invalid memory buffer: {}", text);
        case IfoStreamErrorKind::Timeout: return "Timed out";
        case IfoStreamErrorKind::UnsupportedChannelType: return "Unsupported channel type";
        case IfoStreamErrorKind::MalformedChannel: return "Malformed channel";
        case IfoStreamErrorKind::NoChannelsInDcu: return "No channels in dcu";
        case IfoStreamErrorKind::DuplicateDCU: return "Duplicate DCU/Model found";
        case IfoStreamErrorKind::InvalidURI: return "Invalid URI";
        case IfoStreamErrorKind::UnknownChannels:
            // The text holds the newline-joined names from select_channels.
            return fmt::format("The following channels are not known {}", text);
        case IfoStreamErrorKind::General: return fmt::format("General error - {}", text);
    }
    // Reached only for a value outside the enumerators.
    return "";
}

std::string IfoStreamError::debug() const {
    switch (kind) {
        case IfoStreamErrorKind::InvalidMemoryBuffer:
            return text.empty() ? "InvalidMemoryBuffer" : "InvalidMemoryBuffer(" + quoted(text) + ")";
        case IfoStreamErrorKind::Timeout: return "Timeout";
        case IfoStreamErrorKind::UnsupportedChannelType: return "UnsupportedChannelType";
        case IfoStreamErrorKind::MalformedChannel: return "MalformedChannel";
        case IfoStreamErrorKind::NoChannelsInDcu: return "NoChannelsInDcu";
        case IfoStreamErrorKind::DuplicateDCU: return "DuplicateDCU";
        case IfoStreamErrorKind::InvalidURI: return "InvalidURI";
        case IfoStreamErrorKind::UnknownChannels: return "UnknownChannels(" + quoted(text) + ")";
        case IfoStreamErrorKind::General: return "General(" + quoted(text) + ")";
    }
    return "";
}

}  // namespace ifo_stream
