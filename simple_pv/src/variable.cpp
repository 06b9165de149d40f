/*
 * Reads each variable's value from where its owner keeps it and keeps a snapshot with alarm state
 * and stamp. sample builds a fresh snapshot and bumps value_version_ or alarm_version_ only when
 * that part differs, so a reader comparing versions learns what changed; the first sample counts
 * as both.
 */
#include "variable.hpp"

#include <atomic>
#include <bit>
#include <cstring>
#include <ctime>

namespace simple_pv {

namespace {

struct NumberReader {
    template <typename T>
    double operator()(T* where) const {
        // Each numeric source widens to double; int32 and uint16 values fit exactly.
        return static_cast<double>(std::atomic_ref<T>(*where).load(std::memory_order_acquire));
    }
    // Not used on a real read: read_value returns before the visit for text.
    double operator()(const TextSource&) const { return 0; }
};

NativeType native_type_of(const ValueSource& source) {
    if (std::holds_alternative<TextSource>(source)) return NativeType::Text;
    if (std::holds_alternative<float*>(source) || std::holds_alternative<double*>(source)) {
        return NativeType::Double;
    }
    return NativeType::Long;
}

void set_alarm(Snapshot& s, const Limits& limits) {
    const double v = s.number;
    // Alarm limits are checked before warnings: with alarm_high 10 and warn_high 5, 12 gives HIHI
    // MAJOR, 7 gives HIGH MINOR, 3 keeps the default no alarm.
    if (v > limits.alarm_high) {
        s.status = ca::kHiHi, s.severity = ca::kMajor;
    } else if (v < limits.alarm_low) {
        s.status = ca::kLoLo, s.severity = ca::kMajor;
    } else if (v > limits.warn_high) {
        s.status = ca::kHigh, s.severity = ca::kMinor;
    } else if (v < limits.warn_low) {
        s.status = ca::kLow, s.severity = ca::kMinor;
    }
}

}  // namespace

EpicsTime epics_now() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    // Seconds count from the EPICS epoch, kEpicsEpochOffset seconds after the Unix one.
    return {static_cast<std::uint32_t>(ts.tv_sec - ca::kEpicsEpochOffset),
            static_cast<std::uint32_t>(ts.tv_nsec)};
}

Variable::Variable(std::string name, ValueSource source, Limits limits, bool writable)
    : name_(std::move(name)),
      source_(source),
      native_type_(native_type_of(source)),
      limits_(limits),
      writable_(writable && native_type_ == NativeType::Text) {
    sample(epics_now());
}

Snapshot Variable::read_value() const {
    Snapshot s;
    if (const auto* text = std::get_if<TextSource>(&source_)) {
        const simple_pv_string_value_t value = text->get(text->data);
        if (value.is_set) {
            // Bounded to one less than the field, so the zeroed last byte stays the terminator.
            const std::size_t length = strnlen(value.text, sizeof value.text - 1);
            std::memcpy(s.text.data(), value.text, length);
        } else {
            s.status = ca::kUndefined;
            s.severity = ca::kInvalid;
        }
        return s;
    }
    s.number = std::visit(NumberReader{}, source_);
    set_alarm(s, limits_);
    return s;
}

void Variable::sample(EpicsTime now) {
    Snapshot fresh = read_value();
    const bool first = value_version_ == 0;
    // Bits are compared, so NaN after NaN is no change while 0.0 after -0.0 is one.
    const bool value_changed = first || std::bit_cast<std::uint64_t>(fresh.number) !=
                                            std::bit_cast<std::uint64_t>(snapshot_.number) ||
                               fresh.text != snapshot_.text;
    const bool alarm_changed =
        first || fresh.status != snapshot_.status || fresh.severity != snapshot_.severity;
    if (!value_changed && !alarm_changed) return;
    // The stamp marks the last change, not the last sample.
    fresh.stamp = now;
    snapshot_ = fresh;
    if (value_changed) ++value_version_;
    if (alarm_changed) ++alarm_version_;
}

bool Variable::write_text(const char* text) {
    const auto* source = std::get_if<TextSource>(&source_);
    if (!writable_ || source == nullptr || source->set == nullptr) return false;
    return source->set(source->data, text) != 0;
}

}  // namespace simple_pv
