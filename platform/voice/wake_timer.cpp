#include "wake_timer.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace voe {

namespace {

// Without the kernel's timer or event (never seen on Linux) the sleep falls back to this period.
constexpr int kFallbackPeriodMs = 20;

} // namespace

WakeTimer::WakeTimer()
    : timer_(timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC)),
      event_(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC))
{
}

WakeTimer::~WakeTimer()
{
    for (int fd : {timer_, event_})
        if (fd >= 0)
            close(fd);
}

void WakeTimer::ArmAt(int64_t steadyMs)
{
    if (timer_ < 0)
        return;
    // std::chrono::steady_clock is CLOCK_MONOTONIC; a deadline already past fires at once (0 would disarm).
    itimerspec when{};
    when.it_value.tv_sec = static_cast<time_t>(std::max<int64_t>(steadyMs, 1) / 1000);
    when.it_value.tv_nsec = static_cast<long>(std::max<int64_t>(steadyMs, 1) % 1000 * 1000000);
    timerfd_settime(timer_, TFD_TIMER_ABSTIME, &when, nullptr);
}

void WakeTimer::Disarm()
{
    if (timer_ < 0)
        return;
    const itimerspec never{};
    timerfd_settime(timer_, 0, &never, nullptr);
}

void WakeTimer::Wake()
{
    if (event_ < 0)
        return;
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = write(event_, &one, sizeof one);
}

void WakeTimer::Wait(int timeoutMs)
{
    if (timer_ < 0 || event_ < 0) {
        poll(nullptr, 0, timeoutMs < 0 ? kFallbackPeriodMs : std::min(timeoutMs, kFallbackPeriodMs));
        return;
    }
    pollfd fds[2] = {{timer_, POLLIN, 0}, {event_, POLLIN, 0}};
    if (poll(fds, 2, timeoutMs) <= 0)
        return; // the time-out, or a signal
    uint64_t count = 0;
    for (const pollfd &p : fds)
        if ((p.revents & POLLIN) != 0) [[maybe_unused]]
            const ssize_t got = read(p.fd, &count, sizeof count);
}

} // namespace voe
