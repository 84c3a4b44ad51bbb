#include "pcm_recording.h"

#include "inner_rate.h"

namespace voe {

bool PcmRecording::Open(const char *path)
{
    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path, "wb"));
    if (file == nullptr)
        return false;
    file_ = std::move(file);
    up_ = std::make_unique<Resampler>(kInnerRateHz, kRecordingRateHz);
    return true;
}

void PcmRecording::Write(const int16_t *frame)
{
    if (file_ == nullptr)
        return;
    int16_t wide[kRecordingFrameSamples];
    up_->Process(frame, kInnerFrameSamples, wide, kRecordingFrameSamples);
    std::fwrite(wide, sizeof(int16_t), kRecordingFrameSamples, file_.get());
}

bool PcmRecording::Close()
{
    if (file_ == nullptr)
        return false;
    file_.reset();
    up_.reset();
    return true;
}

} // namespace voe
