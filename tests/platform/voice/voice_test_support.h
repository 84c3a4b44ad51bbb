// Helpers for the voice engine tests: tones and Goertzel measurement, a recording observer, a trace
// capture, a capturing transport, and an engine on a pumped file device with a fake clock.
#pragma once

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <sndfile.h>

#include "voe/file_audio_device.h"
#include "voe/voice_engine.h"

namespace vt {

// The samples of a WAV file (empty when it cannot be read) and what the file says of itself.
inline std::vector<int16_t> ReadWav(const std::string &path, SF_INFO &info)
{
    // libsndfile wants the format field zero before a file is opened for reading, and a failed
    // open leaves the caller with cleared fields rather than those of an earlier file.
    info = SF_INFO{};
    SNDFILE *f = sf_open(path.c_str(), SFM_READ, &info);
    if (f == nullptr)
        return {};
    // Room for one sample per frame, so the whole signal is read only from a mono file;
    // info.channels tells the caller which it was.
    std::vector<int16_t> data(static_cast<size_t>(info.frames));
    sf_read_short(f, data.data(), info.frames);
    sf_close(f);
    return data;
}

// Share of the signal's energy at `freq` (about 1 for a pure tone of that frequency, about 0 without).
inline double ToneShare(const int16_t *x, size_t n, double freq, double rate = 16000)
{
    // Goertzel's recurrence: the angle the tone turns per sample, e.g. 1000 Hz at 16000 gives
    // pi/8, from which one coefficient drives the whole loop.
    const double w = 2 * M_PI * freq / rate;
    const double coeff = 2 * std::cos(w);
    double s1 = 0, s2 = 0, energy = 0;
    for (size_t i = 0; i < n; ++i) {
        const double s = x[i] + coeff * s1 - s2;
        s2 = s1;
        s1 = s;
        energy += static_cast<double>(x[i]) * x[i];
    }
    // The squared magnitude of the signal's spectrum at `freq`, from the last two states alone.
    const double power = s1 * s1 + s2 * s2 - coeff * s1 * s2;
    // For a tone of amplitude A, power is about (A*n/2)^2 and energy about n*A^2/2, so the
    // quotient comes to 1. Silence and n == 0 have no energy and give 0 instead of a division by
    // zero.
    return energy > 0 ? 2 * power / (n * energy) : 0;
}

// Root mean square in sample units, 0 for no samples. A full sine of amplitude 6000 gives about
// 4243. The sum is kept in double because the squares of a few loud samples already overflow an
// int.
inline double Rms(const int16_t *x, size_t n)
{
    double e = 0;
    for (size_t i = 0; i < n; ++i)
        e += static_cast<double>(x[i]) * x[i];
    return n ? std::sqrt(e / n) : 0;
}

// A sine source for FileAudioDevice::SetMicSource.
struct Sine
{
    double freq;
    double amplitude;
    double rate = 16000;
    // Carried from one call to the next, so that consecutive blocks join without a jump in the
    // wave.
    double phase = 0;
    void operator()(int16_t *out, size_t n)
    {
        for (size_t i = 0; i < n; ++i) {
            // The amplitude must stay within 32767, or the rounded value no longer fits the sample
            // type.
            out[i] = static_cast<int16_t>(std::lround(amplitude * std::sin(phase)));
            phase += 2 * M_PI * freq / rate;
        }
    }
};

// Keeps each (channel, code) the engine reports, in order of arrival, under one mutex, so that a
// test can read or wait for events while engine threads add them. The queries look at the code
// alone, whatever the channel.
class RecordingObserver : public voe::VoiceEngineObserver
{
  public:
    void CallbackOnError(int channel, int code) override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        events_.emplace_back(channel, code);
        cv_.notify_all();
    }
    std::vector<int> Codes()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        std::vector<int> codes;
        for (auto &e : events_)
            codes.push_back(e.second);
        return codes;
    }
    size_t Count(int code)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        size_t n = 0;
        for (auto &e : events_)
            n += e.second == code;
        return n;
    }
    // Counts all events kept since the start or the last Clear, not just new ones: to wait for a
    // fresh event, take Count first and pass that plus one. Returns at once if the count is
    // already reached, and false at the time-out.
    bool WaitFor(int code, size_t count, int timeoutMs)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        return cv_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
            size_t n = 0;
            for (auto &e : events_)
                n += e.second == code;
            return n >= count;
        });
    }
    void Clear()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        events_.clear();
    }

  private:
    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<std::pair<int, int>> events_;
};

// Collects the engine's trace lines while it lives.
class TraceCapture : public voe::TraceCallback
{
  public:
    TraceCapture() { voe::Trace::SetTraceCallback(this); }
    // Sets no callback rather than the one that was there before, so the lives of two captures
    // should not overlap.
    ~TraceCapture() override { voe::Trace::SetTraceCallback(nullptr); }
    void Print(voe::TraceLevel, const char *message, int length) override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // The length decides where the line ends, not a terminating zero.
        lines_.emplace_back(message, static_cast<size_t>(length));
    }
    std::vector<std::string> Lines()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return lines_;
    }
    // Index of the first line at or after `from` containing `text`, or -1.
    int Find(const std::string &text, int from = 0)
    {
        // A negative `from` turns into a huge index and finds nothing, so handing an earlier
        // result straight on keeps a miss a miss. Handing on the result plus one would turn -1
        // into 0 and search from the top.
        std::lock_guard<std::mutex> lock(mutex_);
        for (size_t i = static_cast<size_t>(from); i < lines_.size(); ++i) {
            if (lines_[i].find(text) != std::string::npos)
                return static_cast<int>(i);
        }
        return -1;
    }
    // Lines containing `text`.
    size_t Count(const std::string &text)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        size_t n = 0;
        for (const std::string &line : lines_)
            n += line.find(text) != std::string::npos;
        return n;
    }

  private:
    std::mutex mutex_;
    std::vector<std::string> lines_;
};

// Keeps every packet; optionally forwards each one at once.
class CapturingTransport : public voe::Transport
{
  public:
    using Forward = std::function<void(const uint8_t *, size_t)>;
    int SendPacket(int, const void *data, size_t len) override
    {
        auto *p = static_cast<const uint8_t *>(data);
        // The forward is copied under the lock but called after it is released, so it may use this
        // transport again without deadlock.
        Forward f;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            rtp_.emplace_back(p, p + len);
            f = onRtp_;
        }
        // Waiters wake before the packet is forwarded: WaitForRtp returning does not mean that the
        // forward has run.
        cv_.notify_all();
        if (f)
            f(p, len);
        return 0;
    }
    int SendRTCPPacket(int, const void *data, size_t len) override
    {
        auto *p = static_cast<const uint8_t *>(data);
        std::lock_guard<std::mutex> lock(mutex_);
        rtcp_.emplace_back(p, p + len);
        return 0;
    }
    // Replaces the forward for later packets; an empty one stops forwarding. A send that has
    // already copied the old one may still call it after this returns.
    void OnRtp(Forward f)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        onRtp_ = std::move(f);
    }
    // Moves the packets out, so RtpCount and WaitForRtp count from zero again; Rtcp, by contrast,
    // copies and leaves its list as it was.
    std::vector<std::vector<uint8_t>> TakeRtp()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return std::exchange(rtp_, {});
    }
    std::vector<std::vector<uint8_t>> Rtcp()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return rtcp_;
    }
    size_t RtpCount()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return rtp_.size();
    }
    bool WaitForRtp(size_t count, int timeoutMs)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        return cv_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return rtp_.size() >= count; });
    }

  private:
    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<std::vector<uint8_t>> rtp_, rtcp_;
    Forward onRtp_;
};

// An engine over a FileAudioDevice (pumped unless `realTime`, or of the pacing given) and a shared fake
// clock, with all ten interfaces and one G.729 channel.
class TestEngine
{
  public:
    explicit TestEngine(std::shared_ptr<voe::Clock> clock, bool realTime = false)
        : TestEngine(std::move(clock), realTime ? voe::FileAudioDevice::Pacing::kRealTime
                                                : voe::FileAudioDevice::Pacing::kManual)
    {
    }

    TestEngine(std::shared_ptr<voe::Clock> clock, voe::FileAudioDevice::Pacing pacing)
    {
        voe::EngineConfig config;
        config.clock = std::move(clock);
        // The lambdas hold `this`, so the engine object must stay where it was built. The device
        // belongs to whoever called the factory; `device` is only a view of it, and null until the
        // factory has run.
        config.deviceFactory = [this, pacing] {
            auto d = std::make_unique<voe::FileAudioDevice>("", "", pacing);
            device = d.get();
            d->SetMicSource([this](int16_t *s, size_t n) {
                // `mic` is looked up at each block, so it can be set after construction, but no
                // lock guards it: with a real-time device, set it before the device runs.
                if (mic)
                    mic(s, n);
            });
            d->SetSpeakerSink([this](const int16_t *s, size_t n) {
                std::lock_guard<std::mutex> lock(speakerMutex);
                speaker.insert(speaker.end(), s, s + n);
            });
            return d;
        };
        voe::SetEngineConfig(config);
        engine = voe::VoiceEngine::Create();
        // The configuration is global; resetting it keeps this clock and factory from reaching an
        // engine created later.
        voe::ResetEngineConfig();
        base = voe::VoEBase::GetInterface(engine);
        codec = voe::VoECodec::GetInterface(engine);
        apm = voe::VoEAudioProcessing::GetInterface(engine);
        hw = voe::VoEHardware::GetInterface(engine);
        dtmf = voe::VoEDtmf::GetInterface(engine);
        volume = voe::VoEVolumeControl::GetInterface(engine);
        file = voe::VoEFile::GetInterface(engine);
        net = voe::VoENetwork::GetInterface(engine);
        base->RegisterVoiceEngineObserver(observer);
    }

    ~TestEngine()
    {
        base->Terminate();
        // One Release for each GetInterface call in the constructor, all made through `base`;
        // fetching another interface there means raising this count. The engine is deleted here in
        // the body, while the observer, `mic` and the speaker buffer still exist.
        for (int i = 0; i < 8; ++i)
            base->Release(); // base, codec, apm, hw, dtmf, volume, file, net
        voe::VoiceEngine::Delete(engine);
    }

    // Init, audio processing on, one channel with G.729 both ways through `transport`.
    int OpenChannel(voe::Transport &transport)
    {
        // Runs at each OpenChannel, also on an engine already initialised, as when the fuzz rig
        // opens a channel per input. The channel comes back configured but idle: the caller starts
        // receiving, playout or sending.
        if (base->Init() != 0)
            return -1;
        volume->SetMicVolume(255);
        apm->SetNsStatus(true, voe::kNsHighSuppression);
        apm->SetEcStatus(true, voe::kEcAec);
        apm->SetAgcStatus(true, voe::kAgcAdaptiveAnalog);
        const int ch = base->CreateChannel();
        if (ch < 0)
            return -1;
        net->SetPacketTimeoutNotification(ch, true, 60);
        codec->SetVADStatus(ch, true, voe::kVadConventional, true);
        voe::CodecInst g729{};
        codec->GetCodec(0, g729);
        codec->SetSendCodec(ch, g729);
        codec->SetRecPayloadType(ch, g729);
        net->RegisterExternalTransport(ch, transport);
        return ch;
    }

    // Hands over what was played since the last call and empties the buffer, which otherwise grows
    // with each block.
    std::vector<int16_t> TakeSpeaker()
    {
        std::lock_guard<std::mutex> lock(speakerMutex);
        return std::exchange(speaker, {});
    }

    voe::FileAudioDevice *device = nullptr;
    voe::VoiceEngine *engine = nullptr;
    voe::VoEBase *base = nullptr;
    voe::VoECodec *codec = nullptr;
    voe::VoEAudioProcessing *apm = nullptr;
    voe::VoEHardware *hw = nullptr;
    voe::VoEDtmf *dtmf = nullptr;
    voe::VoEVolumeControl *volume = nullptr;
    voe::VoEFile *file = nullptr;
    voe::VoENetwork *net = nullptr;
    RecordingObserver observer;
    std::function<void(int16_t *, size_t)> mic;
    std::mutex speakerMutex;
    std::vector<int16_t> speaker;
};

} // namespace vt

#include <map>
#include <random>

namespace vt {

// Engine `a` sends to engine `b` one way; both are pumped in step, 10 ms per Step. Packets may be
// delayed by a random 0..jitterMs and dropped with probability `loss`.
class OneWayLink
{
  public:
    OneWayLink(TestEngine &a, TestEngine &b) : a_(a), b_(b) {}

    bool Open()
    {
        // Each engine sends into the transport named after its peer. Only `a` starts sending, and
        // only after `b` receives and plays, so the first packet finds a ready receiver; what
        // lands in toA_ is never passed on.
        chA = a_.OpenChannel(toB_);
        chB = b_.OpenChannel(toA_);
        if (chA < 0 || chB < 0)
            return false;
        return b_.base->StartReceive(chB) == 0 && b_.base->StartPlayout(chB) == 0 &&
               a_.base->StartSend(chA) == 0;
    }

    // The order gives the timing: `a` produces, due packets are handed over, then `b` plays, so an
    // undelayed packet reaches `b` within the same step.
    void Step()
    {
        a_.device->Pump(1);
        for (auto &p : toB_.TakeRtp()) {
            ++sent;
            // Nothing is drawn from the generator while loss is 0, so turning it on also shifts
            // the numbers the jitter gets.
            if (loss > 0 && uniform_(rng_) < loss)
                continue;
            // Milliseconds are cut to whole 10 ms steps: jitterMs 40 draws 0..40 and gives 0..4
            // steps, while anything below 10 gives no delay at all.
            const size_t delay = jitterMs > 0 ? static_cast<size_t>(uniform_(rng_) * (jitterMs + 1)) / 10 : 0;
            queue_.emplace(frame_ + delay, std::move(p));
        }
        // The queue is sorted by due step, and equal steps keep their sending order. Packets
        // overtake each other only through different delays: one sent at step 5 with delay 2
        // arrives after one sent at step 6 with none.
        for (auto it = queue_.begin(); it != queue_.end() && it->first <= frame_;) {
            b_.net->ReceivedRTPPacket(chB, it->second.data(), it->second.size());
            it = queue_.erase(it);
        }
        b_.device->Pump(1);
        ++frame_;
    }
    // Packets due after the last step stay queued and arrive only if stepping goes on.
    void Run(size_t frames)
    {
        for (size_t i = 0; i < frames; ++i)
            Step();
    }

    int chA = -1, chB = -1;
    int jitterMs = 0;
    double loss = 0;
    // Counts what `a` sent, including the packets then dropped.
    size_t sent = 0;
    CapturingTransport toB_, toA_;

  private:
    TestEngine &a_;
    TestEngine &b_;
    // The fixed seed makes losses and delays repeat from run to run for the same packets and
    // settings.
    std::mt19937 rng_{12345};
    std::uniform_real_distribution<double> uniform_{0.0, 1.0};
    std::multimap<size_t, std::vector<uint8_t>> queue_;
    size_t frame_ = 0;
};

} // namespace vt
