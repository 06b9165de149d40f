#pragma once
// One served process variable: where its value lives and its latest sample.

#include <array>
#include <cstdint>
#include <string>
#include <variant>

#include "ca_protocol.hpp"
#include "simple_pv/simple_pv.h"

namespace simple_pv {

enum class NativeType { Long, Double, Text };

struct EpicsTime {
    std::uint32_t seconds = 0;
    std::uint32_t nanoseconds = 0;
};

EpicsTime epics_now();

// Display, alarm and control limits of a numeric variable.
struct Limits {
    double alarm_high = 0;
    double alarm_low = 0;
    double warn_high = 0;
    double warn_low = 0;
};

struct TextSource {
    void* data = nullptr;
    simple_pv_string_get_t get = nullptr;
    simple_pv_string_set_t set = nullptr;
};

// Where the owner keeps the value; numeric values are read with atomic loads.
using ValueSource = std::variant<std::int32_t*, std::uint16_t*, float*, double*, TextSource>;

struct Snapshot {
    double number = 0;
    std::array<char, ca::kStringSize> text{};  // always NUL-terminated
    std::int16_t status = ca::kNoAlarm;
    std::int16_t severity = ca::kNone;
    EpicsTime stamp;
};

class Variable {
public:
    Variable(std::string name, ValueSource source, Limits limits, bool writable);

    const std::string& name() const { return name_; }
    NativeType native_type() const { return native_type_; }
    const Limits& limits() const { return limits_; }
    bool writable() const { return writable_; }
    const Snapshot& snapshot() const { return snapshot_; }

    // Incremented whenever a sample finds a new value, or a new alarm state.
    std::uint64_t value_version() const { return value_version_; }
    std::uint64_t alarm_version() const { return alarm_version_; }

    // Reads the current value from its owner.
    void sample(EpicsTime now);

    // Hands a client's text to the owner; false when refused.
    bool write_text(const char* text);

private:
    Snapshot read_value() const;

    std::string name_;
    ValueSource source_;
    NativeType native_type_;
    Limits limits_;
    bool writable_;
    Snapshot snapshot_;
    std::uint64_t value_version_ = 0;
    std::uint64_t alarm_version_ = 0;
};

}  // namespace simple_pv
