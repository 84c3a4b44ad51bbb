// Outgoing calls through the SP_ functions against SIPp behind the framing relay: the INVITE and its
// offer, ringing and answer events, the ACK, the media start, hanging up with BYE or CANCEL, the far end
// hanging up, and the shut-down with SP_destroy. With the voice engine running the offer carries G.729
// and telephone-event only; without one every codec of the profile counts as supported.
#include <gtest/gtest.h>

#include <regex>
#include <thread>

#include "e2e_fixture.h"
#include "phone_sdk.h"

using namespace e2e;

namespace {

// A wrong count is reported without ending the test. With several messages the first is returned,
// with none an empty string, in which the callers' later searches find nothing and fail without
// reading past the end of the list.
std::string the_one(const std::vector<std::string> &messages, const std::string &what)
{
    EXPECT_EQ(1u, messages.size()) << what;
    return messages.empty() ? "" : messages[0];
}

// The INVITE to the account's domain, From and To with the brand parameter, the offer on port 15004.
void expect_invite(const Service &service, const std::string &invite, const std::string &payloads)
{
    // Attaches the whole INVITE to each check below that fails, so a mismatch can be read from the
    // test output alone.
    SCOPED_TRACE(invite);
    const std::string domain = service.server_text();
    EXPECT_EQ(0u, invite.find(std::string("INVITE sip:") + kNumber + "@" + domain + " SIP/2.0\r\n"));
    // A pattern is needed here because the tag is a number that is not known beforehand and the
    // empty display name may be present or absent.
    EXPECT_TRUE(std::regex_search(
        invite, std::regex("From: (\"\" )?<sip:10086@" + domain + ">;brand=pl;tag=[0-9]+\r\n")));
    EXPECT_TRUE(std::regex_search(
        invite, std::regex(std::string("To: <sip:") + kNumber + "@" + domain + ">;brand=pl\r\n")));
    EXPECT_NE(std::string::npos, invite.find("User-Agent: windows_q_v1.2.0_pl_1.2.2.0\r\n"));
    EXPECT_NE(std::string::npos, invite.find("Content-Type: application/sdp\r\n"));
    EXPECT_NE(std::string::npos, invite.find("c=IN IP4 127.0.0.1\r\n"));
    // The line end right after the payload list makes the check exact: with "18 101" an offer of
    // "18 101 0" or "103 18 101" fails, so the number of codecs and their order are both tested.
    EXPECT_NE(std::string::npos, invite.find("m=audio 15004 RTP/AVP " + payloads + "\r\n"));
    EXPECT_NE(std::string::npos, invite.find("a=rtpmap:18 G729/8000\r\n"));
    EXPECT_NE(std::string::npos, invite.find("a=fmtp:18 annexb=no\r\n"));
    EXPECT_NE(std::string::npos, invite.find("a=rtpmap:101 telephone-event/8000\r\n"));
    EXPECT_NE(std::string::npos, invite.find("a=fmtp:101 0-11\r\n"));
}

// The order of waits carries this test: the media start is awaited before the tone, the ACK before
// hanging up, the BYE before SP_destroy, and SIPp's exit before its log is read. Without them the
// checks would race with the SDK's threads.
TEST(SdkCall, RingsIsAnsweredStartsMediaOnceAndHangsUpWithBye)
{
    voice_on_file_device();
    // A sanitizer runtime starts a helper thread of its own with the first thread of the process.
    std::thread([] {}).join();
    // The baseline is taken before the SDK starts. The count has to come back to this number after
    // SP_destroy, so anything that starts a lasting thread earlier in the process belongs above
    // this line.
    const int threads_before = thread_count();
    Service service;
    // Two dialogs, the registration and the call, let SIPp end by itself when both are over, which
    // is what wait_exit waits for further down.
    ASSERT_TRUE(start_registered(service, {.call_part = "call_answer.xml", .dialogs = 2}));

    EXPECT_EQ(-1, SP_send_DTMF('5')) << "no call yet";
    EXPECT_EQ(0, SP_request_call(kNumber));
    std::vector<SdkEvent> skipped;
    // Taking the very next event, not searching for a ringing one, also proves that nothing else
    // was delivered between the registration result and the ringing.
    std::optional<SdkEvent> ringing = events().next(10s);
    ASSERT_TRUE(ringing) << service.log();
    EXPECT_EQ(describe({3, 3, "Remote ringing...", 183}), describe(*ringing));
    std::optional<SdkEvent> answered = events().wait_for(SP_EV_CALL, SP_ST_CONNECTED, 10s, &skipped);
    ASSERT_TRUE(answered) << service.log();
    EXPECT_EQ(200, answered->code);
    EXPECT_EQ(0u, answered->text.find("Connected. By ")) << answered->text;
    EXPECT_EQ("(none)", describe_all(skipped)) << "the 180 after the Trying adds nothing";

    // A start is recorded only after voice_start_sound has returned, so once this wait succeeds
    // the tone below no longer races with the start of the media.
    std::vector<SoundStart> starts = wait_for_sound_starts(1);
    ASSERT_EQ(1u, starts.size());
    EXPECT_EQ(18, starts[0].payload);
    EXPECT_EQ("127.0.0.1", starts[0].remote_addr);
    EXPECT_GT(starts[0].remote_port, 0);
    EXPECT_EQ(0, SP_send_DTMF('5')) << "the call's channel runs";

    ASSERT_TRUE(service.wait_for_client_requests("ACK ", 1, 5s));
    EXPECT_EQ(0, SP_hangup_call());
    std::optional<SdkEvent> ended = events().next(5s);
    ASSERT_TRUE(ended);
    EXPECT_EQ(describe({5, 1, "Call ended", 0}), describe(*ended));
    // The BYE must be seen on the wire before SP_destroy is called, so that it is shown to come
    // from the hang-up and not from the shut-down.
    ASSERT_TRUE(service.wait_for_client_requests("BYE ", 1, 5s));

    // SP_destroy stops both SDK threads, the SIP stack and the voice engine, and unregisters, promptly.
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(0, SP_destroy());
    auto took = std::chrono::steady_clock::now() - t0;
    EXPECT_LT(took, 2s);
    EXPECT_EQ(threads_before, wait_for_thread_count(threads_before))
        << "every thread of the SDK, the stack and the media has ended";
    ASSERT_EQ(0, service.wait_exit(10s)) << service.log();
    EXPECT_EQ(1u, sound_starts().size()) << "media started once for the call";

    const std::string log = service.log();
    expect_invite(service, the_one(messages_starting(log, "INVITE "), "INVITE"), "18 101");
    EXPECT_EQ(std::string::npos, log.find("ISAC")) << "the voice engine has no iSAC";
    std::string ack = the_one(messages_starting(log, "ACK "), "ACK");
    // Requests inside a SIP dialog go to the contact the far end gave, not to the number dialled.
    // The relay's port in it keeps them passing through the relay.
    EXPECT_EQ(0u,
              ack.find("ACK sip:server@127.0.0.1:" + std::to_string(service.relay_port()) + " SIP/2.0\r\n"));
    std::string bye = the_one(messages_starting(log, "BYE "), "BYE");
    EXPECT_EQ(0u,
              bye.find("BYE sip:server@127.0.0.1:" + std::to_string(service.relay_port()) + " SIP/2.0\r\n"));
    // Registering and unregistering both use REGISTER, so only the last one is looked at. An
    // expiry of 0 is how SIP removes a registration.
    std::vector<std::string> registers = messages_starting(log, "REGISTER ");
    ASSERT_FALSE(registers.empty());
    EXPECT_NE(std::string::npos, registers.back().find("Expires: 0\r\n")) << "SP_destroy unregistered";
}

TEST(SdkCall, WithoutVoiceEngineOffersEveryCodecAndCancelsBeforeTheAnswer)
{
    voice_without_devices();
    Service service;
    ASSERT_TRUE(start_registered(service, {.call_part = "call_cancel.xml", .dialogs = 2}));
    // The SDK runs without media.
    EXPECT_EQ(-1, SP_send_DTMF('1'));
    EXPECT_EQ(-1, SP_record_start("/tmp/pl_e2e_never.wav"));
    EXPECT_EQ(-1, SP_record_stop());

    EXPECT_EQ(0, SP_request_call(kNumber));
    std::optional<SdkEvent> ringing = events().next(10s);
    ASSERT_TRUE(ringing) << service.log();
    EXPECT_EQ(describe({3, 3, "Remote ringing...", 183}), describe(*ringing));
    // No final answer has come yet, so the hang-up has to go out as a CANCEL. The application
    // still gets the same event as after a BYE.
    EXPECT_EQ(0, SP_hangup_call());
    std::optional<SdkEvent> ended = events().next(5s);
    ASSERT_TRUE(ended);
    EXPECT_EQ(describe({5, 1, "Call ended", 0}), describe(*ended));
    // The ACK shows that the 487 has already reached the client, so the quiet time checked next
    // really covers the moment at which an event for it could appear.
    ASSERT_TRUE(service.wait_for_client_requests("ACK ", 1, 5s)) << "the 487 is acknowledged";
    EXPECT_EQ("(none)", describe_all(events().drain(300ms))) << "the 487 after our CANCEL is not delivered";
    EXPECT_EQ(0, SP_destroy());
    ASSERT_EQ(0, service.wait_exit(10s)) << service.log();

    const std::string log = service.log();
    std::string invite = the_one(messages_starting(log, "INVITE "), "INVITE");
    // Payload 103 now stands ahead of 18, unlike in the test with a running voice engine, where
    // the list is "18 101".
    expect_invite(service, invite, "103 18 101");
    EXPECT_NE(std::string::npos, invite.find("a=rtpmap:103 ISAC/8000\r\n"));
    std::string cancel = the_one(messages_starting(log, "CANCEL "), "CANCEL");
    // SIP requires a CANCEL to carry the same request address as the INVITE it cancels, hence the
    // dialled number here and not the far end's contact.
    EXPECT_EQ(
        0u, cancel.find(std::string("CANCEL sip:") + kNumber + "@" + service.server_text() + " SIP/2.0\r\n"));
    EXPECT_TRUE(messages_starting(log, "BYE ").empty());
    EXPECT_TRUE(sound_starts().empty()) << "no answer, no media";
}

TEST(SdkCall, EarlyMediaStartsTheMediaOnceAndTheFarEndHangsUp)
{
    voice_on_file_device();
    Service service;
    ASSERT_TRUE(start_registered(service, {.call_part = "call_early_media_remote_bye.xml", .dialogs = 2}));
    EXPECT_EQ(0, SP_request_call(kNumber));
    std::vector<SdkEvent> skipped;
    // The events passed over on the way to the answer are kept, because the check below wants
    // exactly one ringing event among them.
    std::optional<SdkEvent> answered = events().wait_for(SP_EV_CALL, SP_ST_CONNECTED, 10s, &skipped);
    ASSERT_TRUE(answered) << service.log();
    EXPECT_EQ(200, answered->code);
    // The provisional answer reaches the core first as ringing, then with its SDP as early media (180),
    // which is not delivered.
    EXPECT_EQ(describe({3, 3, "Remote ringing...", 183}) + "\n", describe_all(skipped));
    std::optional<SdkEvent> ended = events().next(10s);
    ASSERT_TRUE(ended) << service.log();
    // The far end's hang-up differs from our own in text and code: "Call terminated." with 1 here,
    // "Call ended" with 0 after SP_hangup_call.
    EXPECT_EQ(describe({5, 1, "Call terminated.", 1}), describe(*ended));
    // Read after the call has ended, so a second start caused by the 200 would be in the list. The
    // assertion also guards the element access that follows.
    ASSERT_EQ(1u, sound_starts().size()) << "the 183 started the media, the 200 found them running";
    EXPECT_EQ(18, sound_starts()[0].payload);
    EXPECT_EQ(0, SP_destroy());
    ASSERT_EQ(0, service.wait_exit(10s)) << service.log();
    size_t bye_answers = 0;
    // The log holds both directions, and answers to other requests begin with the same status
    // line. SIPp sends the BYE in this call, so a 200 whose CSeq names BYE is the client's.
    for (const std::string &m : messages_starting(service.log(), "SIP/2.0 200 OK"))
        bye_answers += m.find("CSeq: 1 BYE") != std::string::npos;
    EXPECT_EQ(1u, bye_answers) << "the client answered the BYE";
}

} // namespace
