#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <algorithm>

#include <fmt/format.h>

namespace pipeline {

// What a node does with items; the values are fixed, Dynamic Node included
// although no constructor makes one.
enum class NodeKind : std::uint8_t {
    Source = 0,
    Sink = 1,
    Node = 2,
    Accumulate = 3,
    DynamicNode = 4,
    RoundRobin = 5,
};

// Where a node runs: a thread of its own, or a task on the shared runtime.
enum class ExecutionMode : std::uint8_t {
    Thread = 0,
    Async = 1,
};

std::string_view display_text(NodeKind kind) noexcept;
std::string_view display_text(ExecutionMode mode) noexcept;

// The identity every record of one node carries unchanged.
struct NodeIdentity {
    std::string name;
    std::uint64_t id = 0;
    ExecutionMode mode = ExecutionMode::Thread;
    NodeKind kind = NodeKind::Node;
};

// Takes the next id from the process-wide counter; the first id is 1.
std::uint64_t next_node_id() noexcept;

}  // namespace pipeline

// `{}` writes the display text.
template <typename Enum>
    requires std::is_same_v<Enum, pipeline::NodeKind> || std::is_same_v<Enum, pipeline::ExecutionMode>
struct fmt::formatter<Enum> {
    constexpr auto parse(fmt::format_parse_context& ctx) { return ctx.begin(); }
    auto format(Enum value, fmt::format_context& ctx) const {
        std::string_view text = pipeline::display_text(value);
        return std::copy(text.begin(), text.end(), ctx.out());
    }
};
