/*
 * Hashes every written block, then forwards it unchanged to the next sink.
 */
#include "gwf/sink.hpp"

namespace gwf {

std::expected<void, Error> Md5Sink::write(std::span<const std::byte> bytes) {
    md5_.update(bytes);
    return next_.write(bytes);
}

}  // namespace gwf
