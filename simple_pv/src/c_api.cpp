// The C interface. No exception crosses it: a failure is a return value.

#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>

#include <fmt/format.h>

#include "server.hpp"
#include "simple_pv/simple_pv.h"

using simple_pv::Limits;
using simple_pv::Server;

namespace {

Server* server_of(simple_pv_handle handle) { return static_cast<Server*>(handle); }

// The server reads numeric variables with atomic loads, so a data pointer that is not aligned for
// T is refused.
template <typename T>
bool aligned(const T* p) {
    return reinterpret_cast<std::uintptr_t>(p) % alignof(T) == 0;
}

// Each limit is widened to double in the order alarm_high, alarm_low, warn_high, warn_low; for
// example, a uint16 limit of 65535 becomes 65535.0 exactly.
template <typename Descriptor>
Limits limits_of(const Descriptor& pv) {
    return {static_cast<double>(pv.alarm_high), static_cast<double>(pv.alarm_low),
            static_cast<double>(pv.warn_high), static_cast<double>(pv.warn_low)};
}

template <typename Descriptor>
int add_numeric(simple_pv_handle handle, const Descriptor& pv) {
    // A missing handle, name or data pointer, or misaligned data, returns 0 before the server is
    // touched.
    if (handle == nullptr || pv.name == nullptr || pv.data == nullptr || !aligned(pv.data)) return 0;
    try {
        // read_only == 0 is passed as the writable flag; an exception such as a failed allocation
        // also gives 0.
        return server_of(handle)->add(pv.name, pv.data, limits_of(pv), pv.read_only == 0) ? 1 : 0;
    } catch (const std::exception&) {
        return 0;
    }
}

}  // namespace

extern "C" {

simple_pv_handle simple_pv_server_create(const char* prefix, const void* pvs, int pv_count) {
    // A null prefix, or any value in the reserved arguments, refuses creation.
    if (prefix == nullptr || pvs != nullptr || pv_count != 0) return nullptr;
    try {
        auto server = Server::create(prefix, simple_pv::configured_server_port());
        if (!server) {
            fmt::print(stderr, "simple_pv: cannot start the server: {}\n", server.error());
            return nullptr;
        }
        // release hands ownership to the caller's handle; only simple_pv_server_destroy takes it
        // back.
        return server.value().release();
    } catch (const std::exception& e) {
        fmt::print(stderr, "simple_pv: cannot start the server: {}\n", e.what());
        return nullptr;
    }
}

int simple_pv_server_add_int32(simple_pv_handle server, simple_pv_int32_t pv) {
    return add_numeric(server, pv);
}

int simple_pv_server_add_uint16(simple_pv_handle server, simple_pv_uint16_t pv) {
    return add_numeric(server, pv);
}

int simple_pv_server_add_float32(simple_pv_handle server, simple_pv_float32_t pv) {
    return add_numeric(server, pv);
}

int simple_pv_server_add_float64(simple_pv_handle server, simple_pv_float64_t pv) {
    return add_numeric(server, pv);
}

int simple_pv_server_add_string(simple_pv_handle server, simple_pv_string_t pv) {
    if (server == nullptr || pv.name == nullptr || pv.get == nullptr) return 0;
    try {
        // A text variable accepts client writes only when it is not read-only and has a set
        // callback; it has no limits.
        const simple_pv::TextSource source{pv.data, pv.get, pv.set};
        return server_of(server)->add(pv.name, source, Limits{}, pv.read_only == 0 && pv.set != nullptr)
                   ? 1
                   : 0;
    } catch (const std::exception&) {
        return 0;
    }
}

int simple_pv_server_update(simple_pv_handle server) {
    if (server == nullptr) return -1;
    try {
        // An exception is reported and dropped, so the result is 0 even after a failed update.
        server_of(server)->update();
    } catch (const std::exception& e) {
        // Out of memory while serving: the next update tries again.
        fmt::print(stderr, "simple_pv: update failed: {}\n", e.what());
    }
    return 0;
}

void simple_pv_server_destroy(simple_pv_handle* server) {
    if (server == nullptr) return;
    // The server is deleted when owned goes out of scope; a null handle deletes nothing.
    std::unique_ptr<Server> owned(server_of(*server));
    *server = nullptr;
}

simple_pv_string_value_t string_value_create(const char* text) {
    simple_pv_string_value_t value{};
    if (text == nullptr) return value;
    value.is_set = 1;
    // At most 39 bytes are copied, and the zeroed value keeps text[39] as the terminating NUL; a
    // 50-character text keeps its first 39 characters.
    std::strncpy(value.text, text, sizeof value.text - 1);
    return value;
}

}  // extern "C"
