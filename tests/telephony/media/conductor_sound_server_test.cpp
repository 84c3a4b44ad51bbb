// A call's sound on the sound server device of a private PulseAudio daemon (the engine's default device,
// as the client has it), through a server that is killed and started again on the same socket: the call
// goes on sending (silence) while the server is away, the device monitor keeps its counts, and both
// streams come back within the monitor's bound once the server is there again. The device's lines on it
// reach the voice events (and from there the client's log). Without PulseAudio the test is skipped. It
// binds the fixed ports.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>

#include "media_test_support.h"
#include "platform/voice/server_streams.h"
#include "pulse/pulse_server.h"
#include "rtp_peer.h"
#include "voe/engine_config.h"
#include "voice.h"

namespace {

using mt::EventLog;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The device's lines among the voice events that contain `text`.
size_t DeviceLines(const std::string &text)
{
    const auto events = EventLog::Get().Events();
    return static_cast<size_t>(std::count_if(events.begin(), events.end(), [&](const mt::VoiceEvent &e) {
        return e.kind == VOICE_EVENT_SOUND_DEVICE && e.text.find(text) != std::string::npos;
    }));
}

class ConductorSoundServer : public mt::VoiceFixture
{
  protected:
    void SetUp() override
    {
        std::string why;
        if (!server_.Start(&why))
            GTEST_SKIP() << why;
        ASSERT_TRUE(mt::WaitForCallPorts(60000));
        ASSERT_TRUE(peer_.ok());
        peer_.SetTarget(VOICE_LOCAL_RTP_PORT);
        voe::ResetEngineConfig(); // the client's default device
        EventLog::Get().Clear();
    }
    void TearDown() override
    {
        voice_stop_sound();
        while (voice_get_state() != VOICE_STATE_NONE)
            voice_destroy();
        server_.Stop();
    }

    pltest::PulseServer server_;
    rtp_peer::RtpPeer peer_;
};

TEST_F(ConductorSoundServer, ACallGetsItsSoundBackWhenTheServerIsKilledAndStartedAgain)
{
    ASSERT_EQ(voice_init(), 0);
    ASSERT_EQ(StartCall(peer_.rtpPort()), 0);
    ASSERT_TRUE(pltest::WaitUntil(pltest::OneStreamEachWay)) << "the call's streams never opened";

    server_.Kill();
    // The call sends on (the engine's silence) for two seconds, longer than a look of the device
    // monitor, which must not take the dead connection for a machine without devices.
    const size_t sent = peer_.PacketCount();
    ASSERT_TRUE(peer_.WaitForPackets(sent + 100, 15000)) << "the call stopped sending";

    const std::string why = server_.StartAgain();
    ASSERT_TRUE(why.empty()) << why;
    const auto back = Clock::now();
    ASSERT_TRUE(pltest::WaitUntil(pltest::OneStreamEachWay)) << "the call's streams never came back";
    const auto took = Clock::now() - back;
    std::printf("both streams back %lld ms after the server\n",
                static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));
    EXPECT_LE(took, 1500ms);

    // The call's packets went on without a break: one source, consecutive numbers.
    const size_t now = peer_.PacketCount();
    ASSERT_TRUE(peer_.WaitForPackets(now + 25, 5000));
    const auto packets = peer_.Packets();
    for (size_t i = 1; i < packets.size(); ++i) {
        ASSERT_EQ(packets[i].ssrc, packets[0].ssrc);
        ASSERT_EQ(static_cast<uint16_t>(packets[i].sequence - packets[i - 1].sequence), 1) << i;
    }
    EXPECT_EQ(voice_stop_sound(), 0);

    // A line each: the server and devices the call got, their loss, their return (which, with the
    // sound server's name, names them again).
    EXPECT_EQ(DeviceLines("capture from nullsrc, playout to nullsink"), 2u);
    EXPECT_EQ(DeviceLines("lost"), 1u);
    EXPECT_EQ(DeviceLines("back after"), 1u);
    EXPECT_EQ(DeviceLines("pulseaudio 16"), 2u);
}

} // namespace
