// Audio devices: counts, selection, microphone boost and wave-out volume.
#pragma once

#include "telephony_internal.h" // telephony only: elsewhere include telephony/sdk/phone_sdk.h

#include <cstdint>

#include "voe/common_types.h"

namespace voe {

class VoiceEngine;

class VoEHardware
{
  public:
    static VoEHardware *GetInterface(VoiceEngine *voiceEngine);
    virtual int Release() = 0;

    // Counts of a fresh device scan (devices plugged in after start are seen).
    virtual int GetNumOfRecordingDevices(int &devices) = 0;
    virtual int GetNumOfPlayoutDevices(int &devices) = 0;
    // Index -1 selects the default device; a running stream moves to it.
    virtual int SetRecordingDevice(int index, StereoChannel recordingChannel = kStereoBoth) = 0;
    virtual int SetPlayoutDevice(int index) = 0;

    // Passed to the audio device as they are.
    virtual int MicrophoneBoostIsAvailable(bool &available) = 0;
    virtual int SetMicrophoneBoost(bool enable) = 0;
    virtual int MicrophoneBoost(bool &enabled) = 0;
    virtual int SetWaveOutVolume(uint16_t volumeLeft, uint16_t volumeRight) = 0;
    virtual int WaveOutVolume(uint16_t &volumeLeft, uint16_t &volumeRight) = 0;

  protected:
    virtual ~VoEHardware() = default;
};

} // namespace voe
