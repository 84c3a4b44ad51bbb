// Speech played faster or slower without changing its pitch, over libsonic: what the receive playout
// and the device's margin use to change their delay inside speech.
//
// The stream keeps about two of the longest pitch periods it looks for (65 Hz: 31 ms at 8 kHz) before it
// gives out time-scaled audio, so it only stands in the path while the speed is not 1: at speed 1 what is
// written passes straight through to the output (nothing held back).
#pragma once

#include "telephony_internal.h" // telephony only: elsewhere include telephony/sdk/phone_sdk.h

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

struct sonicStreamStruct;

namespace voe {

class TimeScaler
{
  public:
    explicit TimeScaler(int rateHz);
    ~TimeScaler();
    TimeScaler(const TimeScaler &) = delete;
    TimeScaler &operator=(const TimeScaler &) = delete;

    // False when the stream could not be made (no memory): then nothing is scaled.
    bool Ready() const { return stream_ != nullptr; }
    // Forgets what it holds; speed 1.
    void Restart();
    // 1 plays as written, above 1 faster (less time), below 1 slower.
    void SetSpeed(float speed);
    float Speed() const { return speed_; }
    void Write(const int16_t *samples, size_t count);
    // Gives out what it holds unscaled (speed 1 from now on), when no more input can come in time.
    void Drain();
    // Up to `capacity` samples of the scaled output; how many.
    size_t Read(int16_t *out, size_t capacity);
    // All of the scaled output there is, after what `out` holds.
    void ReadAll(std::vector<int16_t> &out);
    // Input written and not yet given out, in input samples (an estimate while scaling).
    size_t PendingInput() const { return pending_ > 0 ? static_cast<size_t>(pending_) : 0; }

  private:
    int rateHz_;
    sonicStreamStruct *stream_ = nullptr;
    float speed_ = 1.0f;
    double pending_ = 0;
};

} // namespace voe
