#pragma once

#include <string_view>

namespace vorlex {

// The program version, as `--version` prints it.
std::string_view version() noexcept;

}  // namespace vorlex
