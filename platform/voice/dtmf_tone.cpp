/*
 * Turns a DTMF event into two sine waves and adds them to existing audio: Start looks up the
 * frequencies and sets step, level and length, then each MixInto call carries on from the stored
 * phases until the length is used up.
 */
#include "dtmf_tone.h"

#include <cmath>

namespace voe {

bool DtmfFrequencies(int event, int &lowHz, int &highHz)
{
    static const int kLow[4] = {697, 770, 852, 941};
    static const int kHigh[4] = {1209, 1336, 1477, 1633};
    // Keypad position (row, column) of each event.
    static const int kRow[16] = {3, 0, 0, 0, 1, 1, 1, 2, 2, 2, 3, 3, 0, 1, 2, 3};
    static const int kCol[16] = {1, 0, 1, 2, 0, 1, 2, 0, 1, 2, 0, 2, 3, 3, 3, 3};
    if (event < 0 || event > 15)
        return false;
    // Event 5 has row 1 and column 1, so it gives 770 and 1336 Hz.
    lowHz = kLow[kRow[event]];
    highHz = kHigh[kCol[event]];
    return true;
}

bool DtmfToneGenerator::Start(int event, int lengthMs, int attenuationDb)
{
    // A refused event returns before any field is written, so a tone already running goes on.
    int low = 0, high = 0;
    if (!DtmfFrequencies(event, low, high) || lengthMs <= 0)
        return false;
    constexpr double kTwoPi = 6.283185307179586;
    stepLow_ = kTwoPi * low / rate_;
    stepHigh_ = kTwoPi * high / rate_;
    phaseLow_ = phaseHigh_ = 0;
    // Each tone attenuationDb below full level, their sum kept inside the sample range.
    amplitude_ = 32767.0 * std::pow(10.0, -attenuationDb / 20.0);
    // At 6 dB the level would be about 16422; capped at 16383, two peaks together reach 32766.
    if (amplitude_ > 16383.0)
        amplitude_ = 16383.0;
    // 100 ms at 8000 Hz is 800 samples.
    remaining_ = static_cast<size_t>(lengthMs) * static_cast<size_t>(rate_) / 1000;
    return true;
}

void DtmfToneGenerator::MixInto(int16_t *samples, size_t count)
{
    for (size_t i = 0; i < count && remaining_ > 0; ++i, --remaining_) {
        const double tone = amplitude_ * (std::sin(phaseLow_) + std::sin(phaseHigh_));
        phaseLow_ += stepLow_;
        phaseHigh_ += stepHigh_;
        long v = std::lround(samples[i] + tone);
        if (v > 32767)
            v = 32767;
        if (v < -32768)
            v = -32768;
        samples[i] = static_cast<int16_t>(v);
    }
}

} // namespace voe
