// Log facade of the telephony engine: the SIP core, the SAL and the configuration store write through the
// RTP library's logger (bctoolbox). At start-up ua_log_init() installs a handler that discards every text,
// so nothing is printed; tests can look at the texts through a capture function.
#pragma once

#include "telephony_internal.h" // telephony only: elsewhere include telephony/sdk/phone_sdk.h

#include <stdarg.h>

#ifdef __cplusplus
extern "C" {
#endif

// The engine's level numbers (bctoolbox numbers its own levels differently).
enum UaLogLevel
{
    UA_LOG_DEBUG = 1,
    UA_LOG_MESSAGE = 2,
    UA_LOG_WARNING = 4,
    UA_LOG_ERROR = 8,
    UA_LOG_FATAL = 16
};

// Installs the discarding bctoolbox handler and the no-op libosip2 trace function; safe to call more than
// once and from any thread.
void ua_log_init(void);
// Only the no-op libosip2 trace function (also part of ua_log_init).
void ua_log_install_osip_noop_trace(void);
// libosip2's trace levels on while a capture is installed, off otherwise (its traces are discarded then, and
// an enabled level costs a time stamp and a formatting per trace).
void ua_log_osip_levels_follow_capture(void);

// The bctoolbox level of an engine level (unknown numbers count as message) and back.
int ua_log_level_to_bctbx(int level);
int ua_log_level_from_bctbx(int bctbx_level);

void ua_log(int level, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
void ua_logv(int level, const char *fmt, va_list args);

#define ua_debug(...) ua_log(UA_LOG_DEBUG, __VA_ARGS__)
#define ua_message(...) ua_log(UA_LOG_MESSAGE, __VA_ARGS__)
#define ua_warning(...) ua_log(UA_LOG_WARNING, __VA_ARGS__)
#define ua_error(...) ua_log(UA_LOG_ERROR, __VA_ARGS__)
#define ua_fatal(...) ua_log(UA_LOG_FATAL, __VA_ARGS__)

// Receives each formatted text (engine level) in place of the discarding handler; null stops it.
// Meant for tests. The function runs on the logging thread, with the capture lock held.
typedef void (*UaLogCaptureFunc)(int level, const char *text, void *user_data);
void ua_log_set_capture(UaLogCaptureFunc func, void *user_data);

#ifdef __cplusplus
}
#endif
