#pragma once

// The dataflow graph library: nodes, queues, wiring, start and stop.
#include "pipeline/async_nodes.hpp"
#include "pipeline/error.hpp"
#include "pipeline/graphviz.hpp"
#include "pipeline/interfaces.hpp"
#include "pipeline/logger.hpp"
#include "pipeline/node_identity.hpp"
#include "pipeline/payload_type_name.hpp"
#include "pipeline/queue.hpp"
#include "pipeline/records.hpp"
#include "pipeline/thread_nodes.hpp"
#include "pipeline/wiring.hpp"
