#pragma once

#include "pipeline/interfaces.hpp"
#include "vorlex/input/data_block_or_run_number.hpp"
#include "vorlex/input/run_number_client.hpp"

// The four small nodes right below the front-end source: one passes the data
// blocks on, the others answer the run-number requests.
namespace vorlex::zuv_loop {

// "raw_data_block_filter": passes each data block on, drops requests.
pipeline::NodePtr<DataBlockOrRunNumber, input_loop::InputLoopOutput> make_raw_data_block_filter();

// "run_number_filter": passes each request on, drops data blocks.
pipeline::NodePtr<DataBlockOrRunNumber, RunNumberParams> make_run_number_filter();

// "run_number_sink": without a run-number server, every request gets 0.
pipeline::InputPtr<DataBlockOrRunNumber> make_run_number_sink();

// "run_number_req": asks `server` for each request's run number, one request
// after the other.
pipeline::InputPtr<RunNumberParams> make_run_number_req(RunNumberServer server);

}  // namespace vorlex::zuv_loop
