// The stack's own diagnostic lines (dropped connections, wait failures). They go to the handler the
// program installs, and nowhere by default.
#pragma once

typedef void (*SipStackLogHandler)(const char *line);
void sipstack_set_log_handler(SipStackLogHandler handler);
void sipstack_log(const char *format, ...) __attribute__((format(printf, 1, 2)));
