#pragma once

#include <string>
#include <string_view>

namespace simple_frames {

enum class ErrorKind {
    UnknownDataType,            // "Unknown data type"
    UnsupportedStatusRate,      // a rate that status vectors on all channels cannot serve
    UnknownStatusVectorPolicy,  // "Unknown StatusVectorPolicy"
    InvalidFrameShape,          // a negative duration or data rate, a GPS time out of range
    FrameLibrary,               // the frame library's own error text
    Directory,                  // the operating system's error of the directory step
    Rename,                     // the final rename of a frame file
};

// An error crossing the frame-encoder bridge: its kind and the complete
// message text, which the daemon wraps in its own error kinds.
struct Error {
    ErrorKind kind;
    std::string text;
};

inline constexpr std::string_view kUnknownDataType = "Unknown data type";
inline constexpr std::string_view kUnknownStatusVectorPolicy = "Unknown StatusVectorPolicy";

}  // namespace simple_frames
