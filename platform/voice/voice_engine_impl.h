// The engine object: it is the VoiceEngine and all ten sub-interfaces at once; each GetInterface adds
// a reference that Release gives back.
#pragma once

#include "telephony_internal.h" // telephony only: elsewhere include telephony/sdk/phone_sdk.h

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "audio_processor.h"
#include "channel.h"
#include "inner_rate.h"
#include "pcm_recording.h"
#include "resampler.h"
#include "voe/voice_engine.h"
#include "wake_timer.h"

namespace voe {

class VoiceEngineImpl final : public VoiceEngine,
                              public VoEBase,
                              public VoECodec,
                              public VoEAudioProcessing,
                              public VoEHardware,
                              public VoEDtmf,
                              public VoEVolumeControl,
                              public VoERTP_RTCP,
                              public VoEExternalMedia,
                              public VoEFile,
                              public VoENetwork,
                              private AudioDeviceCallback
{
  public:
    explicit VoiceEngineImpl(EngineConfig config);
    ~VoiceEngineImpl() override;

    int AddRef() { return ++refs_; }
    int References() const { return refs_.load(); }

    // Shared by every interface.
    int Release() override;

    // VoEBase
    int RegisterVoiceEngineObserver(VoiceEngineObserver &observer) override;
    int Init() override;
    int Terminate() override;
    int CreateChannel() override;
    int DeleteChannel(int channel) override;
    int StartReceive(int channel) override;
    int StopListen(int channel) override;
    int StartPlayout(int channel) override;
    int StopPlayout(int channel) override;
    int StartSend(int channel) override;
    int StopSend(int channel) override;
    int LastError() override { return lastError_.load(); }

    // VoECodec
    int NumOfCodecs() override;
    int GetCodec(int index, CodecInst &codec) override;
    int SetSendCodec(int channel, const CodecInst &codec) override;
    int SetRecPayloadType(int channel, const CodecInst &codec) override;
    int SetVADStatus(int channel, bool enable, VadModes mode, bool disableDTX) override;

    // VoEAudioProcessing
    int SetNsStatus(bool enable, NsModes mode) override;
    int SetEcStatus(bool enable, EcModes mode) override;
    int SetAgcStatus(bool enable, AgcModes mode) override;
    int SetRxNsStatus(int channel, bool enable, NsModes mode) override;

    // VoEHardware
    int GetNumOfRecordingDevices(int &devices) override;
    int GetNumOfPlayoutDevices(int &devices) override;
    int SetRecordingDevice(int index, StereoChannel recordingChannel) override;
    int SetPlayoutDevice(int index) override;
    int MicrophoneBoostIsAvailable(bool &available) override;
    int SetMicrophoneBoost(bool enable) override;
    int MicrophoneBoost(bool &enabled) override;
    int SetWaveOutVolume(uint16_t volumeLeft, uint16_t volumeRight) override;
    int WaveOutVolume(uint16_t &volumeLeft, uint16_t &volumeRight) override;

    // VoEDtmf
    int SendTelephoneEvent(int channel, int eventCode, bool outOfBand, int lengthMs,
                           int attenuationDb) override;
    int SetSendTelephoneEventPayloadType(int channel, unsigned char type) override;

    // VoEVolumeControl
    int SetMicVolume(unsigned int volume) override;

    // VoEFile
    int StartRecordingMicrophone(const char *fileNameUTF8, CodecInst *compression, int maxSizeBytes) override;
    int StopRecordingMicrophone() override;
    int StartRecordingPlayout(int channel, const char *fileNameUTF8, CodecInst *compression,
                              int maxSizeBytes) override;
    int StopRecordingPlayout(int channel) override;
    int TakeFileError() override { return fileError_.exchange(0); }
    int MixPCMToWAV(const char *fileNameInUTF8, const char *fileNameInUTF8_1,
                    const char *fileNameOutUTF8) override;

    // VoENetwork
    int RegisterExternalTransport(int channel, Transport &transport) override;
    int ReceivedRTPPacket(int channel, const void *data, size_t length) override;
    int ReceivedRTCPPacket(int channel, const void *data, size_t length) override;
    int SetPacketTimeoutNotification(int channel, bool enable, int timeoutSeconds) override;

  private:
    void Process10ms(const int16_t *recorded, int16_t *playout, size_t samples) override;
    static void NotifyFromChannel(void *context, int channel, int code);
    std::shared_ptr<Channel> Find(int channel);
    int Fail(int code)
    {
        lastError_ = code;
        return -1;
    }
    // -1 with VE_BAD_FILE; the errno is kept for TakeFileError unless an earlier one waits.
    int FailFile(int fileError)
    {
        int none = 0;
        fileError_.compare_exchange_strong(none, fileError);
        return Fail(VE_BAD_FILE);
    }
    bool Initialized() const { return initialized_.load(); }
    void UpdateDevice(); // starts or stops the device stream as channels need it
    void ProcessThread();
    // Sends silence while the real-time device has stopped delivering (not started yet, or stalled),
    // and sets when to look again.
    void BridgeDeviceGap();
    // The device's period that has just been captured is sent next: it takes its place in the sent
    // audio, after what was sent before. Under the audio lock.
    void TakeDevicePeriod(int64_t nowMs);
    // The sent audio moves on by `ms` with nothing sent: the timestamps jump (with the next frame sent),
    // and the recordings and playouts move on with it. Under the audio lock.
    void SkipSentAudio(int64_t ms);
    // One bridged frame of silence: recorded, sent, and the channels' playouts taken. Under the audio
    // lock.
    void SendBridgedFrame(int64_t nowMs);
    // The process thread's next look at `clockMs` (engine clock). Under the audio lock.
    void ArmBridgeDeadline(int64_t clockMs);
    // A new stream: nothing delivered yet, so the device counts as stopped. Under the audio lock.
    void StartSentAudio(int64_t nowMs);

    std::atomic<int> refs_{0};
    std::atomic<int> lastError_{0};
    std::atomic<int> fileError_{0}; // see TakeFileError
    std::shared_ptr<Clock> clock_;
    std::function<std::unique_ptr<AudioDevice>()> deviceFactory_;

    std::mutex apiMutex_; // serialises initialisation, channel life and device start/stop
    std::unique_ptr<AudioDevice> device_;
    std::atomic<bool> initialized_{false};
    // The running stream has no sound device: received audio is not kept for a playout that never comes.
    std::atomic<bool> soundless_{false};

    std::mutex channelsMutex_;
    std::atomic<size_t> channelCount_{0}; // channels_.size(), read by the process thread
    std::map<int, std::shared_ptr<Channel>> channels_;
    int nextChannel_ = 0;

    std::mutex audioMutex_; // the 10 ms processing and its settings
    CaptureProcessor capture_;
    double micGain_ = 1.0;
    PcmRecording micRecording_;
    // The device's 16 kHz and the engine's 8 kHz: one resampler each way.
    Resampler captureDown_{kDeviceRateHz, kInnerRateHz};
    Resampler playoutUp_{kInnerRateHz, kDeviceRateHz};
    std::vector<std::shared_ptr<Channel>> active_; // snapshot used by the 10 ms period
    // The sent audio's time line, on the engine clock, under the audio lock: where what was sent (the
    // device's periods, bridging silence and the time jumped over) ends; when the device's last period
    // came; whether the device counts as stopped (the process thread bridges); a timestamp jump not yet
    // handed to the channels; where the process thread is to look next.
    int64_t sentUntilMs_ = 0;
    int64_t lastPeriodMs_ = 0;
    bool bridging_ = false;
    bool streamOn_ = false;
    uint32_t skipPending_ = 0;
    int64_t bridgeDeadlineMs_ = 0;
    bool realTimeDevice_ = false;

    std::mutex observerMutex_;
    VoiceEngineObserver *observer_ = nullptr;

    WakeTimer processWake_;
    std::atomic<bool> processStop_{false};
    std::thread processThread_;
};

} // namespace voe
