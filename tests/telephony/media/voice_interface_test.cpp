// The voice interface without a call: no engine, a missing sound device, the engine's life and state,
// codec queries, codec look-up failure, the engine's notices and refused recording paths.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "conductor.h"
#include "media_test_support.h"
#include "voice.h"

namespace {

using mt::EventLog;

// The inherited TearDown stops sound and drops remaining references even after a failed assertion,
// so each test starts without an engine.
class VoiceInterface : public mt::VoiceFixture
{
};

TEST(VoiceWithoutEngine, EveryFunctionGivesItsNoEngineResult)
{
    // The results below hold only without an engine, so one left over from an earlier test stops
    // this test here.
    ASSERT_EQ(voice_get_state(), VOICE_STATE_NONE);
    EXPECT_EQ(voice_codec_supported("G729", 0), -1);
    EXPECT_EQ(voice_send_DTMF('1'), -1);
    EXPECT_EQ(voice_record_start("/tmp/x.wav"), -1);
    EXPECT_EQ(voice_record_stop(), -1);
    EXPECT_EQ(voice_sound_started(), 0);
    EXPECT_EQ(voice_start_sound(nullptr), -1);
    SoundStartInfo info{18, "127.0.0.1", 40000};
    // Starting without an engine counts as success although nothing starts, while the null info
    // above is refused even then.
    EXPECT_EQ(voice_start_sound(&info), 0);
    EXPECT_EQ(voice_stop_sound(), 0);
    EXPECT_EQ(voice_destroy(), 0);
    char version[32] = {};
    EXPECT_EQ(voice_get_version(version), 0);
    EXPECT_STREQ(version, "q_v1.2.0");
}

TEST_F(VoiceInterface, MissingSoundDeviceMakesInitFailCleanly)
{
    mt::TraceCapture trace;
    // `soundDevice` stays true, so the engine gets a file device that reports no microphones and
    // no speakers, not the silent device.
    StartEngine({.recordingDevices = 0, .playoutDevices = 0});
    EXPECT_EQ(voice_init(), -1);
    EXPECT_GE(trace.Find("InitEngine error 1"), 0);
    EXPECT_EQ(voice_get_state(), VOICE_STATE_NONE);
    // The SDK carries on without media: the media functions do nothing.
    SoundStartInfo info{18, "127.0.0.1", 40000};
    EXPECT_EQ(voice_start_sound(&info), 0);
    EXPECT_EQ(voice_sound_started(), 0);
    EXPECT_EQ(voice_stop_sound(), 0);
    // A later start with a device works.
    StartEngine({});
    // The failed init left no engine behind, so this one starts afresh with the new configuration.
    EXPECT_EQ(voice_init(), 0);
    EXPECT_EQ(voice_get_state(), VOICE_STATE_INITIALISED);
}

TEST_F(VoiceInterface, EngineLivesWhileReferencedAndKnowsItsCodecs)
{
    StartEngine({});
    ASSERT_EQ(voice_init(), 0);
    EXPECT_EQ(voice_get_state(), VOICE_STATE_INITIALISED);
    ASSERT_EQ(voice_init(), 0); // a second reference

    struct Case
    {
        const char *text;
        int byNumber;
        int expected;
    };
    // With byNumber 0 the text is a codec name, in either case for G729; with 1 it is a payload
    // number, so "18" is found and "0" is not. Null gives 0, as an unknown codec does, which
    // differs from the -1 that means no engine.
    const Case cases[] = {{"G729", 0, 1}, {"g729", 0, 1}, {"telephone-event", 0, 1},
                          {"ISAC", 0, 0}, {"PCMU", 0, 0}, {"18", 1, 1},
                          {"101", 1, 1},  {"0", 1, 0},    {"103", 1, 0},
                          {nullptr, 0, 0}};
    for (const Case &c : cases) {
        EXPECT_EQ(voice_codec_supported(c.text, c.byNumber), c.expected)
            << (c.text ? c.text : "null") << " " << c.byNumber;
    }

    EXPECT_EQ(voice_send_DTMF('1'), -1); // no call channel
    EXPECT_EQ(voice_destroy(), 0);
    // Two inits need two destroys: the first leaves the engine running, the second ends it.
    EXPECT_EQ(voice_get_state(), VOICE_STATE_INITIALISED);
    EXPECT_EQ(voice_destroy(), 0);
    EXPECT_EQ(voice_get_state(), VOICE_STATE_NONE);
    EXPECT_EQ(voice_codec_supported("G729", 0), -1);
}

TEST_F(VoiceInterface, UnknownPayloadLeavesNoChannel)
{
    mt::TraceCapture trace;
    StartEngine({});
    ASSERT_EQ(voice_init(), 0);
    // The -1 also keeps StartCall from retrying, so the call is tried once and port 40000 needs no
    // listener.
    EXPECT_EQ(StartCall(40000, 0), -1); // PCMU is not in the engine
    EXPECT_EQ(voice_sound_started(), 0);
    EXPECT_GE(trace.Find("Conductor::GetCodec Failed! \n"), 0);
    EXPECT_EQ(voice_get_state(), VOICE_STATE_INITIALISED);
    EXPECT_EQ(voice_stop_sound(), 0);
    // With no channel the stop returns early and still gives 0; the text is matched exactly as it
    // is logged, spelling included.
    EXPECT_GE(trace.Find("return beacuse of m_iGIPSChannelId = -1"), 0);
}

TEST_F(VoiceInterface, EngineNoticesBecomeVoiceEvents)
{
    EventLog &log = EventLog::Get();
    StartEngine({});
    ASSERT_EQ(voice_init(), 0);
    // Cleared after voice_init, so that the count below covers just the notices made here.
    log.Clear();
    Conductor *conductor = Conductor::GetInstance();
    ASSERT_NE(conductor, nullptr);
    // The notices are handed in directly, with no call or network, and their events are read
    // straight afterwards without a wait. Seven go in and five events come out, as 8082 and 8061
    // give none.
    conductor->CallbackOnError(0, 8035);
    conductor->CallbackOnError(0, 8182);
    conductor->CallbackOnError(0, 8082); // packet receipt restarted: ignored
    conductor->CallbackOnError(0, 8061); // any other code: ignored
    conductor->CallbackOnError(0, 8183);
    conductor->CallbackOnError(1, 8183);
    conductor->CallbackOnError(7, 8183);
    // Gives back the reference that GetInstance took; the engine then lives on the one from
    // voice_init.
    Conductor::Release();

    const auto events = log.Events();
    ASSERT_EQ(events.size(), 5u);
    EXPECT_EQ(events[0].kind, VOICE_EVENT_RTP_TIMEOUT);
    EXPECT_EQ(events[0].state, 0);
    EXPECT_EQ(events[0].text, "Channel[0]RTP timeout!!!\n");
    EXPECT_EQ(events[1].kind, VOICE_EVENT_RTP_RECEIVED);
    EXPECT_EQ(events[1].state, 4);
    EXPECT_EQ(events[1].text, "Channel[0]RTP recevied!!!\n");
    // For 8183 the first argument is a network state, not a channel, and it is mapped: 0 gives 2,
    // 1 gives 1 and 7 gives 3.
    const int netStates[] = {2, 1, 3};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(events[2 + i].kind, VOICE_EVENT_NET_CHANGED);
        EXPECT_EQ(events[2 + i].state, netStates[i]);
    }
    EXPECT_EQ(events[2].text, "netstate[0]RTP net changed!!!\n");
    EXPECT_EQ(voice_get_state(), VOICE_STATE_INITIALISED); // the extra reference is gone, the engine stays
}

TEST_F(VoiceInterface, OverlongRecordingPathIsRefusedNotCut)
{
    StartEngine({});
    ASSERT_EQ(voice_init(), 0);
    // 5 characters of directory, 251 of name and 4 of extension make 260. A path cut to fit would
    // name a different file, so the whole request has to fail.
    const std::string longPath = "/tmp/" + std::string(251, 'r') + ".wav"; // 260 characters
    ASSERT_EQ(longPath.size(), 260u);
    EXPECT_EQ(voice_record_start(longPath.c_str()), -1);
    EXPECT_EQ(voice_record_start(nullptr), -1);
    // Neither start was accepted, so there is no recording to stop.
    EXPECT_EQ(voice_record_stop(), -1);
}

} // namespace
