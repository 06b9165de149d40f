/*
 * Returns the program version as a fixed string.
 */
#include "version.hpp"

namespace vorlex {

std::string_view version() noexcept { return "0.1.0"; }

}  // namespace vorlex
