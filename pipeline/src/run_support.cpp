#include "pipeline/detail/run_support.hpp"

#include <cstdio>

#include <fmt/format.h>

namespace pipeline::detail {

PipelineError report_body_exception(std::string_view node_name, std::exception_ptr exception) {
    std::string what = "unknown exception";
    try {
        std::rethrow_exception(exception);
    } catch (const std::exception& error) {
        what = error.what();
    } catch (...) {
    }
    std::string line = fmt::format("Node {} ended by an exception: {}\n", node_name, what);
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
    return PipelineError::general(fmt::format("exception in node {}: {}", node_name, what));
}

}  // namespace pipeline::detail
