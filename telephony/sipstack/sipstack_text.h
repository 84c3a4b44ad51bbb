// Bounded copies into the stack's fixed-size text fields: at most size - 1 characters, always ended.
#pragma once

#include "telephony_internal.h" // telephony only: elsewhere include telephony/sdk/phone_sdk.h

#include <stddef.h>
#include <string.h>

inline void sip_copy_text(char *dst, size_t size, const char *src)
{
    if (size == 0)
        return;
    size_t n = src ? strnlen(src, size - 1) : 0;
    memcpy(dst, src ? src : "", n);
    dst[n] = '\0';
}

template <size_t N> inline void sip_copy_text(char (&dst)[N], const char *src)
{
    sip_copy_text(dst, N, src);
}
