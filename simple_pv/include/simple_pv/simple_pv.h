/*
 * simple_pv: a small EPICS Channel Access server for scalar process variables.
 *
 * A server publishes variables under a prefix: a variable added with the name
 * "_UPTIME" on a server created with the prefix "X2:DAQ" is seen by clients as
 * "X2:DAQ_UPTIME". Numeric variables are read in place, with atomic loads,
 * through the data pointers given here, so those pointers must stay valid
 * until the server is destroyed. Text variables are read and written through
 * callbacks.
 *
 * The server does no work on its own: every name search, connection, request
 * and monitor update is handled inside simple_pv_server_update, on the calling
 * thread, without blocking. All functions of one server must be called from
 * one thread at a time.
 *
 * Name searches are answered on UDP port EPICS_CAS_SERVER_PORT (else
 * EPICS_CA_SERVER_PORT, else 5064); connections are accepted on the same TCP
 * port, or on a port chosen by the system when that one is taken.
 */
#ifndef SIMPLE_PV_SIMPLE_PV_H
#define SIMPLE_PV_SIMPLE_PV_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Longest text a Channel Access string carries, its terminating NUL included. */
#define SIMPLE_PV_STRING_SIZE 40

#if defined(__GNUC__)
#define SIMPLE_PV_API __attribute__((visibility("default")))
#else
#define SIMPLE_PV_API
#endif

typedef void* simple_pv_handle;

/*
 * The four limits of a numeric variable. A value above alarm_high or below
 * alarm_low is reported with a major alarm, one above warn_high or below
 * warn_low with a minor alarm. They are also the display, alarm, warning and
 * control limits that clients read with the GR and CTRL request forms.
 *
 * read_only: nonzero refuses client writes. Numeric variables are always
 * served read-only: their owners write them, clients only read them.
 */
typedef struct simple_pv_int32 {
    const char* name;
    int32_t* data;
    int32_t read_only;
    int32_t alarm_high;
    int32_t alarm_low;
    int32_t warn_high;
    int32_t warn_low;
} simple_pv_int32_t;

typedef struct simple_pv_uint16 {
    const char* name;
    uint16_t* data;
    int32_t read_only;
    uint16_t alarm_high;
    uint16_t alarm_low;
    uint16_t warn_high;
    uint16_t warn_low;
} simple_pv_uint16_t;

typedef struct simple_pv_float32 {
    const char* name;
    float* data;
    int32_t read_only;
    float alarm_high;
    float alarm_low;
    float warn_high;
    float warn_low;
} simple_pv_float32_t;

typedef struct simple_pv_float64 {
    const char* name;
    double* data;
    int32_t read_only;
    double alarm_high;
    double alarm_low;
    double warn_high;
    double warn_low;
} simple_pv_float64_t;

/*
 * A text value as handed from a get callback to the server. Made by
 * string_value_create; is_set is 0 for "no value", which clients see as an
 * empty text with an invalid (undefined) alarm. Longer texts are cut to
 * SIMPLE_PV_STRING_SIZE - 1 bytes.
 */
typedef struct simple_pv_string_value {
    int32_t is_set;
    char text[SIMPLE_PV_STRING_SIZE];
} simple_pv_string_value_t;

/* Returns the current text of the variable whose data pointer is given. */
typedef simple_pv_string_value_t (*simple_pv_string_get_t)(void* data);
/* Stores a text written by a client; returns nonzero when it was accepted. */
typedef int (*simple_pv_string_set_t)(void* data, const char* text);

typedef struct simple_pv_string {
    const char* name;
    void* data;
    simple_pv_string_get_t get;
    simple_pv_string_set_t set;
    int32_t read_only;
} simple_pv_string_t;

/*
 * Creates a server for variables under prefix (copied). pvs and pv_count are
 * reserved and must be NULL and 0. Returns NULL, with the reason on standard
 * error, when the server cannot be set up.
 */
SIMPLE_PV_API simple_pv_handle simple_pv_server_create(const char* prefix, const void* pvs, int pv_count);

/*
 * Add a variable; the name is copied, the data pointer is kept. Return 1 on
 * success, 0 when the server handle, name or data is missing or the name is
 * already served.
 */
SIMPLE_PV_API int simple_pv_server_add_int32(simple_pv_handle server, simple_pv_int32_t pv);
SIMPLE_PV_API int simple_pv_server_add_uint16(simple_pv_handle server, simple_pv_uint16_t pv);
SIMPLE_PV_API int simple_pv_server_add_float32(simple_pv_handle server, simple_pv_float32_t pv);
SIMPLE_PV_API int simple_pv_server_add_float64(simple_pv_handle server, simple_pv_float64_t pv);
SIMPLE_PV_API int simple_pv_server_add_string(simple_pv_handle server, simple_pv_string_t pv);

/* Serves whatever is pending, without blocking. Returns 0, or -1 for a NULL handle. */
SIMPLE_PV_API int simple_pv_server_update(simple_pv_handle server);

/* Closes every connection, frees the server and sets *server to NULL. */
SIMPLE_PV_API void simple_pv_server_destroy(simple_pv_handle* server);

/* The text value of a NUL-terminated text, or "no value" for NULL. */
SIMPLE_PV_API simple_pv_string_value_t string_value_create(const char* text);

#ifdef __cplusplus
}
#endif

#endif /* SIMPLE_PV_SIMPLE_PV_H */
