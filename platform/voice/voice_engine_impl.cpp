#include "voice_engine_impl.h"

#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <utility>

#include "pcm_mix.h"

namespace voe {

namespace {

constexpr int kMaxChannels = 32;

// A real-time device that has delivered nothing for this long has stopped (or not started yet): the
// process thread then sends silence in its place, at the codec's pace. A device that is only late (a
// busy machine, a device that delivers in large fragments) stays below it: all its periods are sent, in
// order, each when it comes. The process thread sleeps until that moment, which the device's periods
// push on as they come (in steps of kRearmStepMs), so a device on time never wakes it.
constexpr int64_t kStoppedAfterMs = 150;
constexpr int64_t kRearmStepMs = 20;
// Sent audio that resumes (the bridge of a device just found stopped, or a device back from a stop that
// the bridge did not keep up with) more than this far behind the clock jumps over the time nothing was
// sent, to one packet behind it, rather than catching up in a burst. The bridge itself, held up, catches
// up with silence, up to kMaxCatchUpMs.
constexpr int64_t kJumpAfterMs = 60;
constexpr int64_t kMaxCatchUpMs = 1000;
constexpr int64_t kFrameMs = 10;
constexpr int64_t kPacketMs = 20;
// At most this much silence is recorded (and playout taken) for a jump at once: a longer one is a
// suspended machine, not a call's time.
constexpr int64_t kMaxFilledJumpMs = 1000;
// The packet time-outs are looked at this often while a channel exists.
constexpr int kTimeoutCheckMs = 500;

int64_t SteadyMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

const CodecInst kCodecs[] = {
    {18, "G729", 8000, 160, 1, 8000},
    {101, "telephone-event", 8000, 0, 1, 0},
};

} // namespace

VoiceEngineImpl::VoiceEngineImpl(EngineConfig config)
    : clock_(config.clock ? config.clock : std::make_shared<SystemClock>()),
      deviceFactory_(config.deviceFactory ? config.deviceFactory : CreateDefaultAudioDevice)
{
}

VoiceEngineImpl::~VoiceEngineImpl()
{
    Terminate();
}

int VoiceEngineImpl::Release()
{
    const int left = --refs_;
    if (left < 0) {
        ++refs_;
        return Fail(VE_INVALID_ARGUMENT);
    }
    return left;
}

// ---- VoEBase

int VoiceEngineImpl::RegisterVoiceEngineObserver(VoiceEngineObserver &observer)
{
    std::lock_guard<std::mutex> lock(observerMutex_);
    observer_ = &observer;
    return 0;
}

int VoiceEngineImpl::Init()
{
    std::lock_guard<std::mutex> api(apiMutex_);
    if (initialized_)
        return 0;
    std::unique_ptr<AudioDevice> device = deviceFactory_ ? deviceFactory_() : nullptr;
    if (device == nullptr || device->Init() != 0) {
        Trace::Add(kTraceError, kTraceVoice, -1, "Init() no usable audio device");
        return Fail(VE_AUDIO_DEVICE_MODULE_ERROR);
    }
    realTimeDevice_ = device->RealTime();
    device_ = std::move(device);
    processStop_ = false;
    processThread_ = std::thread(&VoiceEngineImpl::ProcessThread, this);
    pthread_setname_np(processThread_.native_handle(), "voice_process");
    initialized_ = true;
    return 0;
}

int VoiceEngineImpl::Terminate()
{
    std::lock_guard<std::mutex> api(apiMutex_);
    if (!initialized_)
        return 0;
    initialized_ = false;
    device_->Stop();
    soundless_ = false;
    {
        std::lock_guard<std::mutex> lock(channelsMutex_);
        channels_.clear();
        channelCount_.store(0);
    }
    processStop_ = true;
    processWake_.Wake();
    if (processThread_.joinable())
        processThread_.join();
    {
        std::lock_guard<std::mutex> lock(audioMutex_);
        active_.clear();
        micRecording_.Close();
        streamOn_ = false;
    }
    device_->Terminate();
    device_.reset();
    return 0;
}

int VoiceEngineImpl::CreateChannel()
{
    std::lock_guard<std::mutex> api(apiMutex_);
    if (!initialized_)
        return Fail(VE_NOT_INITED);
    std::lock_guard<std::mutex> lock(channelsMutex_);
    if (channels_.size() >= kMaxChannels)
        return Fail(VE_CHANNEL_NOT_CREATED);
    while (channels_.count(nextChannel_) != 0)
        nextChannel_ = (nextChannel_ + 1) % kMaxChannels;
    const int id = nextChannel_;
    nextChannel_ = (nextChannel_ + 1) % kMaxChannels;
    channels_[id] = std::make_shared<Channel>(id, *clock_, &VoiceEngineImpl::NotifyFromChannel, this);
    channelCount_.store(channels_.size());
    processWake_.Wake(); // it sleeps while there is no channel: wake it for this one
    return id;
}

int VoiceEngineImpl::DeleteChannel(int channel)
{
    std::lock_guard<std::mutex> api(apiMutex_);
    std::shared_ptr<Channel> ch;
    {
        std::lock_guard<std::mutex> lock(channelsMutex_);
        auto it = channels_.find(channel);
        if (it == channels_.end())
            return Fail(VE_CHANNEL_NOT_VALID);
        ch = it->second;
        channels_.erase(it);
        channelCount_.store(channels_.size());
    }
    ch->StopSend();
    ch->SetPlaying(false);
    ch->SetReceiving(false);
    UpdateDevice();
    return 0;
}

std::shared_ptr<Channel> VoiceEngineImpl::Find(int channel)
{
    std::lock_guard<std::mutex> lock(channelsMutex_);
    auto it = channels_.find(channel);
    return it == channels_.end() ? nullptr : it->second;
}

void VoiceEngineImpl::UpdateDevice()
{
    if (device_ == nullptr)
        return;
    bool need = false;
    {
        std::lock_guard<std::mutex> lock(channelsMutex_);
        for (auto &[id, ch] : channels_)
            need = need || ch->NeedsDevice();
    }
    if (need && !device_->Running()) {
        {
            // The echo canceller and the rest of the processing are made for the first stream.
            std::lock_guard<std::mutex> lock(audioMutex_);
            if (!capture_.Prepare())
                Trace::Add(kTraceError, kTraceVoice, -1,
                           "audio processing unavailable: the audio passes as is");
            // A new stream: the last few milliseconds of the one before (the end of the last call)
            // are not played or sent again.
            captureDown_.Reset();
            playoutUp_.Reset();
            StartSentAudio(clock_->NowMs());
        }
        if (device_->Start(this) != 0)
            Trace::Add(kTraceError, kTraceAudioDevice, -1, "audio device did not start");
        {
            std::lock_guard<std::mutex> lock(audioMutex_);
            streamOn_ = device_->Running();
        }
        processWake_.Wake(); // to bridge at once until the device delivers
        // Without a sound device the process thread sends the silence that bridges a device that does not
        // deliver; the observer hears of it once per stream.
        soundless_ = device_->Running() && !device_->HasSound();
        if (soundless_)
            NotifyFromChannel(this, -1, VE_NO_SOUND_DEVICE);
    } else if (!need && device_->Running()) {
        device_->Stop();
        soundless_ = false;
        std::lock_guard<std::mutex> lock(audioMutex_);
        streamOn_ = false;
    }
}

int VoiceEngineImpl::StartReceive(int channel)
{
    auto ch = Find(channel);
    if (!ch)
        return Fail(VE_CHANNEL_NOT_VALID);
    ch->SetReceiving(true);
    return 0;
}

int VoiceEngineImpl::StopListen(int channel)
{
    auto ch = Find(channel);
    if (!ch)
        return Fail(VE_CHANNEL_NOT_VALID);
    ch->SetReceiving(false);
    return 0;
}

int VoiceEngineImpl::StartPlayout(int channel)
{
    std::lock_guard<std::mutex> api(apiMutex_);
    auto ch = Find(channel);
    if (!ch)
        return Fail(VE_CHANNEL_NOT_VALID);
    ch->SetPlaying(true);
    UpdateDevice();
    if (!device_->Running())
        return Fail(VE_CANNOT_START_PLAYOUT);
    return 0;
}

int VoiceEngineImpl::StopPlayout(int channel)
{
    std::lock_guard<std::mutex> api(apiMutex_);
    auto ch = Find(channel);
    if (!ch)
        return Fail(VE_CHANNEL_NOT_VALID);
    ch->SetPlaying(false);
    UpdateDevice();
    return 0;
}

int VoiceEngineImpl::StartSend(int channel)
{
    std::lock_guard<std::mutex> api(apiMutex_);
    auto ch = Find(channel);
    if (!ch)
        return Fail(VE_CHANNEL_NOT_VALID);
    int error = 0;
    if (ch->StartSend(error) != 0)
        return Fail(error);
    // Voice leaves at once, whatever the device's start-up time: a new stream counts as stopped until
    // the device delivers, and the process thread sends silence meanwhile.
    UpdateDevice();
    if (!device_->Running())
        return Fail(VE_CANNOT_START_RECORDING);
    return 0;
}

int VoiceEngineImpl::StopSend(int channel)
{
    std::lock_guard<std::mutex> api(apiMutex_);
    auto ch = Find(channel);
    if (!ch)
        return Fail(VE_CHANNEL_NOT_VALID);
    ch->StopSend();
    UpdateDevice();
    return 0;
}

// ---- VoECodec

int VoiceEngineImpl::NumOfCodecs()
{
    return static_cast<int>(sizeof kCodecs / sizeof kCodecs[0]);
}

int VoiceEngineImpl::GetCodec(int index, CodecInst &codec)
{
    if (index < 0 || index >= NumOfCodecs())
        return Fail(VE_INVALID_ARGUMENT);
    codec = kCodecs[index];
    return 0;
}

int VoiceEngineImpl::SetSendCodec(int channel, const CodecInst &codec)
{
    auto ch = Find(channel);
    if (!ch)
        return Fail(VE_CHANNEL_NOT_VALID);
    int error = 0;
    return ch->SetSendCodec(codec, error) == 0 ? 0 : Fail(error);
}

int VoiceEngineImpl::SetRecPayloadType(int channel, const CodecInst &codec)
{
    auto ch = Find(channel);
    if (!ch)
        return Fail(VE_CHANNEL_NOT_VALID);
    int error = 0;
    return ch->SetRecPayloadType(codec, error) == 0 ? 0 : Fail(error);
}

int VoiceEngineImpl::SetVADStatus(int channel, bool enable, VadModes mode, bool /*disableDTX*/)
{
    // Every frame is sent (no discontinuous transmission) and nothing reads a voice decision, so the
    // setting is only kept: no detector runs on the captured audio.
    auto ch = Find(channel);
    if (!ch)
        return Fail(VE_CHANNEL_NOT_VALID);
    if (mode < kVadConventional || mode > kVadAggressiveHigh)
        return Fail(VE_INVALID_ARGUMENT);
    ch->SetVad(enable);
    return 0;
}

// ---- VoEAudioProcessing

int VoiceEngineImpl::SetNsStatus(bool enable, NsModes mode)
{
    std::lock_guard<std::mutex> lock(audioMutex_);
    return capture_.SetNs(enable, mode) == 0 ? 0 : Fail(VE_INVALID_ARGUMENT);
}

int VoiceEngineImpl::SetEcStatus(bool enable, EcModes mode)
{
    std::lock_guard<std::mutex> lock(audioMutex_);
    return capture_.SetEc(enable, mode) == 0 ? 0 : Fail(VE_FUNC_NOT_SUPPORTED);
}

int VoiceEngineImpl::SetAgcStatus(bool enable, AgcModes mode)
{
    if (mode == kAgcAdaptiveAnalog)
        Trace::Add(kTraceInfo, kTraceVoice, -1,
                   "SetAgcStatus() adaptive analog runs as adaptive digital gain");
    std::lock_guard<std::mutex> lock(audioMutex_);
    return capture_.SetAgc(enable, mode) == 0 ? 0 : Fail(VE_INVALID_ARGUMENT);
}

int VoiceEngineImpl::SetRxNsStatus(int channel, bool enable, NsModes mode)
{
    auto ch = Find(channel);
    if (!ch)
        return Fail(VE_CHANNEL_NOT_VALID);
    int error = 0;
    return ch->SetRxNs(enable, mode, error) == 0 ? 0 : Fail(error);
}

// ---- VoEHardware

int VoiceEngineImpl::GetNumOfRecordingDevices(int &devices)
{
    std::lock_guard<std::mutex> api(apiMutex_);
    if (!initialized_)
        return Fail(VE_NOT_INITED);
    devices = device_->RecordingDeviceCount();
    return 0;
}

int VoiceEngineImpl::GetNumOfPlayoutDevices(int &devices)
{
    std::lock_guard<std::mutex> api(apiMutex_);
    if (!initialized_)
        return Fail(VE_NOT_INITED);
    devices = device_->PlayoutDeviceCount();
    return 0;
}

int VoiceEngineImpl::SetRecordingDevice(int index, StereoChannel /*recordingChannel*/)
{
    std::lock_guard<std::mutex> api(apiMutex_);
    if (!initialized_)
        return Fail(VE_NOT_INITED);
    return device_->SelectRecordingDevice(index) == 0 ? 0 : Fail(VE_INVALID_ARGUMENT);
}

int VoiceEngineImpl::SetPlayoutDevice(int index)
{
    std::lock_guard<std::mutex> api(apiMutex_);
    if (!initialized_)
        return Fail(VE_NOT_INITED);
    return device_->SelectPlayoutDevice(index) == 0 ? 0 : Fail(VE_INVALID_ARGUMENT);
}

int VoiceEngineImpl::MicrophoneBoostIsAvailable(bool &available)
{
    std::lock_guard<std::mutex> api(apiMutex_);
    if (!initialized_)
        return Fail(VE_NOT_INITED);
    return device_->MicrophoneBoostIsAvailable(available) == 0 ? 0 : Fail(VE_AUDIO_DEVICE_MODULE_ERROR);
}

int VoiceEngineImpl::SetMicrophoneBoost(bool enable)
{
    std::lock_guard<std::mutex> api(apiMutex_);
    if (!initialized_)
        return Fail(VE_NOT_INITED);
    if (device_->SetMicrophoneBoost(enable) != 0) {
        Trace::Add(kTraceWarning, kTraceAudioDevice, -1,
                   "SetMicrophoneBoost() microphone boost is not available");
        return Fail(VE_FUNC_NOT_SUPPORTED);
    }
    return 0;
}

int VoiceEngineImpl::MicrophoneBoost(bool &enabled)
{
    std::lock_guard<std::mutex> api(apiMutex_);
    if (!initialized_)
        return Fail(VE_NOT_INITED);
    return device_->MicrophoneBoost(enabled) == 0 ? 0 : Fail(VE_AUDIO_DEVICE_MODULE_ERROR);
}

int VoiceEngineImpl::SetWaveOutVolume(uint16_t volumeLeft, uint16_t volumeRight)
{
    std::lock_guard<std::mutex> api(apiMutex_);
    if (!initialized_)
        return Fail(VE_NOT_INITED);
    return device_->SetWaveOutVolume(volumeLeft, volumeRight) == 0 ? 0 : Fail(VE_AUDIO_DEVICE_MODULE_ERROR);
}

int VoiceEngineImpl::WaveOutVolume(uint16_t &volumeLeft, uint16_t &volumeRight)
{
    std::lock_guard<std::mutex> api(apiMutex_);
    if (!initialized_)
        return Fail(VE_NOT_INITED);
    return device_->WaveOutVolume(volumeLeft, volumeRight) == 0 ? 0 : Fail(VE_AUDIO_DEVICE_MODULE_ERROR);
}

// ---- VoEDtmf

int VoiceEngineImpl::SendTelephoneEvent(int channel, int eventCode, bool outOfBand, int lengthMs,
                                        int attenuationDb)
{
    auto ch = Find(channel);
    if (!ch)
        return Fail(VE_CHANNEL_NOT_VALID);
    if (outOfBand)
        return Fail(VE_FUNC_NOT_SUPPORTED); // events go in band only
    int error = 0;
    return ch->StartDtmf(eventCode, lengthMs, attenuationDb, error) == 0 ? 0 : Fail(error);
}

int VoiceEngineImpl::SetSendTelephoneEventPayloadType(int channel, unsigned char type)
{
    auto ch = Find(channel);
    if (!ch)
        return Fail(VE_CHANNEL_NOT_VALID);
    int error = 0;
    return ch->SetTelephoneEventPayloadType(type, error) == 0 ? 0 : Fail(error);
}

// ---- VoEVolumeControl

int VoiceEngineImpl::SetMicVolume(unsigned int volume)
{
    if (volume > 255)
        return Fail(VE_INVALID_ARGUMENT);
    std::lock_guard<std::mutex> lock(audioMutex_);
    micGain_ = volume / 255.0;
    return 0;
}

// ---- VoEFile

int VoiceEngineImpl::StartRecordingMicrophone(const char *fileNameUTF8, CodecInst *compression,
                                              int maxSizeBytes)
{
    if (fileNameUTF8 == nullptr || compression != nullptr || maxSizeBytes != -1)
        return Fail(VE_INVALID_ARGUMENT);
    PcmRecording recording;
    if (!recording.Open(fileNameUTF8))
        return FailFile(recording.Error());
    std::lock_guard<std::mutex> lock(audioMutex_);
    micRecording_ = std::move(recording); // a recording already on is closed
    return 0;
}

int VoiceEngineImpl::StopRecordingMicrophone()
{
    std::lock_guard<std::mutex> lock(audioMutex_);
    if (micRecording_.Close() && micRecording_.Error() != 0)
        return FailFile(micRecording_.Error());
    return 0;
}

int VoiceEngineImpl::StartRecordingPlayout(int channel, const char *fileNameUTF8, CodecInst *compression,
                                           int maxSizeBytes)
{
    auto ch = Find(channel);
    if (!ch)
        return Fail(VE_CHANNEL_NOT_VALID);
    if (fileNameUTF8 == nullptr || compression != nullptr || maxSizeBytes != -1)
        return Fail(VE_INVALID_ARGUMENT);
    std::lock_guard<std::mutex> api(apiMutex_); // one start at a time
    if (ch->PlayoutRecording())
        return 0; // already recording: its file stays as it is
    PcmRecording recording;
    if (!recording.Open(fileNameUTF8))
        return FailFile(recording.Error());
    std::lock_guard<std::mutex> lock(audioMutex_);
    // A call's two recordings are started one after the other: the playout's begins where the
    // microphone's began (when that is less than a second ago), so that the two files mix in step.
    const size_t started = micRecording_.IsOpen() ? micRecording_.Frames() : 0;
    ch->StartPlayoutRecording(std::move(recording), started <= 100 ? started : 0);
    return 0;
}

int VoiceEngineImpl::StopRecordingPlayout(int channel)
{
    auto ch = Find(channel);
    if (!ch)
        return Fail(VE_CHANNEL_NOT_VALID);
    const int fileError = ch->StopPlayoutRecording();
    return fileError == 0 ? 0 : FailFile(fileError);
}

int VoiceEngineImpl::MixPCMToWAV(const char *fileNameInUTF8, const char *fileNameInUTF8_1,
                                 const char *fileNameOutUTF8)
{
    int error = 0;
    int fileError = 0;
    const int result = MixPcmFilesToWav(fileNameInUTF8, fileNameInUTF8_1, fileNameOutUTF8, error, fileError);
    if (result == 0)
        return 0;
    return fileError != 0 ? FailFile(fileError) : Fail(error);
}

// ---- VoENetwork

int VoiceEngineImpl::RegisterExternalTransport(int channel, Transport &transport)
{
    auto ch = Find(channel);
    if (!ch)
        return Fail(VE_CHANNEL_NOT_VALID);
    ch->SetTransport(&transport);
    return 0;
}

int VoiceEngineImpl::ReceivedRTPPacket(int channel, const void *data, size_t length)
{
    auto ch = Find(channel);
    if (!ch)
        return Fail(VE_CHANNEL_NOT_VALID);
    if (data == nullptr || length == 0)
        return Fail(VE_INVALID_ARGUMENT);
    return ch->OnRtp(static_cast<const uint8_t *>(data), length, !soundless_.load())
               ? 0
               : Fail(VE_INVALID_PACKET);
}

int VoiceEngineImpl::ReceivedRTCPPacket(int channel, const void *data, size_t length)
{
    auto ch = Find(channel);
    if (!ch)
        return Fail(VE_CHANNEL_NOT_VALID);
    if (data == nullptr || length == 0)
        return Fail(VE_INVALID_ARGUMENT);
    return ch->OnRtcp(static_cast<const uint8_t *>(data), length) ? 0 : Fail(VE_INVALID_PACKET);
}

int VoiceEngineImpl::SetPacketTimeoutNotification(int channel, bool enable, int timeoutSeconds)
{
    auto ch = Find(channel);
    if (!ch)
        return Fail(VE_CHANNEL_NOT_VALID);
    if (enable && (timeoutSeconds < 1 || timeoutSeconds > 150))
        return Fail(VE_INVALID_ARGUMENT);
    ch->SetPacketTimeout(enable, timeoutSeconds);
    return 0;
}

// ---- engine threads

void VoiceEngineImpl::NotifyFromChannel(void *context, int channel, int code)
{
    auto *self = static_cast<VoiceEngineImpl *>(context);
    std::lock_guard<std::mutex> lock(self->observerMutex_);
    if (self->observer_ != nullptr)
        self->observer_->CallbackOnError(channel, code);
}

void VoiceEngineImpl::ProcessThread()
{
    while (!processStop_) {
        // Without a channel there is no time-out to watch: no wake-ups while the client is idle.
        processWake_.Wait(channelCount_.load() == 0 ? -1 : kTimeoutCheckMs);
        if (processStop_)
            break;
        BridgeDeviceGap();
        std::vector<std::shared_ptr<Channel>> channels;
        {
            std::lock_guard<std::mutex> c(channelsMutex_);
            for (auto &[id, ch] : channels_)
                channels.push_back(ch);
        }
        const int64_t now = clock_->NowMs();
        for (auto &ch : channels)
            ch->CheckTimeout(now);
    }
}

void VoiceEngineImpl::StartSentAudio(int64_t nowMs)
{
    // One packet's worth of silence is due at once, then the codec's pace until the device delivers.
    sentUntilMs_ = nowMs - kPacketMs;
    lastPeriodMs_ = nowMs - kStoppedAfterMs;
    bridging_ = realTimeDevice_;
    skipPending_ = 0;
}

void VoiceEngineImpl::ArmBridgeDeadline(int64_t clockMs)
{
    bridgeDeadlineMs_ = clockMs;
    // The timer runs on the steady clock; the engine's clock may be another (a test's).
    processWake_.ArmAt(SteadyMs() + (clockMs - clock_->NowMs()));
}

void VoiceEngineImpl::SkipSentAudio(int64_t ms)
{
    sentUntilMs_ += ms;
    skipPending_ += static_cast<uint32_t>(ms * (kInnerRateHz / 1000));
    // The recordings hold the time too, and the playouts move on through it.
    static const int16_t kSilence[kInnerFrameSamples] = {};
    int16_t playout[kInnerFrameSamples];
    for (int64_t t = 0; t < std::min(ms, kMaxFilledJumpMs); t += kFrameMs) {
        micRecording_.Write(kSilence);
        for (auto &ch : active_)
            ch->GetPlayout(playout, kInnerFrameSamples);
    }
}

void VoiceEngineImpl::TakeDevicePeriod(int64_t nowMs)
{
    if (bridging_) {
        // Back from a stop: what the device now delivers is sent after the bridging silence; when that
        // fell behind (the process thread could not keep up), the timestamps jump to this period.
        bridging_ = false;
        const int64_t behind = nowMs - kFrameMs - sentUntilMs_;
        if (behind > kJumpAfterMs)
            SkipSentAudio(behind / kFrameMs * kFrameMs);
    }
    sentUntilMs_ += kFrameMs;
    lastPeriodMs_ = nowMs;
    const int64_t deadline = nowMs + kStoppedAfterMs;
    if (deadline - bridgeDeadlineMs_ >= kRearmStepMs)
        ArmBridgeDeadline(deadline);
}

void VoiceEngineImpl::SendBridgedFrame(int64_t nowMs)
{
    static const int16_t kSilence[kInnerFrameSamples] = {};
    int16_t playout[kInnerFrameSamples];
    const uint32_t skipped = std::exchange(skipPending_, 0);
    for (auto &ch : active_) {
        ch->GetPlayout(playout, kInnerFrameSamples); // recorded; no device plays it
        ch->SendAudio(kSilence, kInnerFrameSamples, nowMs, skipped);
    }
    micRecording_.Write(kSilence);
    sentUntilMs_ += kFrameMs;
}

void VoiceEngineImpl::BridgeDeviceGap()
{
    if (!realTimeDevice_)
        return;
    std::lock_guard<std::mutex> lock(audioMutex_);
    if (channelCount_.load() == 0 || !streamOn_) {
        processWake_.Disarm();
        return;
    }
    const int64_t now = clock_->NowMs();
    const bool stopsNow = !bridging_;
    if (stopsNow) {
        if (now - lastPeriodMs_ < kStoppedAfterMs)
            return ArmBridgeDeadline(lastPeriodMs_ + kStoppedAfterMs);
        bridging_ = true;
        Trace::Add(kTraceWarning, kTraceAudioDevice, -1,
                   "audio device delivered nothing for %lld ms: silence is sent in its place",
                   static_cast<long long>(now - lastPeriodMs_));
    }
    {
        std::lock_guard<std::mutex> c(channelsMutex_);
        active_.clear();
        for (auto &[id, ch] : channels_)
            active_.push_back(ch);
    }
    // The device has just been found stopped: the timestamps jump over the time nothing was sent, to one
    // packet behind the clock, rather than a burst of silence making it up. Later, while bridging, this
    // thread catches up with silence when it was held up (a busy machine), up to a second (a suspended
    // machine jumps). Sent audio ahead of the clock (a device that came back with what it had kept) is
    // not bridged until the clock has caught up with it.
    const int64_t behind = now - sentUntilMs_;
    if ((stopsNow && behind > kJumpAfterMs) || behind > kMaxCatchUpMs)
        SkipSentAudio((behind - kPacketMs) / kFrameMs * kFrameMs);
    while (sentUntilMs_ + kFrameMs <= now)
        SendBridgedFrame(now);
    active_.clear();
    // While bridging, one packet's worth each time.
    ArmBridgeDeadline(std::max(sentUntilMs_, now) + kPacketMs);
}

void VoiceEngineImpl::Process10ms(const int16_t *recorded, int16_t *playout, size_t samples)
{
    std::memset(playout, 0, samples * sizeof(int16_t));
    if (samples != kDeviceFrameSamples)
        return;
    std::lock_guard<std::mutex> lock(audioMutex_);
    active_.clear();
    {
        std::lock_guard<std::mutex> c(channelsMutex_);
        for (auto &[id, ch] : channels_)
            active_.push_back(ch);
    }
    const int64_t now = clock_->NowMs();
    // Every period the device captured is sent, in order, each when it comes.
    if (realTimeDevice_)
        TakeDevicePeriod(now);
    // Playout: every channel's 8 kHz audio mixed; it is also the echo canceller's far end, then it goes
    // to the device at its rate.
    int16_t mix[kInnerFrameSamples] = {};
    int16_t one[kInnerFrameSamples];
    for (auto &ch : active_) {
        ch->GetPlayout(one, kInnerFrameSamples);
        for (size_t i = 0; i < kInnerFrameSamples; ++i) {
            int v = mix[i] + one[i];
            mix[i] = static_cast<int16_t>(v > 32767 ? 32767 : (v < -32768 ? -32768 : v));
        }
    }
    capture_.AnalyzePlayout(mix, kInnerFrameSamples);
    playoutUp_.Process(mix, kInnerFrameSamples, playout, samples);
    // Capture: gain, down to 8 kHz, processing, recording, then each sending channel.
    int16_t gained[kDeviceFrameSamples];
    for (size_t i = 0; i < samples; ++i)
        gained[i] = static_cast<int16_t>(recorded[i] * micGain_);
    int16_t near[kInnerFrameSamples];
    captureDown_.Process(gained, samples, near, kInnerFrameSamples);
    // The device's margin can grow during a call (after a playout underrun): the canceller is told the
    // delay as it stands now.
    capture_.SetStreamDelayMs(device_->EstimatedDelayMs());
    capture_.ProcessCapture(near, kInnerFrameSamples);
    micRecording_.Write(near);
    const uint32_t skipped = std::exchange(skipPending_, 0);
    for (auto &ch : active_)
        ch->SendAudio(near, kInnerFrameSamples, now, skipped);
    active_.clear();
}

// ---- creation and interfaces

VoiceEngine *VoiceEngine::Create()
{
    return new (std::nothrow) VoiceEngineImpl(GetEngineConfig());
}

bool VoiceEngine::Delete(VoiceEngine *&voiceEngine)
{
    if (voiceEngine == nullptr)
        return false;
    auto *impl = static_cast<VoiceEngineImpl *>(voiceEngine);
    if (impl->References() > 0)
        return false;
    delete impl;
    voiceEngine = nullptr;
    return true;
}

namespace {
VoiceEngineImpl *Obtain(VoiceEngine *voiceEngine)
{
    if (voiceEngine == nullptr)
        return nullptr;
    auto *impl = static_cast<VoiceEngineImpl *>(voiceEngine);
    impl->AddRef();
    return impl;
}
} // namespace

VoEBase *VoEBase::GetInterface(VoiceEngine *ve)
{
    return Obtain(ve);
}
VoECodec *VoECodec::GetInterface(VoiceEngine *ve)
{
    return Obtain(ve);
}
VoEAudioProcessing *VoEAudioProcessing::GetInterface(VoiceEngine *ve)
{
    return Obtain(ve);
}
VoEHardware *VoEHardware::GetInterface(VoiceEngine *ve)
{
    return Obtain(ve);
}
VoEDtmf *VoEDtmf::GetInterface(VoiceEngine *ve)
{
    return Obtain(ve);
}
VoEVolumeControl *VoEVolumeControl::GetInterface(VoiceEngine *ve)
{
    return Obtain(ve);
}
VoERTP_RTCP *VoERTP_RTCP::GetInterface(VoiceEngine *ve)
{
    return Obtain(ve);
}
VoEExternalMedia *VoEExternalMedia::GetInterface(VoiceEngine *ve)
{
    return Obtain(ve);
}
VoEFile *VoEFile::GetInterface(VoiceEngine *ve)
{
    return Obtain(ve);
}
VoENetwork *VoENetwork::GetInterface(VoiceEngine *ve)
{
    return Obtain(ve);
}

} // namespace voe
