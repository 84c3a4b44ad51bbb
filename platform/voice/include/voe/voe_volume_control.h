// Microphone volume (0-255; 255 leaves the captured level unchanged).
#pragma once

#include "telephony_internal.h" // telephony only: elsewhere include telephony/sdk/phone_sdk.h

namespace voe {

class VoiceEngine;

class VoEVolumeControl
{
  public:
    static VoEVolumeControl *GetInterface(VoiceEngine *voiceEngine);
    virtual int Release() = 0;

    virtual int SetMicVolume(unsigned int volume) = 0;

  protected:
    virtual ~VoEVolumeControl() = default;
};

} // namespace voe
