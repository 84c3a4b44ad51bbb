// Monotonic milliseconds for the stack's waits and keep-alive deadline. Tests may replace the source.
#pragma once

#include "telephony_internal.h" // telephony only: elsewhere include telephony/sdk/phone_sdk.h

#include <stdint.h>

int64_t sipstack_now_ms(void);
typedef int64_t (*SipStackClock)(void);
void sipstack_set_clock(SipStackClock clock); // NULL restores the system's monotonic clock
