// The file-backed audio device: WAV in, WAV out, clocked in real time or pumped by the caller.
#include "voe/file_audio_device.h"

#include <chrono>
#include <cstring>

#include "sndfile_library.h"

namespace voe {

namespace {

// Only called while a file is open, so once the library has loaded.
const SndfileLibrary &Sf()
{
    return *LoadSndfile();
}

} // namespace

FileAudioDevice::FileAudioDevice(std::string micWav, std::string speakerWav, Pacing pacing)
    : micPath_(std::move(micWav)), speakerPath_(std::move(speakerWav)), pacing_(pacing)
{
}

// Stop joins the pacing thread first, so no frame can still be using the files when they are
// closed.
FileAudioDevice::~FileAudioDevice()
{
    Stop();
    CloseFiles();
}

// Takes effect between frames, since RunOne holds the same lock for a whole frame. For that reason
// the source, the sink and the callback must not call this or SetSpeakerSink: the mutex is not
// recursive.
void FileAudioDevice::SetMicSource(Source source)
{
    std::lock_guard<std::mutex> lock(pumpMutex_);
    source_ = std::move(source);
}

void FileAudioDevice::SetSpeakerSink(Sink sink)
{
    std::lock_guard<std::mutex> lock(pumpMutex_);
    sink_ = std::move(sink);
}

void FileAudioDevice::SetDeviceCounts(int recording, int playout)
{
    recCount_ = recording;
    playCount_ = playout;
}

int FileAudioDevice::Init()
{
    // A count of 0 for either direction makes Init fail.
    return (recCount_ > 0 && playCount_ > 0) ? 0 : -1;
}
void FileAudioDevice::Terminate()
{
    Stop();
}
int FileAudioDevice::RecordingDeviceCount()
{
    return recCount_;
}
int FileAudioDevice::PlayoutDeviceCount()
{
    return playCount_;
}

int FileAudioDevice::SelectRecordingDevice(int index)
{
    // Requests for the default device are counted for both directions together.
    if (index == -1)
        ++defaultSelections_;
    return (index == -1 || (index >= 0 && index < recCount_)) ? 0 : -1;
}

int FileAudioDevice::SelectPlayoutDevice(int index)
{
    if (index == -1)
        ++defaultSelections_;
    return (index == -1 || (index >= 0 && index < playCount_)) ? 0 : -1;
}

int FileAudioDevice::Start(AudioDeviceCallback *callback)
{
    if (callback == nullptr)
        return -1;
    if (running_)
        return 0;
    // Loaded here because Sf() dereferences the library unchecked. Without any path the device
    // runs without it.
    if ((!micPath_.empty() || !speakerPath_.empty()) && LoadSndfile() == nullptr)
        return -1;
    // Stop leaves the files open, so a restart reads on from where the last run ended.
    if (!micPath_.empty() && micFile_ == nullptr) {
        SF_INFO info{};
        micFile_ = Sf().sf_open(micPath_.c_str(), SFM_READ, &info);
        if (micFile_ == nullptr)
            return -1;
        // Samples reach the callback without conversion, so only mono files at the device rate are
        // accepted.
        if (info.samplerate != kDeviceRateHz || info.channels != 1) {
            CloseFiles();
            return -1;
        }
    }
    if (!speakerPath_.empty() && spkFile_ == nullptr) {
        SF_INFO info{};
        info.samplerate = kDeviceRateHz;
        info.channels = 1;
        info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
        spkFile_ = Sf().sf_open(speakerPath_.c_str(), SFM_WRITE, &info);
        if (spkFile_ == nullptr) {
            // Also closes the microphone file opened above.
            CloseFiles();
            return -1;
        }
    }
    {
        // The callback and both flags must be set before the thread starts: RunOne does nothing
        // without a callback, and ThreadMain ends as soon as it sees stop_.
        std::lock_guard<std::mutex> lock(pumpMutex_);
        callback_ = callback;
    }
    stop_ = false;
    running_ = true;
    if (pacing_ == Pacing::kRealTime)
        thread_ = std::thread(&FileAudioDevice::ThreadMain, this);
    return 0;
}

void FileAudioDevice::Stop()
{
    // The exchange lets only one of several concurrent callers do the shutdown.
    if (!running_.exchange(false))
        return;
    // The thread is joined before pumpMutex_ is taken, because its last frame needs that lock.
    // Stop must not be called from inside a frame, which would wait for itself.
    stop_ = true;
    if (thread_.joinable())
        thread_.join();
    // Waits for a frame that Pump may still be running on another thread; afterwards the callback
    // is not called again until the next Start.
    std::lock_guard<std::mutex> lock(pumpMutex_);
    callback_ = nullptr;
    if (spkFile_ != nullptr)
        Sf().sf_write_sync(static_cast<SNDFILE *>(spkFile_));
}

bool FileAudioDevice::Running() const
{
    return running_;
}

void FileAudioDevice::CloseFiles()
{
    if (micFile_ != nullptr)
        Sf().sf_close(static_cast<SNDFILE *>(micFile_));
    if (spkFile_ != nullptr)
        Sf().sf_close(static_cast<SNDFILE *>(spkFile_));
    micFile_ = spkFile_ = nullptr;
}

void FileAudioDevice::RunOne()
{
    int16_t mic[kDeviceFrameSamples];
    int16_t spk[kDeviceFrameSamples];
    // A short read fills only the start of the buffer, so the rest of the frame stays silent.
    std::memset(mic, 0, sizeof mic);
    std::memset(spk, 0, sizeof spk);
    {
        std::lock_guard<std::mutex> lock(pumpMutex_);
        if (callback_ == nullptr)
            return;
        // A source set by the caller takes precedence over the file, which then does not advance.
        if (source_) {
            source_(mic, kDeviceFrameSamples);
        } else if (micFile_ != nullptr) {
            Sf().sf_read_short(static_cast<SNDFILE *>(micFile_), mic,
                               kDeviceFrameSamples); // silent past the end
        }
        callback_->Process10ms(mic, spk, kDeviceFrameSamples);
        if (sink_)
            sink_(spk, kDeviceFrameSamples);
        if (spkFile_ != nullptr)
            Sf().sf_write_short(static_cast<SNDFILE *>(spkFile_), spk, kDeviceFrameSamples);
    }
    {
        // Counted under the waiter's lock, so the wake-up cannot fall between its test of the
        // count and its sleep.
        std::lock_guard<std::mutex> lock(waitMutex_);
        ++frames_;
    }
    waitCv_.notify_all();
}

size_t FileAudioDevice::Pump(size_t frames)
{
    size_t run = 0;
    // Returns fewer frames than asked when the device is stopped meanwhile, and 0 when it was not
    // running.
    for (; run < frames && running_; ++run)
        RunOne();
    return run;
}

bool FileAudioDevice::WaitForFrames(size_t frames, int timeoutMs)
{
    // Start does not reset the count, so `frames` is a total over all runs, not a number still to
    // come.
    std::unique_lock<std::mutex> lock(waitMutex_);
    return waitCv_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                            [&] { return frames_.load() >= frames; });
}

void FileAudioDevice::ThreadMain()
{
    auto next = std::chrono::steady_clock::now();
    while (!stop_) {
        RunOne();
        // Deadlines advance from the previous deadline, not from the current time, so delays do
        // not add up. If the first frame takes 13 ms, the second starts at once and the third is
        // again due at 20 ms.
        next += std::chrono::milliseconds(10);
        std::this_thread::sleep_until(next);
    }
}

int FileAudioDevice::MicrophoneBoostIsAvailable(bool &available)
{
    available = false;
    return 0;
}
int FileAudioDevice::SetMicrophoneBoost(bool)
{
    return -1;
}
int FileAudioDevice::MicrophoneBoost(bool &enabled)
{
    enabled = false;
    return 0;
}
int FileAudioDevice::SetWaveOutVolume(uint16_t left, uint16_t right)
{
    // Only remembered for WaveOutVolume; RunOne does not scale the samples by it.
    volLeft_ = left;
    volRight_ = right;
    return 0;
}
int FileAudioDevice::WaveOutVolume(uint16_t &left, uint16_t &right)
{
    left = volLeft_;
    right = volRight_;
    return 0;
}

} // namespace voe
