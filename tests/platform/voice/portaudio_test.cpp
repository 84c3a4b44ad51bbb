// The PortAudio device path once, on a PulseAudio daemon with a null sink and a null source. A
// daemon already running is used as it is; otherwise one is started for the test and ended after it.
// Without PulseAudio the test is skipped.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "voice_test_support.h"

extern char **environ;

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

bool PulseAnswers()
{
    return std::system("pactl info >/dev/null 2>&1") == 0;
}

class PulseAudio : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        if (PulseAnswers())
            return;
        const char *argv[] = {"pulseaudio",
                              "--exit-idle-time=-1",
                              "--disallow-exit",
                              "--daemonize=no",
                              "-n",
                              "--load=module-native-protocol-unix",
                              "--load=module-null-sink sink_name=nullsink rate=16000 channels=1",
                              "--load=module-null-source source_name=nullsrc rate=16000 channels=1",
                              "--log-target=stderr",
                              "--log-level=error",
                              nullptr};
        if (posix_spawnp(&daemon_, "pulseaudio", nullptr, nullptr, const_cast<char **>(argv), environ) != 0) {
            daemon_ = 0;
            GTEST_SKIP() << "no PulseAudio daemon could be started";
        }
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
        while (!PulseAnswers()) {
            int status = 0;
            if (waitpid(daemon_, &status, WNOHANG) == daemon_) {
                daemon_ = 0;
                GTEST_SKIP() << "the PulseAudio daemon did not start";
            }
            if (std::chrono::steady_clock::now() > deadline)
                GTEST_SKIP() << "the PulseAudio daemon did not answer";
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    void TearDown() override
    {
        if (daemon_ > 0) {
            kill(daemon_, SIGTERM);
            waitpid(daemon_, nullptr, 0);
        }
    }
    pid_t daemon_ = 0;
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

TEST_F(PulseAudio, DefaultDevicesRunACall)
{
    [[maybe_unused]] IgnoreSoundSystemLeaks ignore;
    voe::ResetEngineConfig(); // PortAudio and the system clock
    voe::VoiceEngine *engine = voe::VoiceEngine::Create();
    auto *base = voe::VoEBase::GetInterface(engine);
    auto *codec = voe::VoECodec::GetInterface(engine);
    auto *hw = voe::VoEHardware::GetInterface(engine);
    auto *net = voe::VoENetwork::GetInterface(engine);
    vt::RecordingObserver observer;
    base->RegisterVoiceEngineObserver(observer);
    ASSERT_EQ(base->Init(), 0) << base->LastError();
    int recording = 0, playout = 0;
    EXPECT_EQ(hw->GetNumOfRecordingDevices(recording), 0);
    EXPECT_EQ(hw->GetNumOfPlayoutDevices(playout), 0);
    EXPECT_GE(recording, 1);
    EXPECT_GE(playout, 1);
    bool boost = true;
    EXPECT_EQ(hw->MicrophoneBoostIsAvailable(boost), 0);
    EXPECT_FALSE(boost);

    SelfLoop loop;
    loop.net = net;
    const int ch = base->CreateChannel();
    ASSERT_GE(ch, 0);
    voe::CodecInst g729{};
    codec->GetCodec(0, g729);
    ASSERT_EQ(codec->SetSendCodec(ch, g729), 0);
    ASSERT_EQ(codec->SetRecPayloadType(ch, g729), 0);
    ASSERT_EQ(net->RegisterExternalTransport(ch, loop), 0);
    ASSERT_EQ(base->StartReceive(ch), 0);
    ASSERT_EQ(base->StartSend(ch), 0);
    ASSERT_EQ(base->StartPlayout(ch), 0);
    // The first callbacks come after up to two seconds; then 50 packets a second.
    EXPECT_TRUE(loop.seen.WaitForRtp(1, 15000));
    EXPECT_TRUE(loop.seen.WaitForRtp(11, 5000));
    EXPECT_GE(observer.Count(voe::VE_RTP_RECEIVED), 10u);
    // Selecting the defaults again while the call runs keeps it running.
    EXPECT_EQ(hw->SetRecordingDevice(-1, voe::kStereoBoth), 0);
    EXPECT_EQ(hw->SetPlayoutDevice(-1), 0);
    const size_t sofar = loop.seen.RtpCount();
    EXPECT_TRUE(loop.seen.WaitForRtp(sofar + 5, 15000));
    EXPECT_EQ(base->StopSend(ch), 0);
    EXPECT_EQ(base->StopPlayout(ch), 0);
    EXPECT_EQ(base->StopListen(ch), 0);
    EXPECT_EQ(base->DeleteChannel(ch), 0);
    EXPECT_EQ(base->Terminate(), 0);
    base->Release();
    codec->Release();
    hw->Release();
    net->Release();
    EXPECT_TRUE(voe::VoiceEngine::Delete(engine));
}

} // namespace

namespace {

// With no sound server reachable and no sound card, initialisation fails cleanly.
TEST(PortAudioWithoutDevices, InitFails)
{
    if (std::system("ls /dev/snd/pcmC* >/dev/null 2>&1") == 0)
        GTEST_SKIP() << "this machine has a sound card";
    setenv("PULSE_SERVER", "unix:/nonexistent/pulse/native", 1); // whatever daemon runs, it is not ours
    [[maybe_unused]] IgnoreSoundSystemLeaks ignore;
    voe::ResetEngineConfig();
    voe::VoiceEngine *engine = voe::VoiceEngine::Create();
    auto *base = voe::VoEBase::GetInterface(engine);
    EXPECT_EQ(base->Init(), -1);
    EXPECT_EQ(base->LastError(), voe::VE_AUDIO_DEVICE_MODULE_ERROR);
    EXPECT_EQ(base->CreateChannel(), -1);
    base->Release();
    EXPECT_TRUE(voe::VoiceEngine::Delete(engine));
}

} // namespace
