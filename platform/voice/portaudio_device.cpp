// The sound cards through PortAudio: one duplex stream, 16 kHz mono, 160-frame buffers.
//
// Nothing is started before a stream is needed: Init only looks for sound card nodes under /dev/snd
// (without them it asks whether a sound server answers, which ALSA's default may lead to through its
// pulse plugin), and the device counts are those nodes, so the device monitor never initialises
// PortAudio. PortAudio fixes its device list when it initialises;
// selecting the default device after the nodes changed re-initialises it and reopens the stream on the
// new defaults, also during a call.
#include <dirent.h>

#include <atomic>
#include <cstring>
#include <string>

#include "portaudio_library.h"
#include "sound_probe.h"
#include "software_volume.h"
#include "voe/audio_device.h"
#include "voe/trace.h"

namespace voe {

namespace {

struct NodeCounts
{
    int capture = 0;
    int playback = 0;
    bool operator!=(const NodeCounts &o) const { return capture != o.capture || playback != o.playback; }
};

NodeCounts ScanSoundNodes()
{
    NodeCounts counts;
    DIR *dir = opendir("/dev/snd");
    if (dir == nullptr)
        return counts;
    while (dirent *entry = readdir(dir)) {
        const char *name = entry->d_name;
        const size_t n = std::strlen(name);
        if (n < 5 || std::strncmp(name, "pcmC", 4) != 0)
            continue;
        if (name[n - 1] == 'c')
            ++counts.capture;
        if (name[n - 1] == 'p')
            ++counts.playback;
    }
    closedir(dir);
    return counts;
}

class PortAudioDevice final : public SoftwareVolumeDevice
{
  public:
    ~PortAudioDevice() override { Terminate(); }

    int Init() override
    {
        const NodeCounts nodes = ScanSoundNodes();
        if ((nodes.capture == 0 || nodes.playback == 0) && !PulseServerAnswers()) {
            Trace::Add(kTraceError, kTraceAudioDevice, -1, "no sound card and no sound server");
            return -1;
        }
        usable_ = true;
        return 0;
    }

    void Terminate() override
    {
        Stop();
        Close();
        usable_ = false;
    }

    int RecordingDeviceCount() override { return Count(true); }
    int PlayoutDeviceCount() override { return Count(false); }

    int SelectRecordingDevice(int index) override { return Select(index, inputIndex_); }
    int SelectPlayoutDevice(int index) override { return Select(index, outputIndex_); }

    int Start(AudioDeviceCallback *callback) override
    {
        if (!usable_ || callback == nullptr)
            return -1;
        if (stream_ != nullptr)
            return 0;
        if (!initialized_ && Open() != 0)
            return -1;
        callback_ = callback;
        PaError err = OpenStream(&stream_);
        if (err != paNoError) {
            Trace::Add(kTraceError, kTraceAudioDevice, -1, "Pa_OpenStream: %s", pa_->GetErrorText(err));
            stream_ = nullptr;
            return -1;
        }
        err = pa_->StartStream(stream_);
        if (err != paNoError) {
            Trace::Add(kTraceError, kTraceAudioDevice, -1, "Pa_StartStream: %s", pa_->GetErrorText(err));
            pa_->CloseStream(stream_);
            stream_ = nullptr;
            return -1;
        }
        if (const PaStreamInfo *info = pa_->GetStreamInfo(stream_))
            delayMs_ = static_cast<int>((info->inputLatency + info->outputLatency) * 1000.0);
        return 0;
    }

    // A duplex stream on the chosen (or default) devices, not started.
    PaError OpenStream(PaStream **stream)
    {
        const PaDeviceIndex in = inputIndex_ >= 0 ? inputIndex_ : pa_->GetDefaultInputDevice();
        const PaDeviceIndex out = outputIndex_ >= 0 ? outputIndex_ : pa_->GetDefaultOutputDevice();
        if (in == paNoDevice || out == paNoDevice || in >= pa_->GetDeviceCount() ||
            out >= pa_->GetDeviceCount())
            return paInvalidDevice;
        PaStreamParameters inParams{};
        inParams.device = in;
        inParams.channelCount = 1;
        inParams.sampleFormat = paInt16;
        inParams.suggestedLatency = pa_->GetDeviceInfo(in)->defaultLowInputLatency;
        PaStreamParameters outParams{};
        outParams.device = out;
        outParams.channelCount = 1;
        outParams.sampleFormat = paInt16;
        outParams.suggestedLatency = pa_->GetDeviceInfo(out)->defaultLowOutputLatency;
        return pa_->OpenStream(stream, &inParams, &outParams, kDeviceRateHz, kDeviceFrameSamples, paClipOff,
                               &PortAudioDevice::OnAudio, this);
    }

    // Ends the stream and PortAudio with it: between calls nothing of the sound system stays loaded.
    void Stop() override
    {
        if (stream_ == nullptr)
            return;
        pa_->StopStream(stream_);
        pa_->CloseStream(stream_);
        stream_ = nullptr;
        Close();
    }

    bool Running() const override { return stream_ != nullptr; }
    int EstimatedDelayMs() const override { return delayMs_; }

  private:
    int Open()
    {
        pa_ = LoadPortAudio();
        if (pa_ == nullptr)
            return -1;
        const PaError err = pa_->Initialize();
        if (err != paNoError) {
            Trace::Add(kTraceError, kTraceAudioDevice, -1, "Pa_Initialize: %s", pa_->GetErrorText(err));
            return -1;
        }
        initialized_ = true;
        nodesAtInit_ = ScanSoundNodes();
        return 0;
    }

    void Close()
    {
        if (!initialized_)
            return;
        pa_->Terminate();
        initialized_ = false;
    }

    int Count(bool input)
    {
        if (!usable_)
            return 0;
        const NodeCounts now = ScanSoundNodes();
        return input ? now.capture : now.playback;
    }

    int Select(int index, int &slot)
    {
        if (!usable_)
            return -1;
        if (index == -1 && !initialized_) {
            slot = -1; // the defaults are taken when the stream starts
            return 0;
        }
        if (!initialized_ && Open() != 0)
            return -1;
        if (index < -1 || (index >= 0 && index >= pa_->GetDeviceCount()))
            return -1;
        const bool changed = ScanSoundNodes() != nodesAtInit_;
        if (index == slot && !changed)
            return 0;
        slot = index;
        AudioDeviceCallback *callback = callback_;
        const bool running = stream_ != nullptr;
        Stop();
        if (changed && index == -1) { // pick up the new hardware and its defaults
            Close();
            if (Open() != 0)
                return -1;
            inputIndex_ = outputIndex_ = -1;
        }
        return running ? Start(callback) : 0;
    }

    static int OnAudio(const void *input, void *output, unsigned long frames,
                       const PaStreamCallbackTimeInfo *, PaStreamCallbackFlags, void *user)
    {
        auto *self = static_cast<PortAudioDevice *>(user);
        auto *out = static_cast<int16_t *>(output);
        static const int16_t kSilence[kDeviceFrameSamples] = {};
        const auto *in = input ? static_cast<const int16_t *>(input) : kSilence;
        for (unsigned long done = 0; done + kDeviceFrameSamples <= frames; done += kDeviceFrameSamples) {
            self->callback_->Process10ms(input ? in + done : kSilence, out + done, kDeviceFrameSamples);
        }
        self->ApplyVolume(out, frames);
        return paContinue;
    }

    const PortAudioLibrary *pa_ = nullptr; // loaded by the first Open
    bool usable_ = false;                  // a sound card or server was found
    bool initialized_ = false;             // PortAudio runs
    NodeCounts nodesAtInit_;
    PaStream *stream_ = nullptr;
    AudioDeviceCallback *callback_ = nullptr;
    int inputIndex_ = -1, outputIndex_ = -1;
    int delayMs_ = 0;
};

} // namespace

bool SoundCardsPresent()
{
    const NodeCounts nodes = ScanSoundNodes();
    return nodes.capture > 0 && nodes.playback > 0;
}

std::unique_ptr<AudioDevice> CreatePortAudioDevice()
{
    return std::make_unique<PortAudioDevice>();
}

} // namespace voe
