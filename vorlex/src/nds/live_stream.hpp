#pragma once

// "start net-writer": the request's checks and replies, then one data block
// per second from the raw broadcast channel, with a reconfigure block
// whenever the channel list changes.

#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/system/error_code.hpp>

#include "vorlex/nds/command.hpp"
#include "vorlex/nds/connection.hpp"

namespace vorlex::nds {

// How a request left the command loop's hands.
struct StreamOutcome {
    enum class Kind : std::uint8_t { NextCommand, Close, Failed };
    Kind kind = Kind::NextCommand;
    boost::system::error_code error;  // Failed: the write that failed
};

boost::asio::awaitable<StreamOutcome> start_net_writer(NdsConnection& connection,
                                                       const std::vector<ChannelRequest>& requests);

}  // namespace vorlex::nds
