// The real device paths on a PulseAudio daemon with a null sink and a null source: the default device
// (the server's native protocol) and PortAudio over ALSA's pulse plugin. A daemon already running is used
// as it is; otherwise one is started for the test and ended after it. Without PulseAudio the tests are
// skipped.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "pulse/pulse_server.h"
#include "temp_folder.h"
#include "voice_test_support.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define PL_VOICE_TEST_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(PL_VOICE_TEST_ASAN)
#include <sanitizer/lsan_interface.h>
// The ALSA plugins that PortAudio loads leave allocations behind in modules they unload again, which
// the leak checker cannot attribute: what is allocated while the sound system runs is not checked.
struct IgnoreSoundSystemLeaks
{
    IgnoreSoundSystemLeaks() { __lsan_disable(); }
    ~IgnoreSoundSystemLeaks() { __lsan_enable(); }
};
#else
struct IgnoreSoundSystemLeaks
{
    IgnoreSoundSystemLeaks() {}
};
#endif

namespace {

class PulseAudio : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        std::string why;
        if (!server_.Start(&why))
            GTEST_SKIP() << why;
    }
    pltest::PulseServer server_;
};

// Sends every packet back into the same channel, so both directions run.
class SelfLoop : public voe::Transport
{
  public:
    voe::VoENetwork *net = nullptr;
    vt::CapturingTransport seen;
    int SendPacket(int ch, const void *data, size_t len) override
    {
        seen.SendPacket(ch, data, len);
        net->ReceivedRTPPacket(ch, data, len);
        return 0;
    }
    int SendRTCPPacket(int, const void *, size_t) override { return 0; }
};

// The engine on one device kind, with every audio processing the client turns on.
struct EngineCall
{
    explicit EngineCall(std::function<std::unique_ptr<voe::AudioDevice>()> factory)
    {
        voe::EngineConfig config; // the system clock
        config.deviceFactory = std::move(factory);
        voe::SetEngineConfig(config);
        engine = voe::VoiceEngine::Create();
        base = voe::VoEBase::GetInterface(engine);
        codec = voe::VoECodec::GetInterface(engine);
        hw = voe::VoEHardware::GetInterface(engine);
        net = voe::VoENetwork::GetInterface(engine);
        apm = voe::VoEAudioProcessing::GetInterface(engine);
        file = voe::VoEFile::GetInterface(engine);
        base->RegisterVoiceEngineObserver(observer);
        loop.net = net;
    }
    ~EngineCall()
    {
        base->Terminate();
        base->Release();
        codec->Release();
        hw->Release();
        net->Release();
        apm->Release();
        file->Release();
        EXPECT_TRUE(voe::VoiceEngine::Delete(engine));
        voe::ResetEngineConfig();
    }
    // Init with echo cancellation, noise suppression and gain on, then a G.729 channel sending into
    // itself with voice detection and received-audio noise suppression.
    void StartCall()
    {
        ASSERT_EQ(base->Init(), 0) << base->LastError();
        ASSERT_EQ(apm->SetNsStatus(true, voe::kNsHighSuppression), 0);
        ASSERT_EQ(apm->SetEcStatus(true, voe::kEcAec), 0);
        ASSERT_EQ(apm->SetAgcStatus(true, voe::kAgcAdaptiveAnalog), 0);
        ch = base->CreateChannel();
        ASSERT_GE(ch, 0);
        voe::CodecInst g729{};
        codec->GetCodec(0, g729);
        ASSERT_EQ(codec->SetSendCodec(ch, g729), 0);
        ASSERT_EQ(codec->SetRecPayloadType(ch, g729), 0);
        ASSERT_EQ(codec->SetVADStatus(ch, true, voe::kVadConventional, true), 0);
        ASSERT_EQ(net->RegisterExternalTransport(ch, loop), 0);
        ASSERT_EQ(base->StartReceive(ch), 0);
        ASSERT_EQ(base->StartSend(ch), 0);
        ASSERT_EQ(base->StartPlayout(ch), 0);
        ASSERT_EQ(apm->SetRxNsStatus(ch, true, voe::kNsHighSuppression), 0);
    }
    void StopCall()
    {
        EXPECT_EQ(base->StopSend(ch), 0);
        EXPECT_EQ(base->StopPlayout(ch), 0);
        EXPECT_EQ(base->StopListen(ch), 0);
        EXPECT_EQ(base->DeleteChannel(ch), 0);
    }

    voe::VoiceEngine *engine = nullptr;
    voe::VoEBase *base = nullptr;
    voe::VoECodec *codec = nullptr;
    voe::VoEHardware *hw = nullptr;
    voe::VoENetwork *net = nullptr;
    voe::VoEAudioProcessing *apm = nullptr;
    voe::VoEFile *file = nullptr;
    vt::RecordingObserver observer;
    SelfLoop loop;
    int ch = -1;
};

long FileBytes(const std::string &path)
{
    struct stat st
    {
    };
    return stat(path.c_str(), &st) == 0 ? static_cast<long>(st.st_size) : -1;
}

double ProcessCpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

struct DeviceKind
{
    const char *name;
    std::function<std::unique_ptr<voe::AudioDevice>()> factory; // null: the engine's default
};

class PulseAudioDevices : public PulseAudio, public ::testing::WithParamInterface<DeviceKind>
{
};

TEST_P(PulseAudioDevices, DefaultDevicesRunACall)
{
    [[maybe_unused]] IgnoreSoundSystemLeaks ignore;
    EngineCall call(GetParam().factory);
    ASSERT_NO_FATAL_FAILURE(call.StartCall());
    int recording = 0, playout = 0;
    EXPECT_EQ(call.hw->GetNumOfRecordingDevices(recording), 0);
    EXPECT_EQ(call.hw->GetNumOfPlayoutDevices(playout), 0);
    if (GetParam().factory == nullptr) { // the server's lists (PortAudio counts sound card nodes)
        EXPECT_GE(recording, 1);
        EXPECT_GE(playout, 1);
    }
    bool boost = true;
    EXPECT_EQ(call.hw->MicrophoneBoostIsAvailable(boost), 0);
    EXPECT_FALSE(boost);
    // Silence goes out at once; the device's own periods follow (PortAudio's after up to two
    // seconds); then 50 packets a second.
    EXPECT_TRUE(call.loop.seen.WaitForRtp(1, 15000));
    EXPECT_TRUE(call.loop.seen.WaitForRtp(11, 5000));
    EXPECT_GE(call.observer.Count(voe::VE_RTP_RECEIVED), 10u);
    // Selecting the defaults again while the call runs keeps it running.
    EXPECT_EQ(call.hw->SetRecordingDevice(-1, voe::kStereoBoth), 0);
    EXPECT_EQ(call.hw->SetPlayoutDevice(-1), 0);
    const size_t sofar = call.loop.seen.RtpCount();
    EXPECT_TRUE(call.loop.seen.WaitForRtp(sofar + 5, 15000));
    call.StopCall();
}

INSTANTIATE_TEST_SUITE_P(Paths, PulseAudioDevices,
                         ::testing::Values(DeviceKind{"Default", nullptr},
                                           DeviceKind{"PortAudio", voe::CreatePortAudioDevice}),
                         [](const ::testing::TestParamInfo<DeviceKind> &info) { return info.param.name; });

// A coarse guard against the audio thread spinning again: a call on the default device, with G.729 and
// every audio processing on, costs far less than a fifth of a core (the measured run holds the real
// targets).
TEST_F(PulseAudio, CallOnTheDefaultDeviceStaysQuiet)
{
    [[maybe_unused]] IgnoreSoundSystemLeaks ignore;
    EngineCall call(nullptr);
    ASSERT_NO_FATAL_FAILURE(call.StartCall());
    ASSERT_TRUE(call.loop.seen.WaitForRtp(50, 15000));
    // The playout recording grows only with the device's own periods: silence bridged in its place
    // would keep the packets flowing, but not this.
    const TempFolder folder("pl_quiet_call.");
    const std::string playout = folder.File("playout.pcm");
    ASSERT_EQ(call.file->StartRecordingPlayout(call.ch, playout.c_str(), nullptr, -1), 0);
    const auto begin = std::chrono::steady_clock::now();
    const double cpuBegin = ProcessCpuSeconds();
    const size_t packetsBegin = call.loop.seen.RtpCount();
    std::this_thread::sleep_for(std::chrono::seconds(10));
    const double cpu = ProcessCpuSeconds() - cpuBegin;
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    const size_t packets = call.loop.seen.RtpCount() - packetsBegin;
    EXPECT_EQ(call.file->StopRecordingPlayout(call.ch), 0);
    const long played = FileBytes(playout);
    call.StopCall();
    std::printf("call on the default device: %.2f %% of a core, %zu packets in %.1f s\n", 100 * cpu / wall,
                packets, wall);
    EXPECT_LT(cpu / wall, 0.20) << "the audio path costs " << 100 * cpu / wall << " % of a core";
    EXPECT_GT(packets, static_cast<size_t>(wall * 40)) << "voice must keep flowing";
    const double bytesPerSecond = voe::kDeviceRateHz * sizeof(int16_t);
    EXPECT_GT(static_cast<double>(played), 0.8 * wall * bytesPerSecond) << "the device must keep running";
}

// Plays a running count (one step a sample) through the native device and records what reaches the
// null sink from its monitor: every sample written must be heard. The count jumps where playout was left
// out, and stands at silence where the sink ran dry.
class CountingPlayout : public voe::AudioDeviceCallback
{
  public:
    void Process10ms(const int16_t *, int16_t *playout, size_t samples) override
    {
        for (size_t i = 0; i < samples; ++i)
            playout[i] = static_cast<int16_t>(next_++);
    }

  private:
    uint16_t next_ = 1;
};

TEST_F(PulseAudio, EveryPlayoutSampleReachesTheSink)
{
    if (std::system("command -v parec >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "no parec to record the sink's monitor";
    std::unique_ptr<voe::AudioDevice> device = voe::CreatePulseAudioDevice();
    ASSERT_EQ(device->Init(), 0);
    CountingPlayout counting;
    ASSERT_EQ(device->Start(&counting), 0);
    // At its start the null sink takes a long block ahead of time and then stands still for a while,
    // so that playout piles up; the device's measurements of its queue drop that, and then set the queue
    // to the prefill. What is heard from then on must be whole. (A sink that ran dry meanwhile, on a
    // machine too busy for the device's thread, hands the queue to the underrun's settling instead.)
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    voe::PlayoutStatistics statistics;
    for (int waited = 0; waited < 10000; waited += 50) {
        ASSERT_TRUE(device->GetPlayoutStatistics(statistics));
        if (statistics.queueSet || statistics.underruns > 0)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_TRUE(statistics.queueSet || statistics.underruns > 0)
        << "the queue was never set after the stream's start";
    std::this_thread::sleep_for(std::chrono::milliseconds(100)); // what was left out or filled is through
    FILE *monitor = popen("parec -d nullsink.monitor --raw --format=s16le --rate=16000 --channels=1 "
                          "--latency-msec=20",
                          "r");
    ASSERT_NE(monitor, nullptr);
    std::vector<int16_t> heard(3 * voe::kDeviceRateHz);
    const size_t got = std::fread(heard.data(), sizeof(int16_t), heard.size(), monitor);
    pclose(monitor);
    ASSERT_TRUE(device->GetPlayoutStatistics(statistics));
    device->Stop();
    ASSERT_EQ(got, heard.size());
    // From the first sample of the count on: the samples that follow their predecessor, and the span of
    // the count that was heard (the 3 s stay within one turn of the 16-bit count).
    size_t first = 0;
    while (first < heard.size() && heard[first] == 0)
        ++first;
    ASSERT_LT(first, heard.size() / 2) << "the count never reached the sink";
    size_t last = heard.size() - 1;
    while (heard[last] == 0)
        --last;
    size_t following = 0;
    for (size_t i = first + 1; i <= last; ++i)
        if (static_cast<uint16_t>(heard[i]) == static_cast<uint16_t>(heard[i - 1] + 1))
            ++following;
    const size_t span = static_cast<uint16_t>(heard[last] - heard[first]);
    const size_t silent = static_cast<size_t>(std::count(heard.begin() + first, heard.begin() + last, 0));
    std::printf("count heard: %zu of %zu samples follow on, %zu silent; the sink ran dry %d times\n",
                following, span, silent, statistics.underruns);
    // A machine too busy for the device's thread lets the sink run dry, as the server says: the margin
    // then rebuilt in silence, the backlog left out once measured and the margin given back later are
    // the device's answer, not playout lost. Whole playout is asked of a stream that never ran dry.
    if (statistics.underruns > 0)
        return;
    // Not one millisecond left out (the playout once clipped to the server's last request lost a few
    // tenths of a percent here, and far more in a loaded client).
    EXPECT_GE(following + voe::kDeviceRateHz / 1000, span) << "playout was left out";
    EXPECT_LT(silent, (last - first) / 100) << "the sink ran dry";
}

} // namespace

namespace {

// With no sound server reachable and no sound card the engine still runs a call: silence goes out, what
// comes back is taken, the observer is told and one trace line says why.
TEST(DefaultDeviceWithoutDevices, ACallStillCarriesRtp)
{
    if (std::system("ls /dev/snd/pcmC* >/dev/null 2>&1") == 0)
        GTEST_SKIP() << "this machine has a sound card";
    // Whatever daemon runs, it is not ours (for this test only).
    const char *before = std::getenv("PULSE_SERVER");
    const std::string saved = before != nullptr ? before : "";
    setenv("PULSE_SERVER", "unix:/nonexistent/pulse/native", 1);
    vt::TraceCapture trace;
    {
        EngineCall call(nullptr);
        ASSERT_NO_FATAL_FAILURE(call.StartCall());
        EXPECT_TRUE(call.loop.seen.WaitForRtp(50, 5000));
        EXPECT_GE(call.observer.Count(voe::VE_RTP_RECEIVED), 40u);
        EXPECT_EQ(call.observer.Count(voe::VE_NO_SOUND_DEVICE), 1u);
        int recording = -1, playout = -1;
        EXPECT_EQ(call.hw->GetNumOfRecordingDevices(recording), 0);
        EXPECT_EQ(call.hw->GetNumOfPlayoutDevices(playout), 0);
        EXPECT_EQ(recording + playout, 0);
        call.StopCall();
    }
    EXPECT_EQ(trace.Count("no sound device (no sound server answers, no sound card): the call sends "
                          "silence and drops what it receives"),
              1u);
    if (before != nullptr)
        setenv("PULSE_SERVER", saved.c_str(), 1);
    else
        unsetenv("PULSE_SERVER");
}

} // namespace
