// RTP/RTCP settings interface (obtained and released; it has no operations of its own here).
#pragma once

#include "telephony_internal.h" // telephony only: elsewhere include telephony/sdk/phone_sdk.h

namespace voe {

class VoiceEngine;

class VoERTP_RTCP
{
  public:
    static VoERTP_RTCP *GetInterface(VoiceEngine *voiceEngine);
    virtual int Release() = 0;

  protected:
    virtual ~VoERTP_RTCP() = default;
};

} // namespace voe
