#pragma once

#include <optional>
#include <string>
#include <vector>

#include "pipeline/async_nodes.hpp"
#include "pipeline/interfaces.hpp"
#include "pipeline/queue.hpp"
#include "pipeline/records.hpp"
#include "vorlex/streaming/block_forwarder.hpp"
#include "vorlex/streaming/morvane_bundle.hpp"

namespace vorlex::pelk_loop {

// What the streaming source asks the service for; read from the source
// text and the channel-list file when the graph is built.
struct MorvaneSource {
    std::string server;                 // the address before the first ";", "grpc://" and all
    std::vector<std::string> channels;  // the channel-list file's names, in order
    std::optional<std::string> replay_id;
};

// The body of morvane_source: describes the listed channels (one connection),
// builds the run's channel list, opens the data stream (a second connection)
// and forwards its blocks until the stream ends, a block does not follow, a
// send is refused or the stop flag is seen. The flag is looked at after
// every item and at least every 100 ms while the service is silent.
pipeline::Awaitable<SourceResult> run_morvane_source(const MorvaneSource& source,
                                                     std::vector<pipeline::QueueSender<MorvaneBundle>> outputs,
                                                     pipeline::StopFlag stop);

// The Async source morvane_source.
pipeline::SourcePtr<MorvaneBundle> make_morvane_source(MorvaneSource source);

}  // namespace vorlex::pelk_loop
