#include "ua_log.h"

#include <sys/time.h>
#include <time.h>

#include <bctoolbox/logging.h>
#include <osipparser2/osip_port.h>

#include <cstdio>
#include <mutex>

#include "ms_forever.h"

namespace {

// bctoolbox keeps a level mask per domain; the engine's texts use one domain of their own.
const char kDomain[] = "pl-core";

std::once_flag g_init_once;
// Lives for the process: the SDK's threads log while exit() runs.
MsForever<std::mutex> g_capture_lock;
UaLogCaptureFunc g_capture = nullptr;
void *g_capture_user = nullptr;

void discard_or_capture(const char *, BctbxLogLevel lev, const char *fmt, va_list args)
{
    std::lock_guard<std::mutex> lock(*g_capture_lock);
    if (g_capture == nullptr)
        return;
    char text[1024];
    vsnprintf(text, sizeof text, fmt, args);
    g_capture(ua_log_level_from_bctbx(lev), text, g_capture_user);
}

void osip_noop_trace(const char *, int, osip_trace_level_t, const char *, va_list) {}

} // namespace

extern "C" {

void ua_log_install_osip_noop_trace(void)
{
    osip_trace_initialize_func(TRACE_LEVEL0, osip_noop_trace);
    ua_log_osip_levels_follow_capture();
}

void ua_log_osip_levels_follow_capture(void)
{
    bool capturing;
    {
        std::lock_guard<std::mutex> lock(*g_capture_lock);
        capturing = g_capture != nullptr;
    }
    // libosip2 stamps and formats every enabled trace before it hands it on: with nobody to read them,
    // none is enabled.
    for (int level = TRACE_LEVEL0; level < END_TRACE_LEVEL; level++) {
        if (capturing)
            osip_trace_enable_level(static_cast<osip_trace_level_t>(level));
        else
            osip_trace_disable_level(static_cast<osip_trace_level_t>(level));
    }
}

void ua_log_init(void)
{
    std::call_once(g_init_once, [] {
        bctbx_set_log_handler(discard_or_capture);
        bctbx_set_log_level_mask(kDomain, BCTBX_LOG_DEBUG | BCTBX_LOG_TRACE | BCTBX_LOG_MESSAGE |
                                              BCTBX_LOG_WARNING | BCTBX_LOG_ERROR | BCTBX_LOG_FATAL);
        ua_log_install_osip_noop_trace();
    });
}

int ua_log_level_to_bctbx(int level)
{
    switch (level) {
    case UA_LOG_DEBUG:
        return BCTBX_LOG_DEBUG;
    case UA_LOG_WARNING:
        return BCTBX_LOG_WARNING;
    case UA_LOG_ERROR:
        return BCTBX_LOG_ERROR;
    case UA_LOG_FATAL:
        return BCTBX_LOG_FATAL;
    default:
        return BCTBX_LOG_MESSAGE;
    }
}

int ua_log_level_from_bctbx(int bctbx_level)
{
    switch (bctbx_level) {
    case BCTBX_LOG_DEBUG:
    case BCTBX_LOG_TRACE:
        return UA_LOG_DEBUG;
    case BCTBX_LOG_WARNING:
        return UA_LOG_WARNING;
    case BCTBX_LOG_ERROR:
        return UA_LOG_ERROR;
    case BCTBX_LOG_FATAL:
        return UA_LOG_FATAL;
    default:
        return UA_LOG_MESSAGE;
    }
}

void ua_logv(int level, const char *fmt, va_list args)
{
    ua_log_init();
    const auto lev = static_cast<BctbxLogLevel>(ua_log_level_to_bctbx(level));
    if (lev == BCTBX_LOG_FATAL) {
        // bctoolbox aborts the process after a fatal text; the engine reports the failure and goes on,
        // so its fatal texts go straight to the handler installed above.
        discard_or_capture(kDomain, lev, fmt, args);
        return;
    }
    bctbx_logv(kDomain, lev, fmt, args);
}

void ua_log(int level, const char *fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    ua_logv(level, fmt, args);
    va_end(args);
}

void ua_log_set_capture(UaLogCaptureFunc func, void *user_data)
{
    ua_log_init();
    {
        std::lock_guard<std::mutex> lock(*g_capture_lock);
        g_capture = func;
        g_capture_user = user_data;
    }
    ua_log_osip_levels_follow_capture();
}

} // extern "C"
