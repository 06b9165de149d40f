#include "gwf/error.hpp"

namespace gwf {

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
    }
    return "unknown frame library error";
}

std::string Error::message() const {
    std::string text(error_text(kind));
    if (!detail.empty()) {
        text += ": ";
        text += detail;
    }
    return text;
}

}  // namespace gwf
