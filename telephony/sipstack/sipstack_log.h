// The stack's own diagnostic lines (dropped connections, wait failures). They go to the handler the
// program installs, and nowhere by default.
#pragma once

#include "telephony_internal.h" // telephony only: elsewhere include telephony/sdk/phone_sdk.h

typedef void (*SipStackLogHandler)(const char *line);
void sipstack_set_log_handler(SipStackLogHandler handler);
void sipstack_log(const char *format, ...) __attribute__((format(printf, 1, 2)));
