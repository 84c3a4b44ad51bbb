// The engine's default audio device: the sound server's native protocol when a server answers (every
// Linux desktop has one, PulseAudio or PipeWire), else PortAudio on the sound cards. The choice is made
// once, by Init, which opens nothing.
#include "voe/audio_device.h"

namespace voe {

namespace {

class DefaultAudioDevice final : public AudioDevice
{
  public:
    int Init() override
    {
        if (chosen_ != nullptr)
            return 0;
        for (auto create : {CreatePulseAudioDevice, CreatePortAudioDevice}) {
            std::unique_ptr<AudioDevice> device = create();
            if (device->Init() == 0) {
                chosen_ = std::move(device);
                return 0;
            }
        }
        return -1;
    }
    void Terminate() override
    {
        if (chosen_ != nullptr)
            chosen_->Terminate();
        chosen_.reset();
    }
    int RecordingDeviceCount() override { return chosen_ ? chosen_->RecordingDeviceCount() : 0; }
    int PlayoutDeviceCount() override { return chosen_ ? chosen_->PlayoutDeviceCount() : 0; }
    int SelectRecordingDevice(int index) override
    {
        return chosen_ ? chosen_->SelectRecordingDevice(index) : -1;
    }
    int SelectPlayoutDevice(int index) override { return chosen_ ? chosen_->SelectPlayoutDevice(index) : -1; }
    int Start(AudioDeviceCallback *callback) override { return chosen_ ? chosen_->Start(callback) : -1; }
    void Stop() override
    {
        if (chosen_ != nullptr)
            chosen_->Stop();
    }
    bool Running() const override { return chosen_ != nullptr && chosen_->Running(); }
    int EstimatedDelayMs() const override { return chosen_ ? chosen_->EstimatedDelayMs() : 0; }
    int MicrophoneBoostIsAvailable(bool &available) override
    {
        available = false;
        return chosen_ ? chosen_->MicrophoneBoostIsAvailable(available) : -1;
    }
    int SetMicrophoneBoost(bool enable) override
    {
        return chosen_ ? chosen_->SetMicrophoneBoost(enable) : -1;
    }
    int MicrophoneBoost(bool &enabled) override
    {
        enabled = false;
        return chosen_ ? chosen_->MicrophoneBoost(enabled) : -1;
    }
    int SetWaveOutVolume(uint16_t left, uint16_t right) override
    {
        return chosen_ ? chosen_->SetWaveOutVolume(left, right) : -1;
    }
    int WaveOutVolume(uint16_t &left, uint16_t &right) override
    {
        return chosen_ ? chosen_->WaveOutVolume(left, right) : -1;
    }

  private:
    std::unique_ptr<AudioDevice> chosen_;
};

} // namespace

std::unique_ptr<AudioDevice> CreateDefaultAudioDevice()
{
    return std::make_unique<DefaultAudioDevice>();
}

} // namespace voe
