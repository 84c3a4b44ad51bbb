/*
 * Formats failure texts into a 256-byte buffer, cutting longer ones, and logs them after the
 * caller's context as arguments, never as the format.
 */
#include "media_log.h"

#include <cstdio>

void media_log_call_failed(const char *context, const char *function, int code)
{
    char text[256];
    std::snprintf(text, sizeof text, "Call %s() failed, Error code is : %d\n", function, code);
    MEDIA_LOG("%s%s", context, text);
}

void media_log_error_code(const char *context, int code)
{
    char text[256];
    std::snprintf(text, sizeof text, "Error code is : %d\n", code);
    MEDIA_LOG("%s%s", context, text);
}
