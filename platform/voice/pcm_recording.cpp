/*
 * Writes 8 kHz frames to a raw file at 16 kHz. Open makes the file and its resampler, Write
 * converts and appends one frame, and Close gives up both. The first write failure stays in error_
 * and stops further writes until a later Open succeeds.
 */
#include "pcm_recording.h"

#include <cerrno>
#include <cstring>

#include "inner_rate.h"
#include "voe/trace.h"

namespace voe {

namespace {

// The errno of a failed file operation; EIO when the library left none.
int FailedErrno()
{
    return errno != 0 ? errno : EIO;
}

} // namespace

bool PcmRecording::Open(const char *path)
{
    errno = 0;
    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path, "wb"));
    if (file == nullptr) {
        error_ = FailedErrno();
        return false;
    }
    file_ = std::move(file);
    // A new resampler for each recording, so no state carries over from the one before.
    up_ = std::make_unique<Resampler>(kInnerRateHz, kRecordingRateHz);
    error_ = 0;
    frames_ = 0;
    return true;
}

void PcmRecording::Write(const int16_t *frame)
{
    if (file_ == nullptr || error_ != 0)
        return;
    ++frames_;
    int16_t wide[kRecordingFrameSamples];
    up_->Process(frame, kInnerFrameSamples, wide, kRecordingFrameSamples);
    errno = 0;
    if (std::fwrite(wide, sizeof(int16_t), kRecordingFrameSamples, file_.get()) != kRecordingFrameSamples) {
        error_ = FailedErrno();
        Trace::Add(kTraceError, kTraceVoice, -1, "recording write failed: %s", std::strerror(error_));
    }
}

void PcmRecording::WriteSilence(size_t frames)
{
    static const int16_t kSilence[kInnerFrameSamples] = {};
    // Silence takes the same path through the resampler as sound; a failed write ends the loop
    // early.
    for (size_t i = 0; i < frames && file_ != nullptr && error_ == 0; ++i)
        Write(kSilence);
}

bool PcmRecording::Close()
{
    if (file_ == nullptr)
        return false;
    // release() gives up ownership before fclose, so FileCloser cannot close the stream a second
    // time.
    errno = 0;
    // What the stream still buffers reaches the file here.
    if (std::fclose(file_.release()) != 0 && error_ == 0) {
        error_ = FailedErrno();
        Trace::Add(kTraceError, kTraceVoice, -1, "recording write failed: %s", std::strerror(error_));
    }
    up_.reset();
    return true;
}

} // namespace voe
