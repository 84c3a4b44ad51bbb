// RTP/RTCP settings interface (obtained and released; it has no operations of its own here).
#pragma once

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
