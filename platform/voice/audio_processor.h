// The audio processing of the engine over webrtc-audio-processing: echo cancellation (fed the playout
// as far-end reference), noise suppression and gain control of the captured audio,
// and a noise suppressor for a channel's received audio. 16 kHz mono, 10 ms frames.
#pragma once

#include "telephony_internal.h" // telephony only: elsewhere include telephony/sdk/phone_sdk.h

#include <cstddef>
#include <cstdint>
#include <memory>

#include "voe/common_types.h"

namespace webrtc {
class AudioProcessing;
class AudioFrame;
} // namespace webrtc

namespace voe {

class CaptureProcessor
{
  public:
    CaptureProcessor();
    ~CaptureProcessor();
    bool Valid() const { return apm_ != nullptr; }

    int SetNs(bool enable, NsModes mode);
    int SetEc(bool enable, EcModes mode);
    int SetAgc(bool enable, AgcModes mode);
    void SetStreamDelayMs(int delayMs) { delayMs_ = delayMs; }

    // The 10 ms that was just played (far end) and the 10 ms just captured (processed in place).
    void AnalyzePlayout(const int16_t *samples, size_t count);
    void ProcessCapture(int16_t *samples, size_t count);

  private:
    webrtc::AudioProcessing *apm_ = nullptr;
    std::unique_ptr<webrtc::AudioFrame> far_;
    std::unique_ptr<webrtc::AudioFrame> near_;
    bool ecOn_ = false;
    bool anyOn_ = false;
    bool nsOn_ = false, agcOn_ = false;
    int delayMs_ = 40;
};

// Noise suppression only, for received audio: 10 ms at 8 kHz (the decoded narrow band, half the work of
// the same audio resampled) or 16 kHz.
class ReceiveNoiseSuppressor
{
  public:
    ReceiveNoiseSuppressor();
    ~ReceiveNoiseSuppressor();
    int Set(bool enable, NsModes mode);
    bool Enabled() const { return enabled_; }
    void Process(int16_t *samples, size_t count, int rateHz);

  private:
    webrtc::AudioProcessing *apm_ = nullptr;
    std::unique_ptr<webrtc::AudioFrame> frame_;
    bool enabled_ = false;
};

} // namespace voe
