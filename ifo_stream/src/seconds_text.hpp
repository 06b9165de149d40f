#pragma once

#include <chrono>
#include <string>

namespace ifo_stream::detail {

// Elapsed time as single-precision seconds, shortest form without an exponent ("0.00005").
std::string seconds_text(std::chrono::steady_clock::duration elapsed);

}  // namespace ifo_stream::detail
