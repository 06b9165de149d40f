/*
 * Turns each ErrorKind into a fixed English phrase, and builds an Error's message from that phrase
 * plus the detail text it carries.
 */
#include "gwf/error.hpp"

namespace gwf {

// The switch covers every enumerator and has no default, so an integer cast to ErrorKind outside
// that range falls through to the generic text at the end.
std::string_view error_text(ErrorKind kind) {
    switch (kind) {
    case ErrorKind::InvalidString:
        return "text cannot be stored in a frame file";
    case ErrorKind::InvalidDetectorPrefix:
        return "detector prefix must have at most 2 characters";
    case ErrorKind::InvalidVector:
        return "invalid frame vector";
    case ErrorKind::InvalidCompression:
        return "unsupported compression request";
    case ErrorKind::FieldOutOfRange:
        return "value does not fit its frame field";
    case ErrorKind::FileOpen:
        return "cannot open frame file";
    case ErrorKind::FileWrite:
        return "cannot write frame file";
    case ErrorKind::FileClose:
        return "cannot close frame file";
    case ErrorKind::StreamClosed:
        return "frame stream is already closed";
    case ErrorKind::FileRead:
        return "cannot read frame file";
    case ErrorKind::NotAFrameFile:
        return "not an IGWD frame file";
    case ErrorKind::UnsupportedFrameFile:
        return "unsupported frame file";
    case ErrorKind::TruncatedFrameFile:
        return "truncated frame file";
    case ErrorKind::CorruptFrameFile:
        return "corrupt frame file";
    case ErrorKind::ChecksumMismatch:
        return "frame file checksum mismatch";
    case ErrorKind::VectorTooLarge:
        return "frame vector too large to decode";
    }
    return "unknown frame library error";
}

// An empty detail gives just the phrase. For example, FileOpen with detail "'out.gwf': No such
// file or directory" becomes "cannot open frame file: 'out.gwf': No such file or directory".
std::string Error::message() const {
    std::string text(error_text(kind));
    if (!detail.empty()) {
        text += ": ";
        text += detail;
    }
    return text;
}

}  // namespace gwf
