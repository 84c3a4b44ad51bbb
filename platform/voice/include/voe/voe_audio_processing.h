// Noise suppression, echo cancellation and gain control of the captured audio, and noise
// suppression of a channel's received audio.
#pragma once

#include "telephony_internal.h" // telephony only: elsewhere include telephony/sdk/phone_sdk.h

#include "voe/common_types.h"

namespace voe {

class VoiceEngine;

class VoEAudioProcessing
{
  public:
    static VoEAudioProcessing *GetInterface(VoiceEngine *voiceEngine);
    virtual int Release() = 0;

    virtual int SetNsStatus(bool enable, NsModes mode = kNsUnchanged) = 0;
    virtual int SetEcStatus(bool enable, EcModes mode = kEcUnchanged) = 0;
    // The adaptive analog mode runs as adaptive digital gain: the devices offer no analog control.
    virtual int SetAgcStatus(bool enable, AgcModes mode = kAgcUnchanged) = 0;
    virtual int SetRxNsStatus(int channel, bool enable, NsModes mode = kNsUnchanged) = 0;

  protected:
    virtual ~VoEAudioProcessing() = default;
};

} // namespace voe
