// The measuring signal of the delay runs: 1 kHz bursts of 500 ms every second, timed on the system-wide
// monotonic clock, and the detection of burst onsets and of gaps inside bursts at a speaker.
#pragma once

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "voe/file_audio_device.h"

namespace burst {

constexpr double kRate = 16000;
constexpr size_t kCycle = 16000; // one burst a second
constexpr size_t kOn = 8000;     // 500 ms of tone

inline int64_t NowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Microphone side: call once per 10 ms period; gives the onset times (ns) of the bursts begun.
class Source
{
  public:
    void Fill(int16_t *out, size_t n, std::vector<int64_t> &onsets)
    {
        const int64_t now = NowNs();
        for (size_t i = 0; i < n; ++i, ++pos_) {
            const size_t at = pos_ % kCycle;
            if (at == 0 && pos_ >= kCycle)
                onsets.push_back(now + static_cast<int64_t>(i * 1e9 / kRate));
            out[i] = at < kOn ? static_cast<int16_t>(
                                    8000 * std::sin(2 * M_PI * 1000 * static_cast<double>(pos_) / kRate))
                              : 0;
        }
    }

  private:
    size_t pos_ = 0;
};

// Speaker side: onsets after at least 200 ms of quiet, and the longest quiet stretch inside a burst.
class Detector
{
  public:
    void Take(const int16_t *in, size_t n)
    {
        const int64_t now = NowNs();
        for (size_t i = 0; i < n; ++i) {
            const int v = std::abs(static_cast<int>(in[i]));
            env_ = v > env_ ? v : env_ * 0.995; // peak follower, about 12 ms of release
            const int64_t t = now + static_cast<int64_t>(i * 1e9 / kRate);
            if (!inBurst_) {
                if (env_ < 300) {
                    ++quiet_;
                } else if (env_ > 1000) {
                    if (quiet_ >= 3200) {
                        onsets.push_back(t);
                        inBurst_ = true;
                        burstSamples_ = 0;
                        gapRun_ = 0;
                    }
                    quiet_ = 0;
                }
            } else {
                ++burstSamples_;
                // Inside the first 400 ms of a burst: count stretches where the envelope falls below 300.
                if (burstSamples_ < 6400) {
                    if (env_ < 300) {
                        ++gapRun_;
                        if (gapRun_ > longestGap)
                            longestGap = gapRun_;
                    } else {
                        gapRun_ = 0;
                    }
                } else if (env_ < 300) {
                    inBurst_ = false;
                    quiet_ = 0;
                }
            }
        }
    }
    std::vector<int64_t> onsets;
    size_t longestGap = 0; // samples at 16 kHz

  private:
    double env_ = 0;
    size_t quiet_ = 0;
    bool inBurst_ = false;
    size_t burstSamples_ = 0;
    size_t gapRun_ = 0;
};

// One side of a delay run: a real-time file device whose microphone plays the bursts (when talking)
// and whose speaker goes to the detector.
struct Endpoint
{
    explicit Endpoint(bool talking) : talk(talking) {}
    std::function<std::unique_ptr<voe::AudioDevice>()> DeviceFactory()
    {
        return [this]() -> std::unique_ptr<voe::AudioDevice> {
            auto device =
                std::make_unique<voe::FileAudioDevice>("", "", voe::FileAudioDevice::Pacing::kRealTime);
            device->SetMicSource([this](int16_t *s, size_t n) {
                std::lock_guard<std::mutex> lock(mutex);
                if (talk) {
                    source.Fill(s, n, onsets);
                } else {
                    for (size_t i = 0; i < n; ++i)
                        s[i] = 0;
                }
            });
            device->SetSpeakerSink([this](const int16_t *s, size_t n) {
                std::lock_guard<std::mutex> lock(mutex);
                detector.Take(s, n);
            });
            return device;
        };
    }

    const bool talk;
    std::mutex mutex; // the fields below
    Source source;
    Detector detector;
    std::vector<int64_t> onsets;
};

} // namespace burst
