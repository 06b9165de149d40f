#pragma once
// Metric cells: small shared values that one processing node writes and the
// EPICS exporter serves. The process-variable server reads the numeric cells
// in place, so every access to them is atomic.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <variant>

namespace vorlex {

class IntMetricCell {
public:
    std::int32_t load() const { return std::atomic_ref(value_).load(); }
    void store(std::int32_t value) { std::atomic_ref(value_).store(value); }
    // Adds with wrap-around.
    void add(std::int32_t value) { std::atomic_ref(value_).fetch_add(value); }
    // Where the process-variable server reads the value.
    std::int32_t* data() { return &value_; }

private:
    alignas(std::atomic_ref<std::int32_t>::required_alignment) mutable std::int32_t value_ = 0;
};

class FloatMetricCell {
public:
    double load() const { return std::atomic_ref(value_).load(); }
    void store(double value) { std::atomic_ref(value_).store(value); }
    double* data() { return &value_; }

private:
    alignas(std::atomic_ref<double>::required_alignment) mutable double value_ = 0.0;
};

class TextMetricCell {
public:
    std::string load() const {
        std::lock_guard lock(mutex_);
        return text_;
    }
    void store(std::string text) {
        std::lock_guard lock(mutex_);
        text_ = std::move(text);
    }

private:
    mutable std::mutex mutex_;
    std::string text_;
};

using IntCell = std::shared_ptr<IntMetricCell>;
using FloatCell = std::shared_ptr<FloatMetricCell>;
using TextCell = std::shared_ptr<TextMetricCell>;
using MetricCell = std::variant<IntCell, FloatCell, TextCell>;

}  // namespace vorlex
