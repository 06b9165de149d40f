#pragma once

namespace simple_frames {

// Initialises the frame library once per process. Every operation that makes
// frame objects calls it first; concurrent first callers wait for the one
// that runs the initialisation, later calls return at once.
void initialize_frame_library();

}  // namespace simple_frames
