/*
 * Prints each node failure as "<node>: <error>" and keeps only the first one as a VorlexError
 * until cleared. The error is held in one process-wide record guarded by its own mutex.
 */
#include "vorlex/core/node_failures.hpp"

#include <mutex>

#include <fmt/format.h>

#include "vorlex/core/output.hpp"

namespace vorlex {

namespace {

struct FailureRecord {
    std::mutex mutex;
    std::optional<VorlexError> first;
};

FailureRecord& record() {
    static FailureRecord failures;
    return failures;
}

}  // namespace

void report_node_failure(std::string_view node, std::string_view error) {
    const std::string line = fmt::format("{}: {}", node, error);
    write_line(line);
    std::lock_guard lock(record().mutex);
    // Later failures are still printed but never replace the first; the stored error is the
    // VorlexDataPipelineError made from the printed line.
    if (!record().first) record().first = from_pipeline_error(pipeline::PipelineError::general(line));
}

std::optional<VorlexError> first_node_failure() {
    std::lock_guard lock(record().mutex);
    return record().first;
}

void clear_node_failures() {
    std::lock_guard lock(record().mutex);
    record().first.reset();
}

}  // namespace vorlex
