/*
 * Starts POSIX threads with a chosen stack size and name, and joins them through a move-only
 * owner. spawn puts the name and body on the heap. Once pthread_create succeeds, the new thread
 * owns that block, and run_thread frees it when the body returns. Moving an owner hands over the
 * joinable flag, so one owner joins.
 */
#include "pipeline/named_thread.hpp"

#include <utility>

namespace pipeline {

namespace {

struct ThreadStart {
    std::string name;
    std::move_only_function<void()> body;
};

void* run_thread(void* arg) {
    std::unique_ptr<ThreadStart> start(static_cast<ThreadStart*>(arg));
    // Linux keeps 15 bytes of a thread name; longer names are cut, not refused.
    std::string short_name = start->name.substr(0, 15);
    pthread_setname_np(pthread_self(), short_name.c_str());
    start->body();
    return nullptr;
}

}  // namespace

std::expected<NamedThread, std::error_code> NamedThread::spawn(
    std::string name, std::move_only_function<void()> body, std::size_t stack_size) {
    pthread_attr_t attr;
    if (int rc = pthread_attr_init(&attr); rc != 0) {
        return std::unexpected(std::error_code(rc, std::generic_category()));
    }
    // If setting the stack size fails, pthread_create is skipped, the attributes are still
    // destroyed, that code is returned, and `start` frees the body.
    int rc = pthread_attr_setstacksize(&attr, stack_size);
    auto start = std::make_unique<ThreadStart>(ThreadStart{name, std::move(body)});
    pthread_t handle{};
    if (rc == 0) {
        rc = pthread_create(&handle, &attr, run_thread, start.get());
    }
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        return std::unexpected(std::error_code(rc, std::generic_category()));
    }
    start.release();  // now owned by the new thread
    return NamedThread(handle, std::move(name));
}

NamedThread::NamedThread(NamedThread&& other) noexcept
    : handle_(other.handle_), joinable_(std::exchange(other.joinable_, false)),
      name_(std::move(other.name_)) {}

// The thread this object already holds is joined before it takes over the other's.
NamedThread& NamedThread::operator=(NamedThread&& other) noexcept {
    if (this != &other) {
        if (joinable_) join();
        handle_ = other.handle_;
        joinable_ = std::exchange(other.joinable_, false);
        name_ = std::move(other.name_);
    }
    return *this;
}

NamedThread::~NamedThread() {
    if (joinable_) join();
}

// join clears joinable_, so a second call, and the destructor after it, do nothing.
void NamedThread::join() {
    if (joinable_) {
        pthread_join(handle_, nullptr);
        joinable_ = false;
    }
}

}  // namespace pipeline
