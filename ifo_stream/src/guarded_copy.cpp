#include "ifo_stream/guarded_copy.hpp"

#include <atomic>
#include <csetjmp>
#include <csignal>
#include <cstring>
#include <mutex>

namespace ifo_stream {
namespace {

// Volatile: the stores around a copy must stay, though nothing the compiler
// sees reads them in between.
thread_local sigjmp_buf* volatile t_guard = nullptr;
struct sigaction g_previous {};
std::once_flag g_installed;

extern "C" void on_bus_error(int, siginfo_t*, void*) {
    if (t_guard != nullptr) siglongjmp(*t_guard, 1);
    // Not a guarded read: the fault repeats under the disposition in force before.
    sigaction(SIGBUS, &g_previous, nullptr);
}

void install_handler() {
    std::call_once(g_installed, [] {
        struct sigaction action {};
        action.sa_sigaction = on_bus_error;
        // The handler leaves by a jump: the signal must not stay blocked.
        action.sa_flags = SA_SIGINFO | SA_NODEFER;
        sigemptyset(&action.sa_mask);
        sigaction(SIGBUS, &action, &g_previous);
    });
}

template <typename Read>
bool guarded(Read read) noexcept {
    install_handler();
    sigjmp_buf guard;
    if (sigsetjmp(guard, 0) != 0) {
        t_guard = nullptr;
        return false;
    }
    t_guard = &guard;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    read();
    std::atomic_signal_fence(std::memory_order_seq_cst);
    t_guard = nullptr;
    return true;
}

}  // namespace

bool guarded_copy(void* target, const void* source, std::size_t size) noexcept {
    if (size == 0) return true;
    return guarded([&] { std::memcpy(target, source, size); });
}

bool guarded_assign(std::vector<std::byte>& target, const std::byte* source, std::size_t size) {
    // The room is made first: the guarded part only copies bytes, with nothing to unwind.
    target.clear();
    if (size == 0) return true;
    target.reserve(size);
    if (guarded([&] { target.assign(source, source + size); })) return true;
    target.clear();
    return false;
}

bool guarded_load_acquire(const std::uint32_t* source, std::uint32_t& value) noexcept {
    // The mapping is writable; the word is only read here.
    auto* word = const_cast<std::uint32_t*>(source);
    return guarded([&] { value = std::atomic_ref<std::uint32_t>(*word).load(std::memory_order_acquire); });
}

}  // namespace ifo_stream
