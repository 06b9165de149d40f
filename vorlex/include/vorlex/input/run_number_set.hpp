#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <variant>
#include <vector>

namespace vorlex {

// The run number of one channel configuration, filled in once the run-number
// server has answered. -1 while the request is pending, 0 when no run number
// is in force, else the server's run number.
class RunNumberCell {
public:
    static constexpr std::int32_t kPending = -1;

    explicit RunNumberCell(std::int32_t value = kPending) noexcept : value_(value) {}

    std::int32_t load() const noexcept { return value_.load(); }
    void store(std::int32_t value) noexcept { value_.store(value); }

private:
    std::atomic<std::int32_t> value_;
};

using SharedRunNumberCell = std::shared_ptr<RunNumberCell>;

inline SharedRunNumberCell make_run_number_cell(std::int32_t value = RunNumberCell::kPending) {
    return std::make_shared<RunNumberCell>(value);
}

// The run number of a second, a trend point or a frame: either a settled value
// or the shared cells it depends on. Cell values are read when an operation
// runs, never cached, so the same set may resolve to 0 now and to a run
// number once the server's answer has arrived.
class RunNumberSet {
public:
    using Cells = std::vector<SharedRunNumberCell>;

    // A settled 0: no run number.
    RunNumberSet() = default;

    static RunNumberSet single(std::int32_t value) { return RunNumberSet(value); }
    static RunNumberSet list(Cells cells) { return RunNumberSet(std::move(cells)); }

    // The number to stamp into a frame: the common value when every value is
    // known, equal and positive, otherwise 0.
    std::int32_t resolve() const;

    // Combines `other` into this set. The result depends on the order: a
    // pending value followed by a known one settles at 0, the reverse keeps
    // the cells so the answer can still arrive.
    void merge(const RunNumberSet& other);

    bool is_single() const noexcept { return std::holds_alternative<std::int32_t>(form_); }
    // Only valid for the matching form.
    std::int32_t single_value() const { return std::get<std::int32_t>(form_); }
    const Cells& cells() const { return std::get<Cells>(form_); }

private:
    explicit RunNumberSet(std::int32_t value) : form_(value) {}
    explicit RunNumberSet(Cells cells) : form_(std::move(cells)) {}

    void append_values(std::vector<std::int32_t>& values) const;
    void append_cells(Cells& cells) const;

    std::variant<std::int32_t, Cells> form_{std::int32_t{0}};
};

}  // namespace vorlex
