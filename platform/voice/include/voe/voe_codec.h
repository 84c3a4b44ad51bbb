// Codec list and the channel's send and receive codec.
#pragma once

#include "telephony_internal.h" // telephony only: elsewhere include telephony/sdk/phone_sdk.h

#include "voe/common_types.h"

namespace voe {

class VoiceEngine;

class VoECodec
{
  public:
    static VoECodec *GetInterface(VoiceEngine *voiceEngine);
    virtual int Release() = 0;

    virtual int NumOfCodecs() = 0;
    virtual int GetCodec(int index, CodecInst &codec) = 0;
    virtual int SetSendCodec(int channel, const CodecInst &codec) = 0;
    virtual int SetRecPayloadType(int channel, const CodecInst &codec) = 0;
    virtual int SetVADStatus(int channel, bool enable, VadModes mode = kVadConventional,
                             bool disableDTX = false) = 0;

  protected:
    virtual ~VoECodec() = default;
};

} // namespace voe
