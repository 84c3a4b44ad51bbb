// Logging of the voice glue: lines go to the engine's trace facility under the "UA" module, which
// writes them nowhere unless a trace callback is installed.
#pragma once

#include "telephony_internal.h" // telephony only: elsewhere include telephony/sdk/phone_sdk.h

#define MEDIA_LOG(...) ::voe::Trace::Add(::voe::kTraceStateInfo, ::voe::kTraceUa, -1, __VA_ARGS__)

#include "voe/trace.h"

// Logs "Call <function>() failed, Error code is : <code>" after the given context text.
void media_log_call_failed(const char *context, const char *function, int code);
// Logs "<context>Error code is : <code>".
void media_log_error_code(const char *context, int code);
