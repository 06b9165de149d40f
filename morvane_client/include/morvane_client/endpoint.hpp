#pragma once

#include <optional>
#include <string>
#include <vector>

namespace morvane_client {

// What the client uses of a flight endpoint: its ticket, if any, and the
// URIs at which it can be redeemed, in the service's order.
struct Endpoint {
    std::optional<std::string> ticket;
    std::vector<std::string> locations;
};

}  // namespace morvane_client
