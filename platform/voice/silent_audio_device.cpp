// The device of a call without a sound device: nothing is recorded or played, and no period is ever
// delivered. The engine bridges a real-time device that does not deliver with silence on its process
// thread, so the call's packets still leave at the codec's pace.
#include "software_volume.h"
#include "voe/audio_device.h"

namespace voe {

namespace {

class SilentAudioDevice final : public SoftwareVolumeDevice
{
  public:
    int Init() override { return 0; }
    void Terminate() override { Stop(); }
    int RecordingDeviceCount() override { return 0; }
    int PlayoutDeviceCount() override { return 0; }
    int SelectRecordingDevice(int index) override { return index == -1 ? 0 : -1; }
    int SelectPlayoutDevice(int index) override { return index == -1 ? 0 : -1; }
    int Start(AudioDeviceCallback *callback) override
    {
        if (callback == nullptr)
            return -1;
        running_ = true;
        return 0;
    }
    void Stop() override { running_ = false; }
    bool Running() const override { return running_; }
    bool HasSound() const override { return false; }

  private:
    bool running_ = false;
};

} // namespace

std::unique_ptr<AudioDevice> CreateSilentAudioDevice()
{
    return std::make_unique<SilentAudioDevice>();
}

} // namespace voe
