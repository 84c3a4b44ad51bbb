// An audio device that reads the microphone from a WAV file (or a sample source) and writes the
// speaker to another WAV file (or a sample sink), clocked in real time on its own thread or driven
// frame by frame by the caller (Pump). Both files are 16 kHz mono 16-bit; the microphone is silent
// after the end of its file.
#pragma once

#include "telephony_internal.h" // telephony only: elsewhere include telephony/sdk/phone_sdk.h

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "voe/audio_device.h"

namespace voe {

class FileAudioDevice : public AudioDevice
{
  public:
    enum class Pacing
    {
        kRealTime,
        kManual,
        // Driven by Pump like kManual, but a real-time device to the engine (RealTime()): its stops are
        // bridged on the engine's clock, so that a test on a FakeClock decides when periods come.
        kManualRealTime
    };
    using Source = std::function<void(int16_t *samples, size_t count)>;
    using Sink = std::function<void(const int16_t *samples, size_t count)>;

    // Empty paths: silence in, nothing written.
    FileAudioDevice(std::string micWav, std::string speakerWav, Pacing pacing);
    ~FileAudioDevice() override;

    // Replace the files by functions.
    void SetMicSource(Source source);
    void SetSpeakerSink(Sink sink);
    // Simulate plugging devices in or out; also makes Init fail when both are 0.
    void SetDeviceCounts(int recording, int playout);
    // Manual pacing (either kind): runs up to `frames` 10 ms periods on the caller's thread while
    // started; gives the count run.
    size_t Pump(size_t frames);
    // Periods run so far and default-device selections seen.
    size_t FramesRun() const { return frames_.load(); }
    int DefaultSelections() const { return defaultSelections_.load(); }
    // Waits until `frames` periods have run in total (real-time pacing); false at the deadline.
    bool WaitForFrames(size_t frames, int timeoutMs);

    int Init() override;
    void Terminate() override;
    int RecordingDeviceCount() override;
    int PlayoutDeviceCount() override;
    int SelectRecordingDevice(int index) override;
    int SelectPlayoutDevice(int index) override;
    int Start(AudioDeviceCallback *callback) override;
    void Stop() override;
    bool Running() const override;
    bool RealTime() const override { return pacing_ != Pacing::kManual; }
    int MicrophoneBoostIsAvailable(bool &available) override;
    int SetMicrophoneBoost(bool enable) override;
    int MicrophoneBoost(bool &enabled) override;
    int SetWaveOutVolume(uint16_t left, uint16_t right) override;
    int WaveOutVolume(uint16_t &left, uint16_t &right) override;

  private:
    void RunOne();
    void ThreadMain();
    void CloseFiles();

    const std::string micPath_, speakerPath_;
    const Pacing pacing_;
    Source source_;
    Sink sink_;
    void *micFile_ = nullptr; // SNDFILE*
    void *spkFile_ = nullptr;
    AudioDeviceCallback *callback_ = nullptr;
    std::atomic<int> recCount_{1}, playCount_{1};
    std::atomic<int> defaultSelections_{0};
    std::atomic<size_t> frames_{0};
    std::atomic<bool> running_{false};
    std::atomic<bool> stop_{false};
    uint16_t volLeft_ = 0xffff, volRight_ = 0xffff;
    std::mutex pumpMutex_; // one period at a time
    std::mutex waitMutex_;
    std::condition_variable waitCv_;
    std::thread thread_;
};

} // namespace voe
