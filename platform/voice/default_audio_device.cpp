// The engine's default audio device: the sound server's native protocol when a server answers (every
// Linux desktop has one, PulseAudio or PipeWire), else PortAudio on the sound cards, else no sound device
// at all: the silent device, on which a call still sends (silence) and receives on the engine's clock.
//
// Init opens and loads nothing. The choice is made when a stream is first needed: the server's own
// library is asked with one short connection, then the sound cards are looked for. A sound device that
// started once is taken again for the next stream; the silent one is given up at every new stream, so that
// a server or a card that came later is found by the next call. Device counts are 0 until a stream ran.
#include "sound_probe.h"
#include "voe/audio_device.h"
#include "voe/trace.h"

namespace voe {

namespace {

class DefaultAudioDevice final : public AudioDevice
{
  public:
    int Init() override
    {
        if (!initialized_) {
            pulse_ = CreatePulseAudioDevice();
            portaudio_ = CreatePortAudioDevice();
            silent_ = CreateSilentAudioDevice();
            initialized_ = true;
        }
        return 0;
    }
    void Terminate() override
    {
        if (!initialized_)
            return;
        for (AudioDevice *device : {pulse_.get(), portaudio_.get(), silent_.get()})
            device->Terminate();
        chosen_ = nullptr;
        pulse_.reset();
        portaudio_.reset();
        silent_.reset();
        initialized_ = false;
    }
    // Before the first stream nothing is counted (that would ask the server); the defaults are what a
    // stream takes anyway.
    int RecordingDeviceCount() override { return chosen_ ? chosen_->RecordingDeviceCount() : 0; }
    int PlayoutDeviceCount() override { return chosen_ ? chosen_->PlayoutDeviceCount() : 0; }
    int SelectRecordingDevice(int index) override
    {
        if (chosen_ == nullptr && index == -1)
            return initialized_ ? 0 : -1;
        return Pick() ? chosen_->SelectRecordingDevice(index) : -1;
    }
    int SelectPlayoutDevice(int index) override
    {
        if (chosen_ == nullptr && index == -1)
            return initialized_ ? 0 : -1;
        return Pick() ? chosen_->SelectPlayoutDevice(index) : -1;
    }
    int Start(AudioDeviceCallback *callback) override
    {
        if (!initialized_ || callback == nullptr)
            return -1;
        if (Running())
            return 0;
        AudioDevice *before = chosen_ == silent_.get() ? nullptr : chosen_;
        if (before != nullptr && before->Start(callback) == 0)
            return 0;
        chosen_ = nullptr;
        if (StartSoundDevice(callback, before))
            return 0;
        Use(silent_.get());
        return silent_->Start(callback);
    }
    void Stop() override
    {
        if (chosen_ != nullptr)
            chosen_->Stop();
    }
    bool Running() const override { return chosen_ != nullptr && chosen_->Running(); }
    bool HasSound() const override { return chosen_ == nullptr || chosen_->HasSound(); }
    int EstimatedDelayMs() const override { return chosen_ ? chosen_->EstimatedDelayMs() : 0; }
    bool GetPlayoutStatistics(PlayoutStatistics &statistics) const override
    {
        return chosen_ != nullptr && chosen_->GetPlayoutStatistics(statistics);
    }
    // Neither device has an input mixer's boost; the volume is kept here until a device is chosen.
    int MicrophoneBoostIsAvailable(bool &available) override
    {
        available = false;
        return chosen_ ? chosen_->MicrophoneBoostIsAvailable(available) : (initialized_ ? 0 : -1);
    }
    int SetMicrophoneBoost(bool enable) override
    {
        return chosen_ ? chosen_->SetMicrophoneBoost(enable) : -1;
    }
    int MicrophoneBoost(bool &enabled) override
    {
        enabled = false;
        return chosen_ ? chosen_->MicrophoneBoost(enabled) : (initialized_ ? 0 : -1);
    }
    int SetWaveOutVolume(uint16_t left, uint16_t right) override
    {
        if (!initialized_)
            return -1;
        left_ = left;
        right_ = right;
        return chosen_ ? chosen_->SetWaveOutVolume(left, right) : 0;
    }
    int WaveOutVolume(uint16_t &left, uint16_t &right) override
    {
        if (!initialized_)
            return -1;
        if (chosen_ != nullptr)
            return chosen_->WaveOutVolume(left, right);
        left = left_;
        right = right_;
        return 0;
    }

  private:
    void Use(AudioDevice *device)
    {
        chosen_ = device;
        chosen_->SetWaveOutVolume(left_, right_);
    }

    // The server when it answers and opens its streams, else PortAudio (which may still reach it through
    // ALSA's plugin); `failed` has just failed to start and is not tried again. False, with one trace line
    // that says why, when neither runs.
    bool StartSoundDevice(AudioDeviceCallback *callback, AudioDevice *failed)
    {
        const bool server = pulse_.get() != failed && pulse_->Init() == 0;
        if (server) {
            Use(pulse_.get());
            if (pulse_->Start(callback) == 0)
                return true;
        }
        const bool cards = SoundCardsPresent();
        if (portaudio_.get() != failed && (server || cards) && portaudio_->Init() == 0) {
            Use(portaudio_.get());
            if (portaudio_->Start(callback) == 0)
                return true;
        }
        chosen_ = nullptr;
        const bool serverFailed = server || failed == pulse_.get();
        // With an id, so that the line has the audio device's label and reaches the client's log.
        Trace::Add(kTraceWarning, kTraceAudioDevice, 0,
                   "no sound device (%s, %s): the call sends silence and drops what it receives",
                   serverFailed ? "the sound server did not open the streams" : "no sound server answers",
                   cards ? "the sound card did not open" : "no sound card");
        return false;
    }

    // A device chosen without starting it, for a selection before the first stream.
    bool Pick()
    {
        if (chosen_ == nullptr && initialized_) {
            if (pulse_->Init() == 0)
                Use(pulse_.get());
            else if (portaudio_->Init() == 0)
                Use(portaudio_.get());
        }
        return chosen_ != nullptr;
    }

    bool initialized_ = false;
    std::unique_ptr<AudioDevice> pulse_, portaudio_, silent_;
    AudioDevice *chosen_ = nullptr;
    uint16_t left_ = 0xffff, right_ = 0xffff;
};

} // namespace

std::unique_ptr<AudioDevice> CreateDefaultAudioDevice()
{
    return std::make_unique<DefaultAudioDevice>();
}

} // namespace voe
