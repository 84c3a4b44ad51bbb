// The process thread's sleep: until a deadline on the steady clock, until it is woken, or until a
// time-out. The deadline is a kernel timer, so the audio thread can push it on period after period without
// waking the sleeper: a device that delivers on time never wakes it.
#pragma once

#include "telephony_internal.h" // telephony only: elsewhere include telephony/sdk/phone_sdk.h

#include <cstdint>

namespace voe {

class WakeTimer
{
  public:
    WakeTimer();
    ~WakeTimer();
    WakeTimer(const WakeTimer &) = delete;
    WakeTimer &operator=(const WakeTimer &) = delete;

    // The next deadline, in milliseconds of the steady clock (std::chrono::steady_clock); it replaces the
    // one before.
    void ArmAt(int64_t steadyMs);
    void Disarm();
    // Ends the current (or the next) Wait at once.
    void Wake();
    // Returns at the deadline, at Wake, or after `timeoutMs` (-1: no time-out), whichever comes first.
    void Wait(int timeoutMs);

  private:
    int timer_ = -1;
    int event_ = -1;
};

} // namespace voe
