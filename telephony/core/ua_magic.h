// Magic numbers at the start of the core's records, checked before a user pointer of the SAL is trusted.
#pragma once

#include "telephony_internal.h" // telephony only: elsewhere include telephony/sdk/phone_sdk.h

#ifdef __cplusplus
extern "C" {
#endif

#define UA_CALL_MAGIC 0x3343         // first int of a UaCall
#define UA_PROXY_CONFIG_MAGIC 0x7979 // first int of a UaProxyConfig

// The pointer when it is non-null and begins with UA_CALL_MAGIC, else null.
void *is_a_ua_call(void *pointer);

#ifdef __cplusplus
}
#endif
