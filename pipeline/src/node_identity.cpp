/*
 * Gives display names for node kinds and execution modes, and hands out node ids.
 */
#include "pipeline/node_identity.hpp"

#include <atomic>

namespace pipeline {

std::string_view display_text(NodeKind kind) noexcept {
    switch (kind) {
        case NodeKind::Source: return "Source";
        case NodeKind::Sink: return "Sink";
        case NodeKind::Node: return "Node";
        case NodeKind::Accumulate: return "Accumulate";
        case NodeKind::DynamicNode: return "Dynamic Node";
        case NodeKind::RoundRobin: return "Round Robin";
    }
    return "?";
}

std::string_view display_text(ExecutionMode mode) noexcept {
    switch (mode) {
        case ExecutionMode::Thread: return "Thread";
        case ExecutionMode::Async: return "Async";
    }
    return "?";
}

// There is one counter for the whole process, starting at 1. The first call returns 1, and
// concurrent callers each get a different id.
std::uint64_t next_node_id() noexcept {
    static std::atomic<std::uint64_t> counter{1};
    return counter.fetch_add(1);
}

}  // namespace pipeline
