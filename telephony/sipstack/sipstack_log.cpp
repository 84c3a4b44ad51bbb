/*
 * Formats a diagnostic line only when a handler is installed, cutting it at 511 characters; the
 * buffer is local, so the handler must copy what it keeps.
 */
#include "sipstack_log.h"

#include <atomic>
#include <stdarg.h>
#include <stdio.h>

namespace {
std::atomic<SipStackLogHandler> g_handler{nullptr};
}

void sipstack_set_log_handler(SipStackLogHandler handler)
{
    g_handler.store(handler);
}

void sipstack_log(const char *format, ...)
{
    SipStackLogHandler handler = g_handler.load();
    if (!handler)
        return;
    char line[512];
    va_list ap;
    va_start(ap, format);
    vsnprintf(line, sizeof line, format, ap);
    va_end(ap);
    handler(line);
}
