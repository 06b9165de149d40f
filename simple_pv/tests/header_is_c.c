/* The public header must stay plain C: this file is compiled as C. */
#include "simple_pv/simple_pv.h"

#include <stddef.h>

/* The descriptors' layout is part of the interface. */
_Static_assert(offsetof(simple_pv_int32_t, read_only) == 16, "int32 flag");
_Static_assert(offsetof(simple_pv_int32_t, alarm_high) == 20, "int32 limits");
_Static_assert(sizeof(simple_pv_int32_t) == 40, "int32 size");
_Static_assert(offsetof(simple_pv_float64_t, read_only) == 16, "float64 flag");
_Static_assert(offsetof(simple_pv_float64_t, alarm_high) == 24, "float64 limits");
_Static_assert(sizeof(simple_pv_float64_t) == 56, "float64 size");
_Static_assert(offsetof(simple_pv_string_t, read_only) == 32, "string flag");

int simple_pv_header_is_c(void) { return SIMPLE_PV_STRING_SIZE; }
