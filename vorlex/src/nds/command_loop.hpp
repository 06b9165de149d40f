#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/system/error_code.hpp>

#include "vorlex/nds/connection.hpp"

namespace vorlex::nds {

// Reads the client's lines one at a time and answers them, until "quit;",
// "authorize", the end of the input, or a failure (its error is returned).
boost::asio::awaitable<boost::system::error_code> nds_connection_loop(NdsConnection& connection);

}  // namespace vorlex::nds
