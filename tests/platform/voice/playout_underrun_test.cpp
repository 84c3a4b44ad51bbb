// The sound server device after its playout ran dry: its thread is held up in a period (as on a machine
// busy with other jobs) until the null sink of a private PulseAudio daemon has played the whole queue.
// The device must hear of the underrun from the server, fill the queue up again to a larger prefill,
// tell the larger delay, and play on. Without PulseAudio the test is skipped.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "pulse/pulse_server.h"
#include "voe/audio_device.h"

namespace {

using Clock = std::chrono::steady_clock;

// Plays a tone and counts its periods; on request it holds the device's thread in one period until let
// go.
class HoldingPlayout : public voe::AudioDeviceCallback
{
  public:
    void Process10ms(const int16_t *, int16_t *playout, size_t samples) override
    {
        for (size_t i = 0; i < samples; ++i, ++sample_)
            playout[i] = static_cast<int16_t>(sample_ % 32 < 16 ? 4000 : -4000);
        std::unique_lock<std::mutex> lock(mutex_);
        ++periods_;
        changed_.notify_all();
        if (!holdWanted_)
            return;
        held_ = true;
        changed_.notify_all();
        // Bounded, so that a broken test cannot hang the device's thread for ever.
        changed_.wait_for(lock, std::chrono::seconds(30), [this] { return !holdWanted_; });
        held_ = false;
    }

    // Waits until the device's thread is held; false when it never came.
    bool Hold()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        holdWanted_ = true;
        return changed_.wait_for(lock, std::chrono::seconds(10), [this] { return held_; });
    }
    void Release()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        holdWanted_ = false;
        changed_.notify_all();
    }
    bool WaitForPeriods(long count)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(15), [&] { return periods_ >= count; });
    }
    long Periods()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return periods_;
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool holdWanted_ = false;
    bool held_ = false;
    long periods_ = 0;
    uint32_t sample_ = 0; // on the device's thread
};

voe::PlayoutStatistics Statistics(const voe::AudioDevice &device)
{
    voe::PlayoutStatistics s;
    EXPECT_TRUE(device.GetPlayoutStatistics(s));
    return s;
}

// Waits (polling the device's figures) until `done` holds for them; false after `seconds`.
bool WaitFor(const voe::AudioDevice &device, int seconds,
             const std::function<bool(const voe::PlayoutStatistics &)> &done)
{
    const auto deadline = Clock::now() + std::chrono::seconds(seconds);
    for (;;) {
        if (done(Statistics(device)))
            return true;
        if (Clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

TEST(PlayoutUnderrun, TheQueueIsFilledUpAgainWithALargerPrefillAndPlaysOn)
{
    pltest::PulseServer server;
    std::string why;
    if (!server.Start(&why))
        GTEST_SKIP() << why;
    HoldingPlayout playout; // outlives the device's thread
    std::unique_ptr<voe::AudioDevice> device = voe::CreatePulseAudioDevice();
    ASSERT_EQ(device->Init(), 0);
    ASSERT_EQ(device->Start(&playout), 0);
    ASSERT_TRUE(playout.WaitForPeriods(50)) << "the record stream never clocked the device";

    // At its start the null sink takes a long block ahead of time and then stands still for a while, so
    // that playout piles up until the device's first measurements drop it: from then on the queue is at
    // its margin.
    ASSERT_TRUE(WaitFor(*device, 15, [](const voe::PlayoutStatistics &s) {
        return s.measurements >= 1 && s.measuredMs >= 0 && s.measuredMs <= s.prefillMs + 60;
    })) << "the playout queue never settled";
    const voe::PlayoutStatistics before = Statistics(*device);
    EXPECT_EQ(device->EstimatedDelayMs(), 20 + before.prefillMs);
    // The thread asks for its scheduling at its first fragment and always comes to an answer.
    EXPECT_TRUE(
        WaitFor(*device, 15, [](const voe::PlayoutStatistics &s) { return !s.threadPriority.empty(); }));
    std::printf("the device's thread: %s\n", Statistics(*device).threadPriority.c_str());

    // The thread held for a second, far beyond the margin: the sink plays the queue out and the server
    // says so once the thread runs again. Held again, should a loaded machine not have let the sink run.
    voe::PlayoutStatistics after;
    for (int attempt = 0; attempt < 5; ++attempt) {
        ASSERT_TRUE(playout.Hold());
        std::this_thread::sleep_for(std::chrono::seconds(1));
        playout.Release();
        if (WaitFor(*device, 10,
                    [&](const voe::PlayoutStatistics &s) { return s.underruns > before.underruns; }))
            break;
    }
    after = Statistics(*device);
    ASSERT_GT(after.underruns, before.underruns) << "the device never heard of the underrun";
    const int underruns = after.underruns;
    // One fragment more per underrun, up to the most that keeps mouth to ear under 150 ms.
    EXPECT_EQ(after.prefillMs, std::min(before.prefillMs + 20 * (underruns - before.underruns), 100));
    EXPECT_GT(after.prefillMs, before.prefillMs);
    EXPECT_EQ(device->EstimatedDelayMs(), 20 + after.prefillMs);

    // Played again: a measurement after the (last) underrun finds the sink half a second past the point
    // where it ran dry and the queue back at its prefill, the thread's backlog dropped again.
    const bool playing = WaitFor(*device, 20, [&](const voe::PlayoutStatistics &s) {
        return s.measurementsAfterUnderrun >= 1 &&
               s.playedSamples > s.underrunAtSamples + voe::kDeviceRateHz / 2 &&
               s.measuredMs >= s.prefillMs - 30 && s.measuredMs <= s.prefillMs + 60;
    });
    const voe::PlayoutStatistics end = Statistics(*device);
    std::printf(
        "underruns %d, prefill %d ms, queue %d ms at the last of %d measurements, played %lld samples "
        "(underrun at %lld)\n",
        end.underruns, end.prefillMs, end.measuredMs, end.measurements,
        static_cast<long long>(end.playedSamples), static_cast<long long>(end.underrunAtSamples));
    EXPECT_TRUE(playing) << "the playout did not come back to its margin";
    const long periods = playout.Periods();
    EXPECT_TRUE(playout.WaitForPeriods(periods + 50)) << "the device stopped after the underrun";
    device->Stop();
}

} // namespace
