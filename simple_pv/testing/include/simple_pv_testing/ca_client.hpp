/*
 * Declares the libca functions and records the tests call, with the C linkage the library exports.
 * The opaque channel and subscription handles are passed back to the clear, get, put and
 * subscription calls, and the two callback argument records carry what libca reports to a
 * connection or event callback. The ca_client namespace names the status, state and mask numbers
 * and the record layouts the tests decode values with.
 */
#pragma once
// The part of EPICS's Channel Access client library (libca) the tests use.
// Debian ships the library without its headers, so the declarations and the
// host-order DBR records are written out here.

#include <cstdint>

extern "C" {

struct oldChannelNotify;
struct oldSubscription;
using chanId = oldChannelNotify*;
using evid = oldSubscription*;

// dbr points to the received record, read as the struct matching type.
struct event_handler_args {
    void* usr;
    chanId chid;
    long type;
    long count;
    const void* dbr;
    int status;
};
struct connection_handler_args {
    chanId chid;
    long op;
};
using caCh = void(connection_handler_args);
using caEventCallBackFunc = void(event_handler_args);

int ca_context_create(int enable_preemptive_callbacks);
void ca_context_destroy(void);
int ca_create_channel(const char* name, caCh* on_connection, void* user, unsigned priority, chanId* channel);
int ca_clear_channel(chanId channel);
int ca_array_get(long type, unsigned long count, chanId channel, void* value);
int ca_array_get_callback(long type, unsigned long count, chanId channel, caEventCallBackFunc* callback,
                          void* user);
int ca_array_put(long type, unsigned long count, chanId channel, const void* value);
int ca_array_put_callback(long type, unsigned long count, chanId channel, const void* value,
                          caEventCallBackFunc* callback, void* user);
int ca_create_subscription(long type, unsigned long count, chanId channel, long mask,
                           caEventCallBackFunc* callback, void* user, evid* subscription);
int ca_clear_subscription(evid subscription);
int ca_pend_io(double timeout);
int ca_pend_event(double timeout);
int ca_flush_io(void);
int ca_state(chanId channel);
short ca_field_type(chanId channel);
unsigned long ca_element_count(chanId channel);
unsigned ca_read_access(chanId channel);
unsigned ca_write_access(chanId channel);

}  // extern "C"

namespace ca_client {

// Passed to ca_context_create so callbacks can run on libca's own threads.
inline constexpr int kEnablePreemptiveCallbacks = 1;
inline constexpr int kConnected = 2;  // channel_state cs_conn
inline constexpr int kNormal = 1;
inline constexpr int kTimeout = 80;  // ECA_TIMEOUT
// Subscription masks: value changes and alarm changes.
inline constexpr long kMaskValue = 1;
inline constexpr long kMaskAlarm = 4;

// Each family's types sit seven above the previous family's: STRING, LONG and DOUBLE are 0, 5 and
// 6, plus 7 for STS, 14 for TIME, 21 for GR and 28 for CTRL.
enum DbrType : long {
    kString = 0,
    kLong = 5,
    kDouble = 6,
    kStsString = 7,
    kStsLong = 12,
    kStsDouble = 13,
    kTimeString = 14,
    kTimeLong = 19,
    kTimeDouble = 20,
    kGrString = 21,
    kGrLong = 26,
    kGrDouble = 27,
    kCtrlString = 28,
    kCtrlLong = 33,
    kCtrlDouble = 34,
};

struct TimeStamp {
    std::uint32_t seconds;
    std::uint32_t nanoseconds;
};

struct StsString {
    std::int16_t status, severity;
    // Strings are a fixed 40-char field.
    char value[40];
};
struct TimeString {
    std::int16_t status, severity;
    TimeStamp stamp;
    char value[40];
};
struct StsLong {
    std::int16_t status, severity;
    std::int32_t value;
};
struct TimeLong {
    std::int16_t status, severity;
    TimeStamp stamp;
    std::int32_t value;
};
// LONG records have no precision field, so the units follow the alarm directly.
struct CtrlLong {
    std::int16_t status, severity;
    char units[8];
    std::int32_t upper_display, lower_display, upper_alarm, upper_warning, lower_warning, lower_alarm,
        upper_control, lower_control;
    std::int32_t value;
};
// pad puts the double at offset 8; in TimeDouble the stamp pushes it to 16.
struct StsDouble {
    std::int16_t status, severity;
    std::int32_t pad;
    double value;
};
struct TimeDouble {
    std::int16_t status, severity;
    TimeStamp stamp;
    std::int32_t pad;
    double value;
};
// GR carries six limits; CTRL adds the two control limits.
struct GrDouble {
    std::int16_t status, severity, precision, pad;
    char units[8];
    double upper_display, lower_display, upper_alarm, upper_warning, lower_warning, lower_alarm;
    double value;
};
struct CtrlDouble {
    std::int16_t status, severity, precision, pad;
    char units[8];
    double upper_display, lower_display, upper_alarm, upper_warning, lower_warning, lower_alarm,
        upper_control, lower_control;
    double value;
};

}  // namespace ca_client
