// The voice engine object and its base interface: initialisation, channels, send/receive/playout.
//
// Every sub-interface is obtained with `X::GetInterface(engine)` (null for a null engine) and given
// back with `Release()`, which returns the number of references still held. `VoiceEngine::Delete`
// refuses (false) while any interface is still held.
#pragma once

#include "telephony_internal.h" // telephony only: elsewhere include telephony/sdk/phone_sdk.h

#include "voe/common_types.h"

namespace voe {

class VoiceEngine
{
  public:
    // A new engine; it uses the process-wide engine configuration (see engine_config.h).
    static VoiceEngine *Create();
    // Deletes the engine and sets the pointer to null; false when the pointer is null or interfaces
    // are still held.
    static bool Delete(VoiceEngine *&voiceEngine);

  protected:
    VoiceEngine() = default;
    virtual ~VoiceEngine() = default;
};

class VoEBase
{
  public:
    static VoEBase *GetInterface(VoiceEngine *voiceEngine);
    virtual int Release() = 0;

    virtual int RegisterVoiceEngineObserver(VoiceEngineObserver &observer) = 0;
    // Opens the default audio devices; -1 (VE_AUDIO_DEVICE_MODULE_ERROR) when there is none.
    virtual int Init() = 0;
    virtual int Terminate() = 0;
    // A new channel number (0 or more), or -1.
    virtual int CreateChannel() = 0;
    virtual int DeleteChannel(int channel) = 0;
    virtual int StartReceive(int channel) = 0;
    virtual int StopListen(int channel) = 0;
    virtual int StartPlayout(int channel) = 0;
    virtual int StopPlayout(int channel) = 0;
    virtual int StartSend(int channel) = 0;
    virtual int StopSend(int channel) = 0;
    // The code of the last failure (voe_errors.h).
    virtual int LastError() = 0;

  protected:
    virtual ~VoEBase() = default;
};

} // namespace voe
