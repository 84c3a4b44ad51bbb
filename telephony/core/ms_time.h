// Time and sleep helpers of the utility layer.
#pragma once

#include "telephony_internal.h" // telephony only: elsewhere include telephony/sdk/phone_sdk.h

#include <stdint.h>

#include "ms_export.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct MsTimeSpec
{
    int64_t tv_sec;
    int64_t tv_nsec;
} MsTimeSpec;

// A monotonic millisecond tick split into whole seconds and the remaining milliseconds in nanoseconds.
MS_EXPORT void ms_get_cur_time(MsTimeSpec *ret);
MS_EXPORT void ms_sleep(int seconds);
// Sleeps microseconds / 1000 ms (rounded down); below 1000 us it only yields.
MS_EXPORT void ms_usleep(uint64_t usec);

// For tests: a function that receives each sleep (in ms, 0 for a yield) in place of sleeping; null restores.
typedef void (*MsSleepHook)(unsigned int ms);
MS_HIDDEN void ms_set_sleep_hook(MsSleepHook hook);

#ifdef __cplusplus
}
#endif
