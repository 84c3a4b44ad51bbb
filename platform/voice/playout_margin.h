// The sound server device's playout margin: the prefill its playout queue is kept at ahead of the sink.
//
// It starts at the least. When the playout ran dry (the device's thread came later than the margin), it
// grows by a step, up to the most; after a calm spell of a few seconds without one it steps back, and the
// step is given back in the playout itself: quiet periods are left out, and speech is played a little
// faster (time_scaler.h) until the queue holds that much less. The scaler only stands in the playout
// while a step is being given back.
#pragma once

#include "telephony_internal.h" // telephony only: elsewhere include telephony/sdk/phone_sdk.h

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "time_scaler.h"

namespace voe {

class PlayoutMargin
{
  public:
    // Bytes of 16-bit mono playout at `rateHz`, in periods of `periodSamples`.
    PlayoutMargin(uint32_t leastBytes, uint32_t stepBytes, uint32_t mostBytes, int rateHz,
                  size_t periodSamples);

    // The margin now (read from any thread).
    uint32_t Bytes() const { return bytes_.load(); }
    // A new stream: the least, nothing to give back.
    void Reset();
    // The playout ran dry: the margin grows, and what was being given back no longer is. The new margin.
    uint32_t OnUnderrun();
    // This playout (whole periods) is about to be written: shorter while a step is given back.
    void Apply(std::vector<int16_t> &playout);
    // Samples of the margin still to give back.
    size_t Owed() const { return owed_; }

  private:
    void LeaveOutQuietPeriods(std::vector<int16_t> &playout);
    void PlayFaster(std::vector<int16_t> &playout);

    const uint32_t least_, step_, most_;
    const size_t period_;
    const size_t calmPeriods_;
    std::atomic<uint32_t> bytes_;
    size_t calm_ = 0; // periods since the last underrun or step back
    size_t owed_ = 0; // samples still to take out of the playout
    bool scaling_ = false;
    TimeScaler scaler_;
    std::vector<int16_t> out_;
};

} // namespace voe
