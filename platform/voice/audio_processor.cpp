#include "audio_processor.h"

#include <webrtc/modules/audio_processing/include/audio_processing.h>
#include <webrtc/modules/interface/module_common_types.h>

#include <cstring>

namespace voe {

namespace {

constexpr int kRate = 16000;

bool NsLevel(NsModes mode, webrtc::NoiseSuppression::Level &level)
{
    switch (mode) {
    case kNsUnchanged:
        return false;
    case kNsLowSuppression:
        level = webrtc::NoiseSuppression::kLow;
        return true;
    case kNsDefault:
    case kNsModerateSuppression:
        level = webrtc::NoiseSuppression::kModerate;
        return true;
    case kNsConference:
    case kNsHighSuppression:
        level = webrtc::NoiseSuppression::kHigh;
        return true;
    case kNsVeryHighSuppression:
        level = webrtc::NoiseSuppression::kVeryHigh;
        return true;
    }
    return false;
}

void Fill(webrtc::AudioFrame &frame, const int16_t *samples, size_t count, int rateHz = kRate)
{
    frame.sample_rate_hz_ = rateHz;
    frame.num_channels_ = 1;
    frame.samples_per_channel_ = count;
    frame.interleaved_ = true;
    std::memcpy(frame.data_, samples, count * sizeof(int16_t));
}

webrtc::AudioProcessing *MakeApm()
{
    webrtc::Config config;
    // The newer gain controller steers an analog microphone level, which these devices do not have.
    config.Set<webrtc::ExperimentalAgc>(new webrtc::ExperimentalAgc(false));
    return webrtc::AudioProcessing::Create(config);
}

} // namespace

CaptureProcessor::CaptureProcessor()
    : apm_(MakeApm()), far_(std::make_unique<webrtc::AudioFrame>()),
      near_(std::make_unique<webrtc::AudioFrame>())
{
    if (apm_ != nullptr) {
        apm_->echo_cancellation()->enable_drift_compensation(false);
        apm_->echo_cancellation()->set_suppression_level(webrtc::EchoCancellation::kModerateSuppression);
    }
}

CaptureProcessor::~CaptureProcessor()
{
    delete apm_;
}

int CaptureProcessor::SetNs(bool enable, NsModes mode)
{
    if (apm_ == nullptr)
        return -1;
    webrtc::NoiseSuppression::Level level;
    if (NsLevel(mode, level) && apm_->noise_suppression()->set_level(level) != 0)
        return -1;
    if (apm_->noise_suppression()->Enable(enable) != 0)
        return -1;
    nsOn_ = enable;
    anyOn_ = nsOn_ || ecOn_ || agcOn_;
    return 0;
}

int CaptureProcessor::SetEc(bool enable, EcModes mode)
{
    if (apm_ == nullptr)
        return -1;
    if (mode == kEcAecm)
        return -1; // only the full echo canceller is offered
    if (apm_->echo_cancellation()->Enable(enable) != 0)
        return -1;
    ecOn_ = enable;
    anyOn_ = nsOn_ || ecOn_ || agcOn_;
    return 0;
}

int CaptureProcessor::SetAgc(bool enable, AgcModes mode)
{
    if (apm_ == nullptr)
        return -1;
    webrtc::GainControl *gc = apm_->gain_control();
    if (mode != kAgcUnchanged) {
        // The devices offer no analog level, so adaptive analog runs as adaptive digital gain.
        const webrtc::GainControl::Mode m = mode == kAgcFixedDigital ? webrtc::GainControl::kFixedDigital
                                                                     : webrtc::GainControl::kAdaptiveDigital;
        if (gc->set_mode(m) != 0)
            return -1;
        // Up to the gain the analog-level controller would have added digitally.
        if (m == webrtc::GainControl::kAdaptiveDigital && gc->set_compression_gain_db(12) != 0)
            return -1;
    }
    if (gc->Enable(enable) != 0)
        return -1;
    agcOn_ = enable;
    anyOn_ = nsOn_ || ecOn_ || agcOn_;
    return 0;
}

void CaptureProcessor::AnalyzePlayout(const int16_t *samples, size_t count)
{
    if (apm_ == nullptr || !ecOn_)
        return;
    Fill(*far_, samples, count);
    apm_->ProcessReverseStream(far_.get());
}

void CaptureProcessor::ProcessCapture(int16_t *samples, size_t count)
{
    if (apm_ == nullptr || !anyOn_)
        return;
    Fill(*near_, samples, count);
    apm_->set_stream_delay_ms(delayMs_);
    if (apm_->ProcessStream(near_.get()) != 0)
        return;
    std::memcpy(samples, near_->data_, count * sizeof(int16_t));
}

ReceiveNoiseSuppressor::ReceiveNoiseSuppressor() : frame_(std::make_unique<webrtc::AudioFrame>()) {}

ReceiveNoiseSuppressor::~ReceiveNoiseSuppressor()
{
    delete apm_;
}

int ReceiveNoiseSuppressor::Set(bool enable, NsModes mode)
{
    if (apm_ == nullptr) {
        if (!enable)
            return 0;
        apm_ = MakeApm();
        if (apm_ == nullptr)
            return -1;
    }
    webrtc::NoiseSuppression::Level level;
    if (NsLevel(mode, level) && apm_->noise_suppression()->set_level(level) != 0)
        return -1;
    if (apm_->noise_suppression()->Enable(enable) != 0)
        return -1;
    enabled_ = enable;
    return 0;
}

void ReceiveNoiseSuppressor::Process(int16_t *samples, size_t count, int rateHz)
{
    if (!enabled_ || apm_ == nullptr)
        return;
    Fill(*frame_, samples, count, rateHz);
    if (apm_->ProcessStream(frame_.get()) != 0)
        return;
    std::memcpy(samples, frame_->data_, count * sizeof(int16_t));
}

} // namespace voe
