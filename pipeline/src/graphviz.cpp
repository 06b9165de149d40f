/*
 * Writes a pipeline's graph to a file descriptor as Graphviz DOT text. It writes the opening line,
 * the source node and its edges, then each output's subgraph depth first, and last the closing
 * brace. Write failures stop inside write_line, so the result is always success.
 */
#include "pipeline/graphviz.hpp"

#include <cerrno>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <unistd.h>

#include <fmt/format.h>

namespace pipeline {

namespace {

// Writes one line whole; a failure ends that line where it failed and is
// otherwise ignored.
void write_line(int fd, std::string_view text) {
    while (!text.empty()) {
        ssize_t written = ::write(fd, text.data(), text.size());
        // An interrupted write is retried, and a partial write moves past the bytes already
        // written.
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return;
        text.remove_prefix(static_cast<std::size_t>(written));
    }
}

void write_node_line(int fd, const NodeIdentity& node) {
    write_line(fd, fmt::format("\"{}\" [label=\"{}\n{}\n{}\"]\n", node.id, node.name, node.kind,
                               node.mode));
}

void write_edge_line(int fd, std::uint64_t from, const ConnectedNode& to) {
    write_line(fd, fmt::format("\"{}\" -> \"{}\" [label = \"{}\"]\n", from, to.identity().id,
                               to.type_name()));
}

void write_graphviz_node(int fd, const ConnectedNode& node, std::set<std::uint64_t>& visited) {
    // A node already drawn in this walk is skipped, so a node reached by two paths appears once
    // per output walk.
    if (!visited.insert(node.identity().id).second) return;
    write_node_line(fd, node.identity());
    // Read under the node's lock; a started node shows no edges.
    std::vector<ConnectedNode> below = node.downstream();
    // Edges are written before the recursion, so an edge into a node that was already visited is
    // still drawn.
    for (const ConnectedNode& next : below) write_edge_line(fd, node.identity().id, next);
    for (const ConnectedNode& next : below) write_graphviz_node(fd, next, visited);
}

}  // namespace

std::expected<void, PipelineError> write_graphviz(const ConnectedSource& source, int fd) {
    write_line(fd, "digraph {\n");
    write_node_line(fd, source.identity);
    for (const ConnectedNode& output : source.outputs) {
        write_edge_line(fd, source.identity.id, output);
    }
    for (const ConnectedNode& output : source.outputs) {
        // Each source output starts its walk with a fresh visited set.
        std::set<std::uint64_t> visited;
        write_graphviz_node(fd, output, visited);
    }
    write_line(fd, "}\n");
    return {};
}

}  // namespace pipeline
