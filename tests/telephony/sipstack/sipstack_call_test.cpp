// The call interface against a loopback far end: the INVITE on the wire, CANCEL while ringing, ACK and BYE
// after the answer, and the refusals of the answer functions.
#include "sipstack/sip_operations.h"
#include "stack_harness.h"

namespace {

// Plays both sides of a SIP call in one thread. call() sends an INVITE to the harness's loopback
// socket and keeps the received copy; answer_to() turns such a request into a response text by
// echoing its headers; deliver() and step() feed that text to the stack, and event_of() fetches
// what the stack reported. The sipstack_call functions run under SipStackLockGuard, which is let
// go before receive() or step(), since step() takes the lock itself.
std::string answer_to(const osip_message_t *req, int code, const char *phrase, int peer_port)
{
    std::string text = "SIP/2.0 " + std::to_string(code) + " " + phrase + "\r\n";
    char *via = nullptr;
    osip_via_to_str(sip_top_via(req), &via);
    text += std::string("Via: ") + via + "\r\n";
    osip_free(via);
    char *from = nullptr, *to = nullptr, *cid = nullptr;
    osip_from_to_str(req->from, &from);
    osip_to_to_str(req->to, &to);
    osip_call_id_to_str(req->call_id, &cid);
    // The tag on To is what lets an answer set up a dialog; the caller's INVITE has none there.
    text += std::string("From: ") + from + "\r\nTo: " + to + ";tag=far1\r\nCall-ID: " + cid + "\r\n";
    osip_free(from);
    osip_free(to);
    osip_free(cid);
    text += std::string("CSeq: ") + req->cseq->number + " " + req->cseq->method + "\r\n";
    // Contact becomes the target of later requests in the dialog, so it names the peer's port to
    // bring ACK and BYE back to the test's socket.
    text += "Contact: <sip:2002@127.0.0.1:" + std::to_string(peer_port) + ">\r\nContent-Length: 0\r\n\r\n";
    return text;
}

class CallInterface : public StackHarness
{
  protected:
    int cid = 0;
    SipMessagePtr invite;

    void call()
    {
        osip_message_t *msg = nullptr;
        {
            SipStackLockGuard guard;
            ASSERT_EQ(0, sipstack_call_build_initial_invite(
                             &msg, ("sip:2002@127.0.0.1:" + std::to_string(peer_port)).c_str(),
                             "sip:1001@127.0.0.1", nullptr, "Phone call"));
            cid = sipstack_call_send_initial_invite(msg);
        }
        ASSERT_GT(cid, 0);
        invite = receive();
        ASSERT_TRUE(invite);
    }
};

TEST_F(CallInterface, InviteThenCancelWhileRinging)
{
    call();
    EXPECT_STREQ("INVITE", invite->sip_method);
    EXPECT_EQ("Phone call", header_value(invite.get(), "subject"));
    EXPECT_STREQ("pl", sip_param(&invite->from->gen_params, "brand"));
    EXPECT_EQ(1, osip_list_size(&invite->contacts));
    // SIP allows a CANCEL only after a provisional response, so the call has to ring first.
    ASSERT_EQ(0, deliver(answer_to(invite.get(), 180, "Ringing", peer_port)));
    step();
    SipEvent *ringing = event_of(SIP_EVENT_CALL_RINGING);
    ASSERT_NE(nullptr, ringing);
    EXPECT_EQ(cid, ringing->cid);
    sipstack_event_free(ringing);
    {
        SipStackLockGuard guard;
        // 1 is the result for an unanswered call that gets cancelled; ending the answered call in
        // the next test gives 0.
        EXPECT_EQ(1, sipstack_call_terminate(cid, 0));
    }
    SipMessagePtr cancel = receive();
    ASSERT_TRUE(cancel);
    EXPECT_STREQ("CANCEL", cancel->sip_method);
    EXPECT_STREQ(invite->call_id->number, cancel->call_id->number);
}

TEST_F(CallInterface, AnsweredCallIsAcknowledgedAndEndedWithBye)
{
    call();
    ASSERT_EQ(0, deliver(answer_to(invite.get(), 200, "OK", peer_port)));
    step();
    SipEvent *answered = event_of(SIP_EVENT_CALL_ANSWERED);
    ASSERT_NE(nullptr, answered);
    // Copied out before the event is freed, because ACK, re-INVITE and BYE all name the dialog by
    // it.
    int did = answered->did;
    sipstack_event_free(answered);
    ASSERT_GT(did, 0);
    SipStackLockGuard lock1;
    osip_message_t *ack = nullptr;
    ASSERT_EQ(0, sipstack_call_build_ack(did, &ack));
    EXPECT_EQ(0, sipstack_call_send_ack(did, ack));
    lock1.unlock();
    SipMessagePtr wire_ack = receive();
    ASSERT_TRUE(wire_ack);
    EXPECT_STREQ("ACK", wire_ack->sip_method);
    // The ACK of a 2xx repeats the INVITE's CSeq number, which is how the far end pairs the two.
    EXPECT_STREQ(invite->cseq->number, wire_ack->cseq->number);
    // A second re-INVITE while the first runs is refused.
    SipStackLockGuard lock2;
    osip_message_t *reinvite = nullptr;
    ASSERT_EQ(0, sipstack_call_build_request(did, "INVITE", &reinvite));
    EXPECT_EQ(0, sipstack_call_send_request(did, reinvite));
    osip_message_t *second = nullptr;
    EXPECT_EQ(SIPSTACK_WRONGSTATE, sipstack_call_build_request(did, "INVITE", &second));
    lock2.unlock();
    SipMessagePtr wire_reinvite = receive();
    ASSERT_TRUE(wire_reinvite);
    EXPECT_STREQ("INVITE", wire_reinvite->sip_method);
    ASSERT_EQ(0, deliver(answer_to(wire_reinvite.get(), 200, "OK", peer_port)));
    step();
    drain();
    {
        SipStackLockGuard guard;
        EXPECT_EQ(0, sipstack_call_terminate(cid, did));
    }
    SipMessagePtr bye;
    // Other datagrams may arrive before the BYE, so up to five receives are tried. A response has
    // no sip_method, hence the empty string handed to strcmp in place of NULL.
    for (int i = 0; i < 5 && (!bye || strcmp(bye->sip_method ? bye->sip_method : "", "BYE") != 0); i++)
        bye = receive();
    ASSERT_TRUE(bye);
    EXPECT_STREQ("BYE", bye->sip_method);
}

TEST_F(CallInterface, ArgumentAndStateChecks)
{
    osip_message_t *msg = nullptr;
    {
        SipStackLockGuard guard;
        EXPECT_EQ(SIPSTACK_BADARG, sipstack_call_build_initial_invite(&msg, "", "sip:a@b", nullptr, nullptr));
        EXPECT_EQ(SIPSTACK_BADARG, sipstack_call_terminate(0, 0));
        EXPECT_EQ(SIPSTACK_NOTFOUND, sipstack_call_terminate(77, 0));
        // 99 lies below 100, the lowest SIP status, and is refused as an argument; 12345 comes
        // with a valid code, so there the lookup is what fails.
        EXPECT_EQ(SIPSTACK_BADARG, sipstack_call_send_answer(1, 99, nullptr));
        EXPECT_EQ(SIPSTACK_NOTFOUND, sipstack_call_send_answer(12345, 200, nullptr));
        // Without a to-tag the text is incomplete; with both tags the search runs and finds no
        // call.
        EXPECT_EQ(SIPSTACK_MISSING, sipstack_call_find_by_replaces("abc;from-tag=2"));
        EXPECT_EQ(SIPSTACK_NOTFOUND, sipstack_call_find_by_replaces("abc;to-tag=1;from-tag=2"));
    }
}

} // namespace
