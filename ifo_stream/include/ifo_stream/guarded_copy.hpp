#pragma once

// Reading a shared mapping that another process may cut short: touching a page
// past the end of a shrunk object raises SIGBUS, which these catch on the
// calling thread and report as a failed read instead of ending the process.

#include <cstddef>
#include <cstdint>

namespace ifo_stream {

// Copies `size` bytes; false when the source could not be read.
bool guarded_copy(void* target, const void* source, std::size_t size) noexcept;

// Loads a 32-bit word with acquire ordering; false when it could not be read.
bool guarded_load_acquire(const std::uint32_t* source, std::uint32_t& value) noexcept;

}  // namespace ifo_stream
