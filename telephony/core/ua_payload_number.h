// The RTP payload number of a payload type. The RTP library's PayloadType has no number field of its own;
// the telephony core keeps the number in the type's user data (as an integer, never as a pointer).
#pragma once

#include "telephony_internal.h" // telephony only: elsewhere include telephony/sdk/phone_sdk.h

#include <stdint.h>

#include <ortp/payloadtype.h>

static inline int ua_payload_type_get_number(const PayloadType *pt)
{
    return (int)(intptr_t)pt->user_data;
}

static inline void ua_payload_type_set_number(PayloadType *pt, int number)
{
    pt->user_data = (void *)(intptr_t)number;
}
