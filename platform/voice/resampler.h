// One direction of 10 ms mono resampling (speex, quality 3) between the engine's 8 kHz and the 16 kHz
// of the device and of the recordings.
#pragma once

#include "telephony_internal.h" // telephony only: elsewhere include telephony/sdk/phone_sdk.h

#include <cstddef>
#include <cstdint>

struct SpeexResamplerState_;

namespace voe {

class Resampler
{
  public:
    Resampler(int inRateHz, int outRateHz);
    ~Resampler();
    Resampler(const Resampler &) = delete;
    Resampler &operator=(const Resampler &) = delete;

    // `inCount` samples in, `outCount` (the same time at the output rate) out; the filter keeps its
    // history from one call to the next.
    void Process(const int16_t *in, size_t inCount, int16_t *out, size_t outCount);
    // Forgets the history, as for a stream that starts afresh.
    void Reset();

  private:
    SpeexResamplerState_ *state_ = nullptr;
};

} // namespace voe
