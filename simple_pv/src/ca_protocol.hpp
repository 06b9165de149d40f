#pragma once
// Channel Access wire constants and message framing (protocol 4.13).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace simple_pv::ca {

inline constexpr std::uint16_t kMinorVersion = 13;
inline constexpr std::uint16_t kDefaultPort = 5064;
inline constexpr std::size_t kHeaderSize = 16;
inline constexpr std::size_t kExtendedHeaderSize = 24;
inline constexpr std::size_t kStringSize = 40;

enum Command : std::uint16_t {
    kVersion = 0,
    kEventAdd = 1,
    kEventCancel = 2,
    kWrite = 4,
    kSearch = 6,
    kEventsOff = 8,
    kEventsOn = 9,
    kError = 11,
    kClearChannel = 12,
    kNotFound = 14,
    kReadNotify = 15,
    kCreateChannel = 18,
    kWriteNotify = 19,
    kClientName = 20,
    kHostName = 21,
    kAccessRights = 22,
    kEcho = 23,
    kCreateChannelFailed = 26,
};

// Search reply flags carried in the data type field.
inline constexpr std::uint16_t kSearchDoReply = 10;

// Bits of an EVENT_ADD mask.
inline constexpr std::uint16_t kEventValue = 1;
inline constexpr std::uint16_t kEventLog = 2;
inline constexpr std::uint16_t kEventAlarm = 4;

// Bits of ACCESS_RIGHTS.
inline constexpr std::uint32_t kReadAccess = 1;
inline constexpr std::uint32_t kWriteAccess = 2;

// Status codes: message number << 3 | severity.
enum Status : std::uint32_t {
    kNormal = 1,
    kBadType = 114,
    kGetFail = 152,
    kPutFail = 160,
    kAddFail = 168,
    kBadCount = 176,
    kNoWriteAccess = 376,
};

// DBR base types and families (family offset = 7 * family index).
enum DbrBase : std::uint16_t { kDbrString = 0, kDbrLong = 5, kDbrDouble = 6 };
enum DbrFamily : std::uint16_t { kPlain = 0, kSts = 1, kTime = 2, kGr = 3, kCtrl = 4 };
inline constexpr std::uint16_t kBaseCount = 7;
inline constexpr std::uint16_t kLastDbrType = kBaseCount * 5 - 1;

// Alarm status and severity values.
enum AlarmStatus : std::int16_t { kNoAlarm = 0, kHiHi = 3, kHigh = 4, kLoLo = 5, kLow = 6, kUndefined = 17 };
enum AlarmSeverity : std::int16_t { kNone = 0, kMinor = 1, kMajor = 2, kInvalid = 3 };

// Seconds between the POSIX epoch and the EPICS epoch (1990-01-01 UTC).
inline constexpr std::int64_t kEpicsEpochOffset = 631152000;

struct Header {
    std::uint16_t command = 0;
    std::uint32_t payload_size = 0;
    std::uint16_t data_type = 0;
    std::uint32_t data_count = 0;
    std::uint32_t parameter1 = 0;
    std::uint32_t parameter2 = 0;
};

// A header read from the front of `bytes`, with the number of bytes it took.
struct ParsedHeader {
    Header header;
    std::size_t size = 0;
};

// Reads one header; nullopt when `bytes` does not yet hold all of it. The
// extended (24-byte) form is accepted only where `allow_extended` is set.
std::optional<ParsedHeader> parse_header(std::span<const std::uint8_t> bytes, bool allow_extended);

inline std::size_t padded_size(std::size_t size) { return (size + 7) & ~std::size_t{7}; }

// The text of a NUL-terminated name payload, or nullopt when no NUL is present.
std::optional<std::string_view> payload_text(std::span<const std::uint8_t> payload);

// Appends big-endian fields to a byte buffer.
class Writer {
public:
    explicit Writer(std::vector<std::uint8_t>& out) : out_(out) {}

    void u8(std::uint8_t v) { out_.push_back(v); }
    void u16(std::uint16_t v);
    void u32(std::uint32_t v);
    void i16(std::int16_t v) { u16(static_cast<std::uint16_t>(v)); }
    void i32(std::int32_t v) { u32(static_cast<std::uint32_t>(v)); }
    void f64(double v);
    void zeros(std::size_t count) { out_.insert(out_.end(), count, 0); }
    void bytes(std::span<const std::uint8_t> data) { out_.insert(out_.end(), data.begin(), data.end()); }
    // A 16-byte header; payloads here are always far below the extended-header limit.
    void header(std::uint16_t command, std::size_t payload_size, std::uint16_t data_type,
                std::uint32_t data_count, std::uint32_t parameter1, std::uint32_t parameter2);

private:
    std::vector<std::uint8_t>& out_;
};

// Appends one whole message: header plus payload padded to a multiple of 8.
void append_message(std::vector<std::uint8_t>& out, const Header& header,
                    std::span<const std::uint8_t> payload = {});

}  // namespace simple_pv::ca
