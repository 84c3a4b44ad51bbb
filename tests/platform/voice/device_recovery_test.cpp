// The sound server device through what the sound system does to a call: the server killed and started
// again on the same socket, the only sink and source unloaded and loaded again, and a device taken away
// while another one is left, so that the server moves the streams itself. Each on a private PulseAudio
// daemon; without PulseAudio the tests are skipped.
//
// The device's streams are seen from the server (pactl lists them with their indexes) and from the
// record stream's periods, which clock the device.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "pulse/pulse_server.h"
#include "server_streams.h"
#include "voe/audio_device.h"

namespace {

using pltest::DeviceIndex;
using pltest::Output;
using pltest::Pactl;
using pltest::ServerStream;
using pltest::Streams;
using pltest::WaitUntil;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// How long after a device or the server came back both streams must be there again.
constexpr auto kBackWithin = 1500ms;
// How long the tests wait for what must happen at all (a loaded machine is slow).
constexpr auto kDeadline = 15s;

// Counts the record stream's periods and the longest time between two of them.
class CountingCallback : public voe::AudioDeviceCallback
{
  public:
    void Process10ms(const int16_t *, int16_t *playout, size_t samples) override
    {
        std::fill(playout, playout + samples, 0);
        const auto now = Clock::now();
        std::lock_guard<std::mutex> lock(mutex_);
        if (periods_ > 0)
            longestGap_ = std::max(longestGap_, now - last_);
        last_ = now;
        ++periods_;
        changed_.notify_all();
    }
    long Periods()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return periods_;
    }
    bool WaitForPeriods(long count, Clock::duration timeout = kDeadline)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] { return periods_ >= count; });
    }
    // The longest gap from now on.
    void ResetGap()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        longestGap_ = {};
    }
    Clock::duration LongestGap()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return longestGap_;
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    long periods_ = 0;
    Clock::time_point last_;
    Clock::duration longestGap_{};
};

// Both of the device's streams are at the server and the record stream clocks the device again.
bool BothStreamsRun(CountingCallback &callback)
{
    if (!pltest::OneStreamEachWay())
        return false;
    return callback.WaitForPeriods(callback.Periods() + 10, 100ms);
}

long Milliseconds(Clock::duration d)
{
    return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
}

class DeviceRecovery : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        std::string why;
        if (!server_.Start(&why))
            GTEST_SKIP() << why;
        device_ = voe::CreatePulseAudioDevice();
        ASSERT_EQ(device_->Init(), 0);
    }
    void TearDown() override
    {
        if (device_)
            device_->Stop();
        device_.reset();
        server_.Stop();
    }
    void StartStreams()
    {
        ASSERT_EQ(device_->Start(&callback_), 0);
        ASSERT_TRUE(callback_.WaitForPeriods(20)) << "the record stream never clocked the device";
        ASSERT_TRUE(WaitUntil([&] { return BothStreamsRun(callback_); }));
    }
    // Waits until both streams run again after `since` (the moment the server or the devices were back)
    // and gives how long that took; a missed deadline fails the test.
    void ExpectBackWithin(Clock::time_point since, const char *what)
    {
        const bool back = WaitUntil([&] { return BothStreamsRun(callback_); });
        const auto took = Clock::now() - since;
        std::printf("%s: both streams back after %ld ms\n", what, Milliseconds(took));
        ASSERT_TRUE(back) << what << ": the streams never came back (" << Streams("sink-inputs").size()
                          << " playout, " << Streams("source-outputs").size()
                          << " capture streams at the server, " << callback_.Periods() << " periods)";
        EXPECT_LE(took, kBackWithin) << what;
    }

    pltest::PulseServer server_;
    CountingCallback callback_; // outlives the device's thread
    std::unique_ptr<voe::AudioDevice> device_;
};

TEST_F(DeviceRecovery, TheServerKilledAndStartedAgainOnTheSameSocketGivesTheStreamsBackEachTime)
{
    StartStreams();
    const int sources = device_->RecordingDeviceCount();
    const int sinks = device_->PlayoutDeviceCount();
    EXPECT_EQ(sources, 1);
    EXPECT_EQ(sinks, 1);
    for (int round = 0; round < 2; ++round) {
        server_.Kill();
        // While the server is away the device still runs (the engine bridges it) and counts what it
        // counted last: a dead connection is no machine without devices, which the device monitor
        // would answer by choosing the defaults again.
        EXPECT_TRUE(device_->Running());
        EXPECT_EQ(device_->RecordingDeviceCount(), sources);
        EXPECT_EQ(device_->PlayoutDeviceCount(), sinks);
        const std::string why = server_.StartAgain();
        ASSERT_TRUE(why.empty()) << why;
        ExpectBackWithin(Clock::now(), "the server started again");
    }
    EXPECT_EQ(device_->RecordingDeviceCount(), sources);
}

TEST_F(DeviceRecovery, TheOnlySinkAndSourceUnloadedAndLoadedAgainGiveTheStreamsBackEachTime)
{
    StartStreams();
    for (int round = 0; round < 2; ++round) {
        ASSERT_TRUE(Pactl("unload-module module-null-sink"));
        ASSERT_TRUE(Pactl("unload-module module-null-source"));
        // The server ends the streams it has no device for.
        ASSERT_TRUE(
            WaitUntil([] { return Streams("sink-inputs").empty() && Streams("source-outputs").empty(); }));
        // A choice of the defaults meanwhile (the device monitor's, at the changed counts) is harmless.
        EXPECT_EQ(device_->SelectRecordingDevice(-1), 0);
        EXPECT_EQ(device_->SelectPlayoutDevice(-1), 0);
        EXPECT_TRUE(device_->Running());
        ASSERT_TRUE(
            Pactl("load-module module-null-sink " + std::string(pltest::PulseServer::kSinkArguments)));
        ASSERT_TRUE(
            Pactl("load-module module-null-source " + std::string(pltest::PulseServer::kSourceArguments)));
        ExpectBackWithin(Clock::now(), "the sink and the source loaded again");
    }
}

TEST_F(DeviceRecovery, AStreamTheServerMovedRunsOnWithoutAReopenWhenTheDefaultsAreChosenAgain)
{
    // A headset besides the null devices, the default: the streams open on it.
    const std::string sinkModule =
        Output("pactl load-module module-null-sink sink_name=headset rate=16000 channels=1");
    const std::string sourceModule =
        Output("pactl load-module module-null-source source_name=headset_mic rate=16000 channels=1");
    ASSERT_FALSE(sinkModule.empty());
    ASSERT_FALSE(sourceModule.empty());
    ASSERT_TRUE(Pactl("set-default-sink headset"));
    ASSERT_TRUE(Pactl("set-default-source headset_mic"));
    StartStreams();
    const long headset = DeviceIndex("sinks", "headset");
    const long headsetMic = DeviceIndex("sources", "headset_mic");
    const ServerStream playout = Streams("sink-inputs").at(0);
    const ServerStream capture = Streams("source-outputs").at(0);
    ASSERT_EQ(playout.device, headset);
    ASSERT_EQ(capture.device, headsetMic);

    // Pulled out: the server moves both streams to the devices left.
    callback_.ResetGap();
    const long before = callback_.Periods();
    ASSERT_TRUE(Pactl("unload-module " + sinkModule));
    ASSERT_TRUE(Pactl("unload-module " + sourceModule));
    ASSERT_TRUE(WaitUntil([&] {
        const auto sinkInputs = Streams("sink-inputs");
        const auto sourceOutputs = Streams("source-outputs");
        return sinkInputs.size() == 1 && sinkInputs[0].device != headset && sourceOutputs.size() == 1 &&
               sourceOutputs[0].device != headsetMic;
    })) << "the server did not move the streams";
    // The device monitor sees the counts change and chooses the defaults: the streams already follow
    // them, so nothing is opened again.
    EXPECT_EQ(device_->SelectRecordingDevice(-1), 0);
    EXPECT_EQ(device_->SelectPlayoutDevice(-1), 0);
    ASSERT_TRUE(callback_.WaitForPeriods(callback_.Periods() + 50));
    const auto sinkInputs = Streams("sink-inputs");
    const auto sourceOutputs = Streams("source-outputs");
    ASSERT_EQ(sinkInputs.size(), 1u);
    ASSERT_EQ(sourceOutputs.size(), 1u);
    EXPECT_EQ(sinkInputs[0].index, playout.index) << "the playout stream was opened again";
    EXPECT_EQ(sourceOutputs[0].index, capture.index) << "the capture stream was opened again";
    EXPECT_GT(callback_.Periods(), before + 50);
    std::printf("longest time between two periods through the move: %ld ms\n",
                Milliseconds(callback_.LongestGap()));
}

} // namespace
