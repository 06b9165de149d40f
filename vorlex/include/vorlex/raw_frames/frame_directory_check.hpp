#pragma once
// What the start checks of a frame output's directory, before anything is
// taken in: a directory the writers cannot use would otherwise lose every
// frame of the run.

#include <expected>
#include <string_view>

#include "vorlex/core/config_info.hpp"
#include "vorlex/core/errors.hpp"

namespace vorlex {

// Whether the writers can create their files. The writers create only the
// last level of a missing directory, so with the simple layout the
// directory must exist and be writable, or its parent must; with the GPS
// layouts, whose writers create the per-GPS level, the configured directory
// itself must exist and be writable. Otherwise `VorlexConfigurationError`
// naming the output (e.g. "raw frame"), the directory and the reason.
std::expected<void, VorlexError> check_frame_directory(const FrameDirectory& frames, std::string_view output);

// Lists in one line the temporary frame files (".<prefix>-...") that a run
// ended abruptly left in the output's directories; they are kept for the
// operator to recover. With the GPS layouts the newest two per-GPS
// directories are looked at, where a run was last writing.
void report_unfinished_frame_files(const FrameDirectory& frames, std::string_view frame_prefix);

}  // namespace vorlex
