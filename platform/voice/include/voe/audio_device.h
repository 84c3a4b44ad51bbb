// The audio device seam of the engine: one duplex stream of 16-bit mono at 16 kHz in 10 ms frames.
// The client uses the default device; tests use FileAudioDevice (file_audio_device.h).
#pragma once

#include "telephony_internal.h" // telephony only: elsewhere include telephony/sdk/phone_sdk.h

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace voe {

constexpr int kDeviceRateHz = 16000;
constexpr size_t kDeviceFrameSamples = 160; // 10 ms

class AudioDeviceCallback
{
  public:
    virtual ~AudioDeviceCallback() = default;
    // One 10 ms period: `recorded` holds the captured samples, `playout` is to be filled.
    virtual void Process10ms(const int16_t *recorded, int16_t *playout, size_t samples) = 0;
};

// What a device's playout has been through since its stream started, for tests and measured runs.
struct PlayoutStatistics
{
    int underruns = 0;                 // times the sound server ran out of playout (it says so)
    int prefillMs = 0;                 // the margin the playout queue is kept at now
    int measurements = 0;              // of the playout queue
    int measuredMs = -1;               // the queue ahead of the sink at the last measurement; -1 none yet
    int64_t playedSamples = -1;        // how far the sink had played at the last measurement
    int64_t underrunAtSamples = -1;    // how far it had played at the last underrun
    int measurementsAfterUnderrun = 0; // measurements since the last underrun
    bool queueSet = false;             // the streams' start was measured and the queue set to the prefill
    std::string threadPriority;        // what the device's thread was given (empty: not asked yet)
};

class AudioDevice
{
  public:
    virtual ~AudioDevice() = default;
    // 0, or -1 when no usable recording and playout device exists.
    virtual int Init() = 0;
    virtual void Terminate() = 0;
    // Counts of a fresh scan.
    virtual int RecordingDeviceCount() = 0;
    virtual int PlayoutDeviceCount() = 0;
    // -1 is the default device; a running stream reopens on the chosen device.
    virtual int SelectRecordingDevice(int index) = 0;
    virtual int SelectPlayoutDevice(int index) = 0;
    // Starts the duplex stream calling `callback` every 10 ms; 0 or -1.
    virtual int Start(AudioDeviceCallback *callback) = 0;
    virtual void Stop() = 0;
    virtual bool Running() const = 0;
    // Capture plus playout latency of the running stream, for the echo canceller.
    virtual int EstimatedDelayMs() const { return 0; }
    // False when the device keeps none.
    virtual bool GetPlayoutStatistics(PlayoutStatistics &) const { return false; }
    // Clocked by real time (a sound card, a sound server, a real-time file device), as opposed to driven
    // period by period by its caller. Only a real-time device's stalls are bridged by the engine, which
    // then sends silence so that a call's voice neither starts late nor pauses.
    virtual bool RealTime() const { return true; }
    // False while the stream runs without a sound device behind it (CreateSilentAudioDevice): nothing is
    // recorded or played.
    virtual bool HasSound() const { return true; }

    virtual int MicrophoneBoostIsAvailable(bool &available) = 0;
    virtual int SetMicrophoneBoost(bool enable) = 0;
    virtual int MicrophoneBoost(bool &enabled) = 0;
    virtual int SetWaveOutVolume(uint16_t left, uint16_t right) = 0;
    virtual int WaveOutVolume(uint16_t &left, uint16_t &right) = 0;
};

// The default devices through PortAudio.
std::unique_ptr<AudioDevice> CreatePortAudioDevice();
// The default source and sink of a PulseAudio (or PipeWire) sound server, through its native protocol.
std::unique_ptr<AudioDevice> CreatePulseAudioDevice();
// No sound device: a real-time device that records and plays nothing and never delivers a period, so
// that the engine sends its bridging silence.
std::unique_ptr<AudioDevice> CreateSilentAudioDevice();
// The engine's default: the sound server when one answers, else PortAudio on the sound cards, else the
// silent device. Nothing is opened and no sound library loaded before a stream is needed.
std::unique_ptr<AudioDevice> CreateDefaultAudioDevice();

} // namespace voe
