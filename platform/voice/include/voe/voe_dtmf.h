// DTMF: events 0-9, 10 '*', 11 '#', 12-15 'A'-'D', 16 flash.
#pragma once

#include "telephony_internal.h" // telephony only: elsewhere include telephony/sdk/phone_sdk.h

namespace voe {

class VoiceEngine;

class VoEDtmf
{
  public:
    static VoEDtmf *GetInterface(VoiceEngine *voiceEngine);
    virtual int Release() = 0;

    // In band (outOfBand false): the event's two tones are mixed into the sent audio for lengthMs at
    // attenuationDb below full level. Out-of-band events are not supported (-1).
    virtual int SendTelephoneEvent(int channel, int eventCode, bool outOfBand = true, int lengthMs = 160,
                                   int attenuationDb = 10) = 0;
    virtual int SetSendTelephoneEventPayloadType(int channel, unsigned char type) = 0;

  protected:
    virtual ~VoEDtmf() = default;
};

} // namespace voe
