#include <gtest/gtest.h>

#include "pipeline/runtime.hpp"

namespace {

// One runtime for the whole test binary, as the daemon has one.
class RuntimeEnvironment : public testing::Environment {
public:
    void SetUp() override { runtime_ = std::make_unique<pipeline::Runtime>(4); }
    void TearDown() override { runtime_.reset(); }

private:
    std::unique_ptr<pipeline::Runtime> runtime_;
};

[[maybe_unused]] testing::Environment* const runtime_environment =
    testing::AddGlobalTestEnvironment(std::make_unique<RuntimeEnvironment>().release());

}  // namespace
