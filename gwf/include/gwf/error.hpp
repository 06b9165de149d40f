#pragma once

#include <string>
#include <string_view>

namespace gwf {

enum class ErrorKind {
    InvalidString,
    InvalidDetectorPrefix,
    InvalidVector,
    InvalidCompression,
    FieldOutOfRange,
    FileOpen,
    FileWrite,
    FileClose,
    StreamClosed,
    FileRead,
    NotAFrameFile,
    UnsupportedFrameFile,
    TruncatedFrameFile,
    CorruptFrameFile,
    ChecksumMismatch,
    VectorTooLarge,
};

// The fixed text of each kind; `Error::message()` adds the detail.
std::string_view error_text(ErrorKind kind);

struct Error {
    ErrorKind kind;
    std::string detail;

    // "<fixed text>: <detail>", or the fixed text alone without a detail.
    std::string message() const;
};

}  // namespace gwf
