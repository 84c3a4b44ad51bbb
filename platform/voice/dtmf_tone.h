// In-band DTMF: the two tones of an event, mixed into audio at a given rate (the engine's 8 kHz: the
// highest tone, 1633 Hz, is well inside its band) for a given time.
#pragma once

#include "telephony_internal.h" // telephony only: elsewhere include telephony/sdk/phone_sdk.h

#include <cstddef>
#include <cstdint>

namespace voe {

// Low and high frequency of events 0-15 (0-9, '*', '#', 'A'-'D'); false for others.
bool DtmfFrequencies(int event, int &lowHz, int &highHz);

class DtmfToneGenerator
{
  public:
    explicit DtmfToneGenerator(int sampleRateHz) : rate_(sampleRateHz) {}
    // Starts (or restarts) an event; false for an event without tones.
    bool Start(int event, int lengthMs, int attenuationDb);
    bool Active() const { return remaining_ > 0; }
    // Adds the tones into `samples` (saturating) while the event lasts.
    void MixInto(int16_t *samples, size_t count);

  private:
    int rate_;
    size_t remaining_ = 0;
    double amplitude_ = 0;
    double phaseLow_ = 0, phaseHigh_ = 0, stepLow_ = 0, stepHigh_ = 0;
};

} // namespace voe
