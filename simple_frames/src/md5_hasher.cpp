/*
 * Returns an MD5 hasher once the frame library is set up.
 */
#include "simple_frames/md5_hasher.hpp"

#include "simple_frames/library.hpp"

namespace simple_frames {

MD5Hasher new_md5_hasher() {
    initialize_frame_library();
    return MD5Hasher{};
}

}  // namespace simple_frames
