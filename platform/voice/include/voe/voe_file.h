// Recording the microphone and a channel's playout to raw 16-bit PCM files at 16 kHz, and mixing two
// such files into one WAV file.
#pragma once

#include "telephony_internal.h" // telephony only: elsewhere include telephony/sdk/phone_sdk.h

#include "voe/common_types.h"

namespace voe {

class VoiceEngine;

class VoEFile
{
  public:
    static VoEFile *GetInterface(VoiceEngine *voiceEngine);
    virtual int Release() = 0;

    // compression must be null (raw PCM); maxSizeBytes -1 means no limit.
    virtual int StartRecordingMicrophone(const char *fileNameUTF8, CodecInst *compression = nullptr,
                                         int maxSizeBytes = -1) = 0;
    virtual int StopRecordingMicrophone() = 0;
    virtual int StartRecordingPlayout(int channel, const char *fileNameUTF8, CodecInst *compression = nullptr,
                                      int maxSizeBytes = -1) = 0;
    virtual int StopRecordingPlayout(int channel) = 0;
    // Sums the two raw 16 kHz files sample by sample (saturated) into an L16 16 kHz mono WAV file that
    // ends with the shorter input. 0, or -1 with VE_BAD_FILE (a WAV file that cannot be written whole is
    // removed).
    virtual int MixPCMToWAV(const char *fileNameInUTF8, const char *fileNameInUTF8_1,
                            const char *fileNameOutUTF8) = 0;
    // A recording file that could not be made or written completely (a full disk, a read-only folder)
    // makes its start, its stop or the mix fail with VE_BAD_FILE. This gives the errno of the first such
    // failure since the last call, or 0, and forgets it.
    virtual int TakeFileError() = 0;

  protected:
    virtual ~VoEFile() = default;
};

} // namespace voe
