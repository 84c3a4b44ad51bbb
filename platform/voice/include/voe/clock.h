// The engine's clock (packet time-out, RTCP intervals). Tests install a FakeClock.
#pragma once

#include "telephony_internal.h" // telephony only: elsewhere include telephony/sdk/phone_sdk.h

#include <atomic>
#include <cstdint>

namespace voe {

class Clock
{
  public:
    virtual ~Clock() = default;
    virtual int64_t NowMs() const = 0;
};

// Monotonic system time.
class SystemClock : public Clock
{
  public:
    int64_t NowMs() const override;
};

// Time that moves only when told to.
class FakeClock : public Clock
{
  public:
    explicit FakeClock(int64_t startMs = 1000000) : now_(startMs) {}
    int64_t NowMs() const override { return now_.load(); }
    void AdvanceMs(int64_t ms) { now_ += ms; }

  private:
    std::atomic<int64_t> now_;
};

} // namespace voe
