#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "gwf/md5.hpp"

namespace simple_frames {

// The frame library's MD5 accumulator.
class MD5Hasher {
public:
    void update(std::span<const std::byte> bytes) { md5_.update(bytes); }
    // The 16 digest bytes of everything added.
    std::array<std::uint8_t, 16> value() const { return md5_.digest(); }

private:
    gwf::Md5 md5_;
};

MD5Hasher new_md5_hasher();

}  // namespace simple_frames
