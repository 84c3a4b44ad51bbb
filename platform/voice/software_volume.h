// What the sound devices without an input mixer share: no microphone boost, and the wave-out volume as a
// software gain on the playout.
#pragma once

#include "telephony_internal.h" // telephony only: elsewhere include telephony/sdk/phone_sdk.h

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "voe/audio_device.h"

namespace voe {

class SoftwareVolumeDevice : public AudioDevice
{
  public:
    int MicrophoneBoostIsAvailable(bool &available) override
    {
        available = false;
        return 0;
    }
    int SetMicrophoneBoost(bool) override { return -1; }
    int MicrophoneBoost(bool &enabled) override
    {
        enabled = false;
        return 0;
    }
    int SetWaveOutVolume(uint16_t left, uint16_t right) override
    {
        volume_ = (static_cast<uint32_t>(left) + right) / 2;
        left_ = left;
        right_ = right;
        return 0;
    }
    int WaveOutVolume(uint16_t &left, uint16_t &right) override
    {
        left = left_;
        right = right_;
        return 0;
    }

  protected:
    // Scales the playout by the volume (on the audio thread).
    void ApplyVolume(int16_t *samples, size_t count) const
    {
        const uint32_t volume = volume_.load();
        if (volume == 0xffff)
            return;
        for (size_t i = 0; i < count; ++i)
            samples[i] = static_cast<int16_t>((samples[i] * static_cast<int32_t>(volume)) / 0xffff);
    }

  private:
    std::atomic<uint32_t> volume_{0xffff};
    uint16_t left_ = 0xffff, right_ = 0xffff;
};

} // namespace voe
