/*
 * Lays out one structure in two byte vectors around a borrowed payload span. Fields go into the
 * head until put_payload is called, and into the tail after that. begin must come first, because
 * it resets all state and writes the header whose length field finish patches later. finish
 * computes the CRC over head, payload and tail in that order and appends the checksum to the tail.
 * The returned spans view the builder's own vectors and the caller's payload, so they stay valid
 * only until the next begin.
 */
#include "structure_builder.hpp"

#include "gwf/crc.hpp"
#include "gwf/structures.hpp"

namespace gwf {

void StructureBuilder::begin(ClassId class_id, std::uint32_t instance) {
    // A builder is reused across structures, so the buffers, the payload, the tail switch and any
    // remembered error all start fresh.
    head_.clear();
    tail_.clear();
    payload_ = {};
    in_tail_ = false;
    error_.reset();
    put<std::uint64_t>(0);  // length, patched by finish
    put<std::uint8_t>(1);   // chkType: CRC
    put<std::uint8_t>(static_cast<std::uint8_t>(class_id));
    put<std::uint32_t>(instance);
}

void StructureBuilder::put_raw(std::span<const std::byte> bytes) {
    current().insert(current().end(), bytes.begin(), bytes.end());
}

void StructureBuilder::put_string(std::string_view text) {
    // Only the first invalid string is kept; later errors do not replace it.
    if (!error_) {
        if (auto valid = check_string(text); !valid) {
            error_ = valid.error();
        }
    }
    // The count includes the terminating NUL. Clamping the text to kLongestString keeps the count
    // and the bytes written consistent even after an error has been recorded.
    const auto n = static_cast<std::uint16_t>(std::min(text.size(), kLongestString) + 1);
    put<std::uint16_t>(n);
    put_raw(std::as_bytes(std::span(text.data(), n - 1u)));
    put<std::uint8_t>(0);
}

void StructureBuilder::put_ref(Ref ref) {
    put<std::uint16_t>(static_cast<std::uint16_t>(ref.class_id));
    put<std::uint32_t>(ref.instance);
}

void StructureBuilder::put_payload(std::span<const std::byte> bytes) {
    // A second call replaces the first payload. The bytes must outlive the returned Structure.
    payload_ = bytes;
    in_tail_ = true;
}

std::expected<Structure, Error> StructureBuilder::finish() {
    if (error_) {
        return std::unexpected(*error_);
    }
    // Plus 4 for the checksum, which is not yet appended.
    const std::uint64_t length = head_.size() + payload_.size() + tail_.size() + 4;
    std::memcpy(head_.data(), &length, sizeof length);
    std::uint32_t reg = crc::update(0, head_);
    reg = crc::update(reg, payload_);
    reg = crc::update(reg, tail_);
    const std::uint32_t checksum = crc::finish(reg, length - 4);
    // Sends the checksum to the tail even when no payload switched to it.
    in_tail_ = true;
    put<std::uint32_t>(checksum);
    // The returned register also covers the checksum bytes, so it spans the whole structure.
    reg = crc::update(reg, std::span(tail_).last(4));
    return Structure{head_, payload_, tail_, length, reg};
}

}  // namespace gwf
