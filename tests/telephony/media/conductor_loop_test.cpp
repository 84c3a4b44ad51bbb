// A hundred calls started and stopped in a row while the peer keeps sending: every start brings up the
// sockets, both receive threads and the monitor; every stop takes them down (run under ThreadSanitizer).
#include <gtest/gtest.h>

#include "media_test_support.h"
#include "rtp_peer.h"
#include "voice.h"

namespace {

class ConductorLoop : public mt::VoiceFixture
{
};

TEST_F(ConductorLoop, HundredCallsStartAndStopCleanly)
{
    ASSERT_TRUE(mt::WaitForCallPorts(60000));
    rtp_peer::RtpPeer peer;
    ASSERT_TRUE(peer.ok());
    peer.SetTarget(VOICE_LOCAL_RTP_PORT);
    StartEngine({});
    ASSERT_EQ(voice_init(), 0);
    mt::EventLog::Get().Clear();
    SetMic(mt::Sine{1000, 4000, 16000});
    peer.StartSending(mt::Sine{800, 4000, 8000});
    for (int call = 0; call < 100; ++call) {
        SCOPED_TRACE(call);
        const size_t before = peer.PacketCount();
        ASSERT_EQ(StartCall(peer.rtpPort()), 0);
        ASSERT_EQ(voice_get_state(), VOICE_STATE_SOUND_STARTED);
        ASSERT_TRUE(peer.WaitForPackets(before + 1, 5000));
        if (call % 10 == 0) {
            ASSERT_EQ(voice_send_DTMF('5'), 0);
        }
        ASSERT_EQ(voice_stop_sound(), 0);
        ASSERT_EQ(voice_get_state(), VOICE_STATE_SOUND_STOPPED);
    }
    peer.StopSending();
    // This process holds neither port any more (another run on the machine may take them at once).
    EXPECT_FALSE(mt::OwnsUdpPort(VOICE_LOCAL_RTP_PORT));
    EXPECT_FALSE(mt::OwnsUdpPort(VOICE_LOCAL_RTP_PORT + 1));
    EXPECT_GT(mt::EventLog::Get().Count(VOICE_EVENT_RTP_RECEIVED), 0u);
}

} // namespace
