// SalAuthInfo: the credentials that the SAL gives to the SIP stack for a request waiting for them.
#pragma once

#include "telephony_internal.h" // telephony only: elsewhere include telephony/sdk/phone_sdk.h

#ifdef __cplusplus
extern "C" {
#endif

typedef struct SalAuthInfo
{
    char *username;
    char *userid;
    char *password;
    char *realm;
} SalAuthInfo;

// Every text null.
SalAuthInfo *sal_auth_info_new(void);
// Copies every non-null text.
SalAuthInfo *sal_auth_info_clone(const SalAuthInfo *info);
void sal_auth_info_delete(SalAuthInfo *info);

#ifdef __cplusplus
}
#endif
