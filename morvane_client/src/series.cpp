/*
 * Holds a column of samples of one numeric type in a variant of vectors, with an optional mask of
 * missing samples. Missing samples are zeroed, and `slice` and `append` keep values and mask
 * aligned, padding the mask with false where one side had none.
 */
#include "morvane_client/series.hpp"

#include <algorithm>
#include <cassert>

namespace morvane_client {

Series::Series(SampleVector values, std::vector<bool> missing)
    : values_(std::move(values)), missing_(std::move(missing)) {
    // No sample is missing: the mask is dropped, so a series without gaps carries an empty mask.
    if (std::find(missing_.begin(), missing_.end(), true) == missing_.end()) {
        missing_.clear();
        return;
    }
    assert(missing_.size() == size());
    std::visit(
        [&](auto& samples) {
            for (std::size_t i = 0; i < samples.size(); ++i) {
                // Missing samples read as zero, whatever value the caller gave.
                if (missing_[i]) samples[i] = 0;
            }
        },
        values_);
}

Series Series::empty(StreamDataType type) {
    SampleVector values;
    switch (type) {
        case StreamDataType::Int8: values.emplace<0>(); break;
        case StreamDataType::Int16: values.emplace<1>(); break;
        case StreamDataType::Int32: values.emplace<2>(); break;
        case StreamDataType::Int64: values.emplace<3>(); break;
        case StreamDataType::Float32: values.emplace<4>(); break;
        case StreamDataType::Float64: values.emplace<5>(); break;
        case StreamDataType::UInt8: values.emplace<6>(); break;
        case StreamDataType::UInt16: values.emplace<7>(); break;
        case StreamDataType::UInt32: values.emplace<8>(); break;
        case StreamDataType::UInt64: values.emplace<9>(); break;
    }
    return Series(std::move(values));
}

std::size_t Series::size() const noexcept {
    return std::visit([](const auto& samples) { return samples.size(); }, values_);
}

Series Series::slice(std::size_t first, std::size_t count) const {
    std::size_t total = size();
    // Both ends are clamped: with 10 samples, first 8 and count 5 give samples 8 and 9, and first
    // 12 gives an empty series.
    first = std::min(first, total);
    std::size_t last = first + std::min(count, total - first);
    SampleVector values = std::visit(
        [&](const auto& samples) -> SampleVector {
            using Vector = std::decay_t<decltype(samples)>;
            return Vector(samples.begin() + static_cast<std::ptrdiff_t>(first),
                          samples.begin() + static_cast<std::ptrdiff_t>(last));
        },
        values_);
    std::vector<bool> missing;
    if (any_missing()) {
        missing.assign(missing_.begin() + static_cast<std::ptrdiff_t>(first),
                       missing_.begin() + static_cast<std::ptrdiff_t>(last));
    }
    // Going through the constructor drops the mask again if the slice holds no missing sample.
    return Series(std::move(values), std::move(missing));
}

void Series::append(const Series& tail) {
    assert(tail.type() == type());
    std::size_t head_size = size();
    std::visit(
        [&](auto& samples) {
            using Vector = std::decay_t<decltype(samples)>;
            // Both series must hold the same alternative; otherwise `std::get` throws.
            const auto& more = std::get<Vector>(tail.values_);
            samples.insert(samples.end(), more.begin(), more.end());
        },
        values_);
    if (tail.any_missing()) {
        // A head without a mask gets one of `false` for its own samples before the tail's mask is
        // appended.
        missing_.resize(head_size, false);
        missing_.insert(missing_.end(), tail.missing_.begin(), tail.missing_.end());
    } else if (any_missing()) {
        // Only the head has a mask: it is padded with `false` to cover the tail.
        missing_.resize(size(), false);
    }
}

}  // namespace morvane_client
