// One raw recording (the microphone's or a channel's playout): 16-bit mono PCM at 16 kHz, the format
// `MixPCMToWAV` reads, written from the engine's 8 kHz frames through a resampler of its own. The
// resampler exists only while the file is open, so audio that is not recorded costs nothing more.
#pragma once

#include "telephony_internal.h" // telephony only: elsewhere include telephony/sdk/phone_sdk.h

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>

#include "resampler.h"

namespace voe {

constexpr int kRecordingRateHz = 16000;
constexpr size_t kRecordingFrameSamples = 160; // 10 ms

class PcmRecording
{
  public:
    // Creates (or empties) the file; false when it cannot be made (Error() then says why).
    bool Open(const char *path);
    bool IsOpen() const { return file_ != nullptr; }
    // One 10 ms frame at the engine's 8 kHz (kInnerFrameSamples); nothing when not open. After a write
    // that failed (a full disk) nothing more is written: the recording is incomplete.
    void Write(const int16_t *frame);
    // `frames` 10 ms frames of silence.
    void WriteSilence(size_t frames);
    // Frames written since Open.
    size_t Frames() const { return frames_; }
    // Closes the file; false when none was open.
    bool Close();
    // The errno of what failed in the last recording (its creation, a write or the close), 0 when
    // nothing did; kept after Close until the next Open.
    int Error() const { return error_; }

  private:
    struct FileCloser
    {
        void operator()(std::FILE *f) const { std::fclose(f); }
    };
    std::unique_ptr<std::FILE, FileCloser> file_;
    std::unique_ptr<Resampler> up_;
    int error_ = 0;
    size_t frames_ = 0;
};

} // namespace voe
