/*
 * Tests that ThreadScope::wait_for_all returns only after threads started by
 * spawn_scoped_named_thread have ended, and that an exception ending a spawned thread shows up in
 * a_thread_panicked. It also checks that run_pipeline_graph, given only settings and a scope, ends
 * the thread it starts.
 */
#include "vorlex/startup/run_pipeline_graph.hpp"
#include "vorlex/startup/thread_scope.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>

namespace {

TEST(ThreadScope, WaitsForEveryThreadStartedInIt) {
    std::atomic<int> ended{0};
    vorlex::ThreadScope scope;
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(vorlex::spawn_scoped_named_thread(scope, "worker", [&] { ended.fetch_add(1); }));
    }
    scope.wait_for_all();
    EXPECT_EQ(ended.load(), 3);
    EXPECT_FALSE(scope.a_thread_panicked());
}

TEST(ThreadScope, RecordsAThreadThatEndsByAnException) {
    vorlex::ThreadScope scope;
    // The throw must stay inside the spawned thread and be recorded there; if it escaped, the
    // process would terminate.
    ASSERT_TRUE(scope.spawn("thrower", [] { throw std::runtime_error("poisoned"); }));
    scope.wait_for_all();
    EXPECT_TRUE(scope.a_thread_panicked());
}

TEST(RunPipelineGraph, EndsTheEpicsThreadItStarts) {
    // The exporter borrows the settings: they must outlive the scope.
    const vorlex::ConfigInfo config;
    vorlex::ThreadScope scope;
    (void)vorlex::run_pipeline_graph(config, scope);
    scope.wait_for_all();  // would hang if the done flag were not set
    EXPECT_FALSE(scope.a_thread_panicked());
}

}  // namespace
