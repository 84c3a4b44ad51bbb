// The audio processing of the engine over webrtc-audio-processing: echo cancellation (fed the playout
// as far-end reference), noise suppression and gain control of the captured audio,
// and a noise suppressor for a channel's received audio. Mono 10 ms frames at the engine's 8 kHz: the
// coder keeps no more than that band, and the processing costs about half of what it does at 16 kHz.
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

    // The settings are kept until the processing is made: the first stream (Prepare) creates it, so an
    // engine that never streams neither loads the processing library nor builds the echo canceller.
    int SetNs(bool enable, NsModes mode);
    int SetEc(bool enable, EcModes mode);
    int SetAgc(bool enable, AgcModes mode);
    void SetStreamDelayMs(int delayMs) { delayMs_ = delayMs; }
    // Creates the processing with the settings so far; false when it cannot be made (the audio then
    // passes unprocessed).
    bool Prepare();

    // The 10 ms that was just played (far end) and the 10 ms just captured (processed in place); nothing
    // is done before Prepare.
    void AnalyzePlayout(const int16_t *samples, size_t count);
    void ProcessCapture(int16_t *samples, size_t count);

  private:
    int ApplyNs();
    int ApplyEc();
    int ApplyAgc();

    webrtc::AudioProcessing *apm_ = nullptr;
    bool prepared_ = false; // Prepare ran (whether or not it could create the processing)
    std::unique_ptr<webrtc::AudioFrame> far_;
    std::unique_ptr<webrtc::AudioFrame> near_;
    bool ecOn_ = false;
    bool anyOn_ = false;
    bool nsOn_ = false, agcOn_ = false;
    NsModes nsMode_ = kNsUnchanged;
    EcModes ecMode_ = kEcUnchanged;
    AgcModes agcMode_ = kAgcUnchanged;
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
