/*
 * Runs the frame library's setup once, however many threads call this.
 */
#include "simple_frames/library.hpp"

#include <mutex>

#include "gwf/md5.hpp"

namespace simple_frames {

void initialize_frame_library() {
    static std::once_flag once;
    std::call_once(once, [] { gwf::initialize(); });
}

}  // namespace simple_frames
