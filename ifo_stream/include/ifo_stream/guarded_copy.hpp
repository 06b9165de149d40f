#pragma once

// Reading a shared mapping that another process may cut short: touching a page
// past the end of a shrunk object raises SIGBUS, which these catch on the
// calling thread and report as a failed read instead of ending the process.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace ifo_stream {

// Copies `size` bytes; false when the source could not be read.
bool guarded_copy(void* target, const void* source, std::size_t size) noexcept;

// Makes `target` a copy of `size` bytes at `source` without first zeroing
// them; false, with `target` empty, when the source could not be read.
bool guarded_assign(std::vector<std::byte>& target, const std::byte* source, std::size_t size);

// Loads a 32-bit word with acquire ordering; false when it could not be read.
bool guarded_load_acquire(const std::uint32_t* source, std::uint32_t& value) noexcept;

}  // namespace ifo_stream
