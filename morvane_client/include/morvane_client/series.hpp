#pragma once

#include <cstddef>
#include <cstdint>
#include <variant>
#include <vector>

#include "morvane_client/stream_data_type.hpp"

namespace morvane_client {

// Samples of one type; the alternative's index is the StreamDataType code.
using SampleVector = std::variant<std::vector<std::int8_t>,
                                  std::vector<std::int16_t>,
                                  std::vector<std::int32_t>,
                                  std::vector<std::int64_t>,
                                  std::vector<float>,
                                  std::vector<double>,
                                  std::vector<std::uint8_t>,
                                  std::vector<std::uint16_t>,
                                  std::vector<std::uint32_t>,
                                  std::vector<std::uint64_t>>;

// The samples of one channel in one block, first sample first. Each element
// is a value or missing (a null of the stream); a missing element's value is
// held as 0, so the values can be used as they are wherever a gap reads 0.
class Series {
public:
    // `missing` is empty when every element is present, else one flag per element.
    explicit Series(SampleVector values, std::vector<bool> missing = {});
    // No elements, of the given type.
    static Series empty(StreamDataType type);

    StreamDataType type() const noexcept { return static_cast<StreamDataType>(values_.index()); }
    std::size_t size() const noexcept;
    bool any_missing() const noexcept { return !missing_.empty(); }
    bool is_missing(std::size_t index) const noexcept { return !missing_.empty() && missing_[index]; }
    const SampleVector& values() const noexcept { return values_; }

    // Elements [first, first + count), cut short at the end of the series.
    Series slice(std::size_t first, std::size_t count) const;
    // Appends `tail`'s elements; `tail` must be of this series' type.
    void append(const Series& tail);

    bool operator==(const Series&) const = default;

private:
    SampleVector values_;
    std::vector<bool> missing_;  // empty when nothing is missing
};

}  // namespace morvane_client
