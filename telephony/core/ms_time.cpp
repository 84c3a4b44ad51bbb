/*
 * Reads a monotonic clock in whole milliseconds and sends both sleep functions through sleep_ms,
 * where an installed hook replaces the real wait.
 */
#include "ms_time.h"

#include <sched.h>
#include <time.h>

#include <atomic>

namespace {

std::atomic<MsSleepHook> g_sleep_hook{nullptr};

void sleep_ms(unsigned int ms)
{
    if (MsSleepHook hook = g_sleep_hook.load()) {
        hook(ms);
        return;
    }
    if (ms == 0) {
        sched_yield();
        return;
    }
    struct timespec ts;
    ts.tv_sec = ms / 1000;
    ts.tv_nsec = static_cast<long>(ms % 1000) * 1000000L;
    while (nanosleep(&ts, &ts) != 0) {
        // interrupted by a signal: sleep the rest
    }
}

} // namespace

extern "C" {

void ms_get_cur_time(MsTimeSpec *ret)
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    // Drops what is below a millisecond: 5 s and 123456789 ns become 5123 ms, stored as 5 s and
    // 123000000 ns.
    const int64_t ms = static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
    ret->tv_sec = ms / 1000;
    ret->tv_nsec = (ms % 1000) * 1000000;
}

void ms_sleep(int seconds)
{
    sleep_ms(seconds > 0 ? static_cast<unsigned int>(seconds) * 1000u : 0u);
}

void ms_usleep(uint64_t usec)
{
    // Rounds down: 2500 gives 2 ms, and less than 1000 gives 0, which without a hook only yields
    // the processor.
    sleep_ms(static_cast<unsigned int>(usec / 1000));
}

void ms_set_sleep_hook(MsSleepHook hook)
{
    g_sleep_hook.store(hook);
}

} // extern "C"
