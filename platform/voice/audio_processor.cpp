#include "audio_processor.h"

#include <webrtc/modules/audio_processing/include/audio_processing.h>
#include <webrtc/modules/interface/module_common_types.h>

#include <cstring>
#include <mutex>

#include "inner_rate.h"
#include "lazy_library.h"

// The library finds each option of a webrtc::Config by a key of its own: the address of a placeholder
// that its copy of Config::identifier<T>() holds. A program's copy of that inline template has a
// placeholder of its own, so an option set through it would be a key the library never looks up (and the
// library, opened at run time, is not bound to the program's copy). This program's copy answers the
// library's key, taken from the library when it is opened.
namespace {
void *g_experimentalAgcKey = nullptr;
} // namespace

namespace webrtc {
template <> Config::OptionIdentifier Config::identifier<ExperimentalAgc>()
{
    return g_experimentalAgcKey;
}
} // namespace webrtc

namespace voe {

namespace {

constexpr int kRate = kInnerRateHz;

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

// The canceller's suppressor (after its adaptive filter) takes away what is still coherent with the far
// end. When the far end is the talker's own voice coming back a little later (the echo test) it finds
// such coherence in the live voice itself, though no echo path exists: at the moderate level it cut
// 20 dB holes of up to a quarter of a second into the speech; the low level leaves less than half of
// them, and an echo the filter has lined up is still removed as completely. The conference mode keeps
// the moderate level.
webrtc::EchoCancellation::SuppressionLevel EcSuppression(EcModes mode)
{
    return mode == kEcConference ? webrtc::EchoCancellation::kModerateSuppression
                                 : webrtc::EchoCancellation::kLowSuppression;
}

void Fill(webrtc::AudioFrame &frame, const int16_t *samples, size_t count, int rateHz = kRate)
{
    frame.sample_rate_hz_ = rateHz;
    frame.num_channels_ = 1;
    frame.samples_per_channel_ = count;
    frame.interleaved_ = true;
    std::memcpy(frame.data_, samples, count * sizeof(int16_t));
}

using CreateApm = webrtc::AudioProcessing *(*)(const webrtc::Config &);

// webrtc::AudioProcessing::Create, the library's one entry point (everything else is reached through the
// object's virtual functions), and the key of the one option set here, from the library opened at the
// first use.
CreateApm LoadCreateApm()
{
    static CreateApm create = nullptr;
    static std::once_flag once;
    std::call_once(once, [] {
        void *address = nullptr, *key = nullptr;
        const LibrarySymbol symbols[] = {
            {"_ZN6webrtc15AudioProcessing6CreateERKNS_6ConfigE", &address},
            {"_ZZN6webrtc6Config10identifierINS_15ExperimentalAgcEEEPvvE14id_placeholder", &key}};
        if (OpenLibrary("libwebrtc_audio_processing.so.1", symbols, 2, "the audio processing library")) {
            g_experimentalAgcKey = key;
            create = reinterpret_cast<CreateApm>(address);
        }
    });
    return create;
}

webrtc::AudioProcessing *MakeApm()
{
    const CreateApm create = LoadCreateApm();
    if (create == nullptr)
        return nullptr;
    webrtc::Config config;
    // The newer gain controller steers an analog microphone level, which these devices do not have (and
    // it runs a pitch analysis of every captured frame, over a quarter of the engine's instructions in a
    // call).
    config.Set<webrtc::ExperimentalAgc>(new webrtc::ExperimentalAgc(false));
    return create(config);
}

} // namespace

CaptureProcessor::CaptureProcessor()
    : far_(std::make_unique<webrtc::AudioFrame>()), near_(std::make_unique<webrtc::AudioFrame>())
{
}

CaptureProcessor::~CaptureProcessor()
{
    delete apm_;
}

bool CaptureProcessor::Prepare()
{
    if (prepared_)
        return apm_ != nullptr;
    prepared_ = true;
    apm_ = MakeApm();
    if (apm_ == nullptr)
        return false;
    apm_->echo_cancellation()->enable_drift_compensation(false);
    ApplyNs();
    ApplyEc();
    ApplyAgc();
    return true;
}

// Before Prepare a setting is only kept; afterwards it is applied at once, and fails without a processing.
int CaptureProcessor::SetNs(bool enable, NsModes mode)
{
    if (prepared_ && apm_ == nullptr)
        return -1;
    const bool wasOn = nsOn_;
    const NsModes wasMode = nsMode_;
    nsOn_ = enable;
    if (mode != kNsUnchanged)
        nsMode_ = mode;
    if (apm_ != nullptr && ApplyNs() != 0) {
        nsOn_ = wasOn;
        nsMode_ = wasMode;
        return -1;
    }
    anyOn_ = nsOn_ || ecOn_ || agcOn_;
    return 0;
}

int CaptureProcessor::SetEc(bool enable, EcModes mode)
{
    if (prepared_ && apm_ == nullptr)
        return -1;
    if (mode == kEcAecm)
        return -1; // only the full echo canceller is offered
    const bool wasOn = ecOn_;
    const EcModes wasMode = ecMode_;
    ecOn_ = enable;
    if (mode != kEcUnchanged)
        ecMode_ = mode;
    if (apm_ != nullptr && ApplyEc() != 0) {
        ecOn_ = wasOn;
        ecMode_ = wasMode;
        return -1;
    }
    anyOn_ = nsOn_ || ecOn_ || agcOn_;
    return 0;
}

int CaptureProcessor::SetAgc(bool enable, AgcModes mode)
{
    if (prepared_ && apm_ == nullptr)
        return -1;
    const bool wasOn = agcOn_;
    const AgcModes wasMode = agcMode_;
    agcOn_ = enable;
    if (mode != kAgcUnchanged)
        agcMode_ = mode;
    if (apm_ != nullptr && ApplyAgc() != 0) {
        agcOn_ = wasOn;
        agcMode_ = wasMode;
        return -1;
    }
    anyOn_ = nsOn_ || ecOn_ || agcOn_;
    return 0;
}

int CaptureProcessor::ApplyNs()
{
    webrtc::NoiseSuppression::Level level;
    if (NsLevel(nsMode_, level) && apm_->noise_suppression()->set_level(level) != 0)
        return -1;
    return apm_->noise_suppression()->Enable(nsOn_) == 0 ? 0 : -1;
}

int CaptureProcessor::ApplyEc()
{
    webrtc::EchoCancellation *ec = apm_->echo_cancellation();
    if (ec->set_suppression_level(EcSuppression(ecMode_)) != 0)
        return -1;
    return ec->Enable(ecOn_) == 0 ? 0 : -1;
}

int CaptureProcessor::ApplyAgc()
{
    webrtc::GainControl *gc = apm_->gain_control();
    if (agcMode_ != kAgcUnchanged) {
        // The devices offer no analog level, so adaptive analog runs as adaptive digital gain.
        const webrtc::GainControl::Mode m = agcMode_ == kAgcFixedDigital
                                                ? webrtc::GainControl::kFixedDigital
                                                : webrtc::GainControl::kAdaptiveDigital;
        if (gc->set_mode(m) != 0)
            return -1;
        // Up to the gain the analog-level controller would have added digitally.
        if (m == webrtc::GainControl::kAdaptiveDigital && gc->set_compression_gain_db(12) != 0)
            return -1;
    }
    return gc->Enable(agcOn_) == 0 ? 0 : -1;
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
