#pragma once

#include <optional>
#include <string>
#include <vector>

namespace vorlex::pelk_loop {

// What the streaming source asks the service for; read from the source
// text and the channel-list file when the graph is built.
struct MorvaneSource {
    std::string server;                 // the address before the first ";", "grpc://" and all
    std::vector<std::string> channels;  // the channel-list file's names, in order
    std::optional<std::string> replay_id;
};

}  // namespace vorlex::pelk_loop
