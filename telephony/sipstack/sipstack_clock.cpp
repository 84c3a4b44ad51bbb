/*
 * Reads time through an atomic function pointer, loaded once per call so that a concurrent reset
 * cannot null it between test and use.
 */
#include "sipstack_clock.h"

#include <atomic>
#include <time.h>

namespace {

int64_t monotonic_ms()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

std::atomic<SipStackClock> g_clock{nullptr};

} // namespace

int64_t sipstack_now_ms(void)
{
    SipStackClock clock = g_clock.load();
    return clock ? clock() : monotonic_ms();
}

void sipstack_set_clock(SipStackClock clock)
{
    g_clock.store(clock);
}
