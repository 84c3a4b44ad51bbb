// External media interface (obtained and released; it has no operations of its own here).
#pragma once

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
