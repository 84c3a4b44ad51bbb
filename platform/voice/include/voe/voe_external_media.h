// External media interface (obtained and released; it has no operations of its own here).
#pragma once

#include "telephony_internal.h" // telephony only: elsewhere include telephony/sdk/phone_sdk.h

namespace voe {

class VoiceEngine;

class VoEExternalMedia
{
  public:
    static VoEExternalMedia *GetInterface(VoiceEngine *voiceEngine);
    virtual int Release() = 0;

  protected:
    virtual ~VoEExternalMedia() = default;
};

} // namespace voe
