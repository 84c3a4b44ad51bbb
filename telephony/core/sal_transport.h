// SIP transports as the SAL names them.
#pragma once

#include "telephony_internal.h" // telephony only: elsewhere include telephony/sdk/phone_sdk.h

#ifdef __cplusplus
extern "C" {
#endif

typedef enum SalTransport : int
{
    SAL_TRANSPORT_UDP = 0,
    SAL_TRANSPORT_TCP = 1,
    SAL_TRANSPORT_TLS = 2,
    SAL_TRANSPORT_DTLS = 3
} SalTransport;

// "udp", "tcp", "tls", "dtls"; null (with an error logged) for any other value.
const char *sal_transport_to_string(SalTransport transport);
// Compares without case; any other text gives UDP with a warning.
SalTransport sal_transport_parse(const char *text);

#ifdef __cplusplus
}
#endif
