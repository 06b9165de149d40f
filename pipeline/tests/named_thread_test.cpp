#include "pipeline/named_thread.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <string>

namespace {

std::string current_thread_name() {
    char buffer[32] = {};
    pthread_getname_np(pthread_self(), buffer, sizeof buffer);
    return buffer;
}

size_t current_stack_size() {
    pthread_attr_t attr;
    pthread_getattr_np(pthread_self(), &attr);
    size_t size = 0;
    pthread_attr_getstacksize(&attr, &size);
    pthread_attr_destroy(&attr);
    return size;
}

TEST(NamedThread, RunsBodyWithNameCutTo15BytesAnd10MiBStack) {
    std::string seen_name;
    size_t seen_stack = 0;
    auto thread = pipeline::NamedThread::spawn("dq_raw_write_final", [&] {
        seen_name = current_thread_name();
        seen_stack = current_stack_size();
    });
    ASSERT_TRUE(thread.has_value());
    EXPECT_EQ(thread->name(), "dq_raw_write_final");
    thread->join();
    EXPECT_EQ(seen_name, "dq_raw_write_fi");
    EXPECT_GE(seen_stack, pipeline::kThreadStackSize);
}

TEST(NamedThread, DestructorJoins) {
    std::atomic<bool> ran{false};
    {
        auto thread = pipeline::NamedThread::spawn("epics", [&] { ran = true; });
        ASSERT_TRUE(thread.has_value());
    }
    EXPECT_TRUE(ran);
}

}  // namespace
