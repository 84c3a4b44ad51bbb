// The call sounds: WAVE resources 130-148 (":/WAVE/<id>"), played asynchronously, once, one at a time.
//
// Play hands the sound to the player's own thread and returns at once: a new play cuts the one that
// plays, Stop cuts it without a new one. The thread opens the sound device when a sound starts and
// closes it after half a second without sound. A device that is missing or busy leaves the client
// silent; the first failure is logged, later ones are not.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/window/window_types.h"

// What a window plays its sounds through (tests give their own).
class ISoundOut
{
  public:
    virtual ~ISoundOut() = default;
    virtual void Play(UINT waveId) = 0;
    virtual void Stop() = 0;
};

// The samples of a WAVE resource (16-bit, interleaved); no samples when it is missing or unreadable.
struct WaveData
{
    std::vector<int16_t> samples;
    int rate = 0;
    int channels = 0;
};
WaveData LoadWave(UINT waveId);

class SoundPlayer final : public ISoundOut
{
  public:
    // `device` is the ALSA device name ("default" for the desktop's sound output).
    explicit SoundPlayer(std::string device = "default");
    ~SoundPlayer() override;
    SoundPlayer(const SoundPlayer &) = delete;
    SoundPlayer &operator=(const SoundPlayer &) = delete;

    void Play(UINT waveId) override;
    void Stop() override;

    // Counters of what the thread did, for tests and measurements.
    struct Stats
    {
        int started = 0;     // sounds that reached the device
        int completed = 0;   // ... and were played to their end
        int cut = 0;         // ... and were cut by a new play or a stop
        int unavailable = 0; // sounds dropped because the device could not be opened
        uint64_t frames = 0; // frames written to the device
    };
    Stats GetStats() const;
    // Waits until no sound is pending or playing; false when `timeoutMs` passed first.
    bool WaitIdle(int timeoutMs);

    // The client's one player, on the default device.
    static SoundPlayer &Instance();

  private:
    struct Device;
    void Run();
    void PlayOne(UINT waveId, uint64_t generation, Device &device);
    bool Interrupted(uint64_t generation) const { return m_generation.load() != generation; }
    void ReportUnavailable(const char *what, int error);

    const std::string m_deviceName;
    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_idle;
    UINT m_pending = 0;
    bool m_busy = false;
    bool m_quit = false;
    std::atomic<uint64_t> m_generation{0};
    std::thread m_thread;
    std::map<UINT, WaveData> m_cache; // the thread's own

    std::atomic<int> m_started{0}, m_completed{0}, m_cut{0}, m_unavailable{0};
    std::atomic<uint64_t> m_frames{0};
    std::atomic<bool> m_reported{false};
};
