#pragma once

#include <atomic>
#include <string>

#include <sys/mman.h>
#include <unistd.h>

namespace ifo_stream::testing {

// A POSIX shared-memory name of this test process, unlinked at the end.
class ShmName {
public:
    ShmName() {
        static std::atomic<int> counter{0};
        name_ = "ifo_test_" + std::to_string(getpid()) + "_" + std::to_string(counter++);
        shm_unlink(object().c_str());
    }
    ~ShmName() { shm_unlink(object().c_str()); }
    ShmName(const ShmName&) = delete;
    ShmName& operator=(const ShmName&) = delete;

    const std::string& name() const { return name_; }
    std::string object() const { return "/" + name_; }

private:
    std::string name_;
};

}  // namespace ifo_stream::testing
