// The codecs of the SIP core with and without the voice engine: without one every codec name counts as
// supported; with ours running, ISAC is not supported, so offers carry G729 and telephone-event only.
// The media of a call start once.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "core_fixture.h"
#include "media_test_support.h"
#include "ua_payload_number.h"
#include "ua_payload_usability.h"
#include "voice.h"

namespace {

// Keeps the list's order, so the expected vectors check the order of codecs as well as their
// presence. With `enabled_only`, a payload without UA_PAYLOAD_TYPE_ENABLED is left out; a null
// list gives an empty vector.
std::vector<int> numbers(const MsList *list, bool enabled_only)
{
    std::vector<int> out;
    for (const MsList *it = list; it; it = it->next) {
        auto *pt = static_cast<const PayloadType *>(it->data);
        if (!enabled_only || (pt->flags & UA_PAYLOAD_TYPE_ENABLED))
            out.push_back(ua_payload_type_get_number(pt));
    }
    return out;
}

// Cuts the audio line out of the first body, without its CRLF. A message with no body or no audio
// line gives "", so the comparison in the test fails with a readable text instead of reading a
// null pointer.
std::string media_line(const osip_message_t *invite)
{
    osip_body_t *body = nullptr;
    osip_message_get_body(invite, 0, &body);
    if (!body || !body->body)
        return "";
    std::string sdp = body->body;
    size_t at = sdp.find("m=audio");
    return at == std::string::npos ? "" : sdp.substr(at, sdp.find("\r\n", at) - at);
}

class CoreCodecs : public mt::VoiceFixture
{
};

TEST_F(CoreCodecs, OfferFollowsTheVoiceEngine)
{
    // `enabled` is what the core keeps in its codec list, `offer` what the call's local
    // description carries. 101, the telephone-event payload, appears only in the offer. The row
    // without an engine has to come first: nothing in the loop stops the engine, so after the
    // other row the state would no longer be VOICE_STATE_NONE.
    struct Case
    {
        bool engine;
        std::vector<int> enabled;
        std::vector<int> offer;
        const char *media;
    } cases[] = {
        {false, {103, 18}, {103, 18, 101}, "m=audio 15004 RTP/AVP 103 18 101"},
        {true, {18}, {18, 101}, "m=audio 15004 RTP/AVP 18 101"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.engine ? "voice engine running" : "no voice engine");
        if (c.engine) {
            StartEngine({});
            ASSERT_EQ(voice_init(), 0);
        }
        ASSERT_EQ(voice_get_state(), c.engine ? VOICE_STATE_INITIALISED : VOICE_STATE_NONE);
        EXPECT_EQ(ua_core_codec_supported("ISAC"), c.engine ? 0 : 1);
        EXPECT_EQ(ua_core_codec_supported("G729"), 1);

        ua_core_set_user_agent_parts("windows", "q_v1.2.0", "pl", "2.0.1.5", "pl", "pl");
        UaCore core{};
        UaCoreCallbacks vt{};
        // The engine is up, or known to be absent, before the core is initialised, because the
        // codec list is read straight after this call.
        ASSERT_EQ(ua_core_init(&core, &vt, "", nullptr, nullptr), 0);
        EXPECT_EQ(numbers(core.codecs, true), c.enabled);
        coretest::FarEnd far;
        std::string server = far.host_port();
        ASSERT_EQ(ua_core_setup_account(&core, ("sip:" + server).c_str(),
                                        ("\"\"<sip:1001@" + server + ">").c_str(), "1001", "", "127.0.0.1", 0,
                                        0),
                  0);
        UaCall *call = ua_core_invite(&core, "2002");
        ASSERT_NE(call, nullptr);
        // Takes every payload, enabled or not, so a codec that slipped into the offer with its
        // flag cleared would still show up here.
        EXPECT_EQ(numbers(call->localdesc->streams[0].payloads, false), c.offer);
        osip_message_t *invite = far.request("INVITE");
        ASSERT_NE(invite, nullptr);
        // The same numbers again, this time in the text the far end received, which also covers
        // the writing of the SDP.
        EXPECT_EQ(media_line(invite), c.media);
        osip_message_free(invite);
        ua_core_terminate_call(&core, call);
        ua_core_uninit(&core);
    }
}

// The media of a call start once, at the first negotiated description (here a 183 with SDP), towards the
// answer's address and port with the payload number of the common codec; our hang-up stops them.
TEST_F(CoreCodecs, MediaStartOnceAtTheFirstAnswerWithSdp)
{
    // Lives from before the engine starts, so that a start of sound at any later point of the call
    // is among the lines counted below.
    mt::TraceCapture trace;
    StartEngine({});
    ASSERT_EQ(voice_init(), 0);
    ua_core_set_user_agent_parts("windows", "q_v1.2.0", "pl", "2.0.1.5", "pl", "pl");
    UaCore core{};
    UaCoreCallbacks vt{};
    ASSERT_EQ(ua_core_init(&core, &vt, "", nullptr, nullptr), 0);
    coretest::FarEnd far;
    std::string server = far.host_port();
    ASSERT_EQ(ua_core_setup_account(&core, ("sip:" + server).c_str(),
                                    ("\"\"<sip:1001@" + server + ">").c_str(), "1001", "", "127.0.0.1", 0, 0),
              0);
    UaCall *call = ua_core_invite(&core, "2002");
    ASSERT_NE(call, nullptr);
    osip_message_t *invite = far.request("INVITE");
    ASSERT_NE(invite, nullptr);
    // Runs the core until the call reaches `state`, at most 200 rounds of 5 ms, about one second
    // of sleeping. It stops at the first match, so the checks that follow see the call in that
    // state; a call already there gets no cycle at all.
    auto run_until = [&](int state) {
        for (int i = 0; i < 200 && call->state != state; i++) {
            ua_core_iterate(&core);
            usleep(5000);
        }
        return call->state == state;
    };
    far.send(far.answer(invite, 183, "Session Progress", "", coretest::answer_sdp(18, "G729")),
             core.transports.udp_port);
    ASSERT_TRUE(run_until(UaCallOutgoingEarlyMedia));
    // Sound already runs on the provisional answer, before any 200 has been sent.
    EXPECT_EQ(voice_sound_started(), 1);
    // Carries the same SDP as the 183, so a core that started the media for each answer would
    // leave a second StartSound line in the trace.
    far.send(far.answer(invite, 200, "OK", "", coretest::answer_sdp(18, "G729")), core.transports.udp_port);
    ASSERT_TRUE(run_until(UaCallStreamsRunning));
    EXPECT_EQ(voice_get_state(), VOICE_STATE_SOUND_STARTED);
    int starts = 0;
    for (const std::string &line : trace.Lines()) {
        if (line.find("Conductor::StartSound begin") == std::string::npos)
            continue;
        starts++;
        EXPECT_NE(line.find("szRemoteAudioIp = 127.0.0.1, iRemoteAudioPort = 40000"), std::string::npos)
            << line;
    }
    EXPECT_EQ(starts, 1);
    EXPECT_EQ(ua_core_terminate_call(&core, call), 0);
    // No cycle of the core runs between the hang-up and this check: the sound must have stopped by
    // the time the terminate call returns.
    EXPECT_EQ(voice_sound_started(), 0);
    // Kept until now because both answers are built from this request.
    osip_message_free(invite);
    ua_core_uninit(&core);
}

} // namespace
