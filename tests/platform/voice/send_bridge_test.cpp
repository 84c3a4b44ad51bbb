// Voice leaves at the start of sending, in real time: a device whose first period comes late is bridged
// with silence until it delivers, and so is a call without any sound device (the silent device never
// delivers). What a device that stops during a call gives is in send_timeline_test.cpp, on a fake clock.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "voice_test_support.h"

namespace {

using Clock = std::chrono::steady_clock;

// A real-time device that delivers its first period `startDelayMs` after Start, then runs in real
// time except for one pause of `stallMs` after `stallAfterMs`.
class LateDevice : public voe::AudioDevice
{
  public:
    LateDevice(int startDelayMs, int stallAfterMs, int stallMs)
        : startDelayMs_(startDelayMs), stallAfterMs_(stallAfterMs), stallMs_(stallMs)
    {
    }
    ~LateDevice() override { Stop(); }
    int Init() override { return 0; }
    void Terminate() override { Stop(); }
    int RecordingDeviceCount() override { return 1; }
    int PlayoutDeviceCount() override { return 1; }
    int SelectRecordingDevice(int) override { return 0; }
    int SelectPlayoutDevice(int) override { return 0; }
    int Start(voe::AudioDeviceCallback *callback) override
    {
        if (thread_.joinable())
            return 0;
        stop_ = false;
        thread_ = std::thread([this, callback] { Run(callback); });
        return 0;
    }
    void Stop() override
    {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
    }
    bool Running() const override { return thread_.joinable(); }
    int MicrophoneBoostIsAvailable(bool &available) override
    {
        available = false;
        return 0;
    }
    int SetMicrophoneBoost(bool) override { return -1; }
    int MicrophoneBoost(bool &enabled) override
    {
        enabled = false;
        return 0;
    }
    int SetWaveOutVolume(uint16_t, uint16_t) override { return 0; }
    int WaveOutVolume(uint16_t &l, uint16_t &r) override
    {
        l = r = 0xffff;
        return 0;
    }

  private:
    void Run(voe::AudioDeviceCallback *callback)
    {
        const auto begin = Clock::now();
        auto next = begin + std::chrono::milliseconds(startDelayMs_);
        bool stalled = false;
        int16_t mic[voe::kDeviceFrameSamples] = {};
        int16_t spk[voe::kDeviceFrameSamples];
        while (!stop_) {
            std::this_thread::sleep_until(next);
            if (!stalled && next - begin >= std::chrono::milliseconds(startDelayMs_ + stallAfterMs_)) {
                stalled = true;
                next += std::chrono::milliseconds(stallMs_);
                std::this_thread::sleep_until(next);
            }
            if (stop_)
                break;
            callback->Process10ms(mic, spk, voe::kDeviceFrameSamples);
            next += std::chrono::milliseconds(10);
        }
    }

    const int startDelayMs_, stallAfterMs_, stallMs_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// The send time of every RTP packet.
class TimingTransport : public voe::Transport
{
  public:
    int SendPacket(int, const void *, size_t) override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        times_.push_back(Clock::now());
        return 0;
    }
    int SendRTCPPacket(int, const void *, size_t) override { return 0; }
    std::vector<Clock::time_point> Times()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return times_;
    }

  private:
    std::mutex mutex_;
    std::vector<Clock::time_point> times_;
};

struct Case
{
    const char *name;
    int startDelayMs, stallAfterMs, stallMs;
    bool noDevice = false; // the silent device instead
};

class SendBridge : public ::testing::TestWithParam<Case>
{
};

TEST_P(SendBridge, FirstPacketAtOnceAndNoGap)
{
    const Case c = GetParam();
    voe::EngineConfig config;
    config.deviceFactory = [c]() -> std::unique_ptr<voe::AudioDevice> {
        if (c.noDevice)
            return voe::CreateSilentAudioDevice();
        return std::make_unique<LateDevice>(c.startDelayMs, c.stallAfterMs, c.stallMs);
    };
    voe::SetEngineConfig(config);
    voe::VoiceEngine *engine = voe::VoiceEngine::Create();
    voe::ResetEngineConfig();
    auto *base = voe::VoEBase::GetInterface(engine);
    auto *codec = voe::VoECodec::GetInterface(engine);
    auto *net = voe::VoENetwork::GetInterface(engine);
    ASSERT_EQ(base->Init(), 0);
    const int ch = base->CreateChannel();
    voe::CodecInst g729{};
    codec->GetCodec(0, g729);
    ASSERT_EQ(codec->SetSendCodec(ch, g729), 0);
    TimingTransport transport;
    ASSERT_EQ(net->RegisterExternalTransport(ch, transport), 0);
    const auto started = Clock::now();
    ASSERT_EQ(base->StartSend(ch), 0);
    const int runMs = c.startDelayMs + c.stallAfterMs + c.stallMs + 500;
    std::this_thread::sleep_for(std::chrono::milliseconds(runMs));
    EXPECT_EQ(base->StopSend(ch), 0);
    const std::vector<Clock::time_point> times = transport.Times();
    base->DeleteChannel(ch);
    base->Terminate();
    base->Release();
    codec->Release();
    net->Release();
    EXPECT_TRUE(voe::VoiceEngine::Delete(engine));

    ASSERT_FALSE(times.empty());
    using ms = std::chrono::milliseconds;
    // The bounds leave room for a loaded machine; without the bridge the first packet would wait for
    // the device.
    EXPECT_LT(std::chrono::duration_cast<ms>(times.front() - started).count(), 100);
    long longest = 0;
    for (size_t i = 1; i < times.size(); ++i)
        longest = std::max<long>(longest, std::chrono::duration_cast<ms>(times[i] - times[i - 1]).count());
    EXPECT_LT(longest, 120) << "longest send gap";
    // 50 packets a second throughout, not more (no burst when the device comes back).
    const double seconds = std::chrono::duration<double>(times.back() - times.front()).count();
    EXPECT_NEAR(static_cast<double>(times.size() - 1) / seconds, 50.0, 6.0);
}

INSTANTIATE_TEST_SUITE_P(Devices, SendBridge,
                         ::testing::Values(Case{"StartsLate", 800, 300, 0},
                                           Case{"NoSoundDevice", 0, 1500, 0, true}),
                         [](const ::testing::TestParamInfo<Case> &info) { return info.param.name; });

} // namespace
