// The engine's default audio device: the sound server's native protocol when a server answers (every
// Linux desktop has one, PulseAudio or PipeWire), else PortAudio on the sound cards.
//
// Init opens nothing and loads neither library: it only looks whether a server's socket or a sound
// card is there. The choice is made when the device is first used (a call's stream, or a device list),
// by asking the server once; device counts are 0 until then.
#include "pulse_probe.h"
#include "voe/audio_device.h"

namespace voe {

namespace {

class DefaultAudioDevice final : public AudioDevice
{
  public:
    int Init() override
    {
        if (initialized_)
            return 0;
        pulse_ = CreatePulseAudioDevice();
        portaudio_ = CreatePortAudioDevice();
        const bool pulse = pulse_->Init() == 0;
        const bool portaudio = portaudio_->Init() == 0;
        if (!pulse)
            pulse_.reset();
        if (!portaudio)
            portaudio_.reset();
        initialized_ = pulse || portaudio;
        return initialized_ ? 0 : -1;
    }
    void Terminate() override
    {
        if (chosen_ != nullptr)
            chosen_->Terminate();
        chosen_ = nullptr;
        pulse_.reset();
        portaudio_.reset();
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
        return Chosen() ? chosen_->SelectRecordingDevice(index) : -1;
    }
    int SelectPlayoutDevice(int index) override
    {
        if (chosen_ == nullptr && index == -1)
            return initialized_ ? 0 : -1;
        return Chosen() ? chosen_->SelectPlayoutDevice(index) : -1;
    }
    int Start(AudioDeviceCallback *callback) override { return Chosen() ? chosen_->Start(callback) : -1; }
    void Stop() override
    {
        if (chosen_ != nullptr)
            chosen_->Stop();
    }
    bool Running() const override { return chosen_ != nullptr && chosen_->Running(); }
    int EstimatedDelayMs() const override { return chosen_ ? chosen_->EstimatedDelayMs() : 0; }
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
    // The server when it answers, else PortAudio (which may still reach it through ALSA's plugin).
    bool Chosen()
    {
        if (chosen_ == nullptr && initialized_) {
            if (pulse_ != nullptr && PulseServerAnswers())
                chosen_ = pulse_.get();
            else if (portaudio_ != nullptr)
                chosen_ = portaudio_.get();
            if (chosen_ != nullptr)
                chosen_->SetWaveOutVolume(left_, right_);
        }
        return chosen_ != nullptr;
    }

    bool initialized_ = false;
    std::unique_ptr<AudioDevice> pulse_, portaudio_;
    AudioDevice *chosen_ = nullptr;
    uint16_t left_ = 0xffff, right_ = 0xffff;
};

} // namespace

std::unique_ptr<AudioDevice> CreateDefaultAudioDevice()
{
    return std::make_unique<DefaultAudioDevice>();
}

} // namespace voe
