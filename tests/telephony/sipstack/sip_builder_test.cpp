// The request builder's header choices that the registration and dispatch tests do not already show,
// and the resend of a 200 OK whose ACK never comes.
#include "sip_builder.h"
#include "stack_harness.h"

namespace {

class Builder : public StackHarness
{
  protected:
    // Builds under the stack lock and hands the message to a SipMessagePtr, which frees it when
    // the test ends. A null proxy means that no proxy is used. The result code is checked with
    // EXPECT, so the caller still gets whatever pointer came back.
    SipMessagePtr build(const char *method, const std::string &to, const char *proxy = nullptr)
    {
        osip_message_t *m = nullptr;
        SipStackLockGuard lock1;
        int rc = build_out_of_dialog_request(&m, method, to.c_str(), "UDP", "sip:10086@127.0.0.1", proxy);
        lock1.unlock();
        EXPECT_EQ(0, rc);
        return SipMessagePtr(m);
    }
    // osip_uri_to_str allocates the text, so it is copied and then released with osip_free. A URI
    // that cannot be written gives an empty string.
    static std::string uri(osip_uri_t *u)
    {
        char *t = nullptr;
        osip_uri_to_str(u, &t);
        std::string s = t ? t : "";
        osip_free(t);
        return s;
    }
};

// The URI carries three headers after the "?". The subject becomes a header and the route, once
// its %3C and %3E are unescaped to angle brackets, becomes a Route. The call-id is not taken over:
// the message keeps a Call-ID of its own.
TEST_F(Builder, UriHeadersOfTheToMoveIntoTheMessage)
{
    SipMessagePtr m =
        build("INVITE", "<sip:100@example.com?subject=hi&route=%3Csip:p.example.com%3E&call-id=x>");
    ASSERT_TRUE(m);
    EXPECT_EQ("hi", header_value(m.get(), "subject"));
    osip_route_t *route = nullptr;
    ASSERT_GE(osip_message_get_route(m.get(), 0, &route), 0);
    EXPECT_STREQ("p.example.com", route->url->host);
    // The headers must be gone from the To once they are moved, or they would be sent twice.
    EXPECT_EQ(0, osip_list_size(&m->to->url->url_headers));
    EXPECT_STRNE("x", m->call_id->number);
    EXPECT_STREQ("20", m->cseq->number);
    EXPECT_EQ(0, osip_list_size(&m->contacts)) << "callers add the Contact";
}

TEST_F(Builder, LooseAndStrictProxies)
{
    SipMessagePtr loose = build("MESSAGE", "sip:100@example.com", "<sip:proxy.example.com;lr>");
    EXPECT_EQ("sip:100@example.com", uri(loose->req_uri));
    osip_route_t *route = nullptr;
    ASSERT_GE(osip_message_get_route(loose.get(), 0, &route), 0);
    EXPECT_STREQ("proxy.example.com", route->url->host);
    SipMessagePtr strict = build("MESSAGE", "sip:100@example.com", "<sip:proxy.example.com>");
    EXPECT_EQ("sip:proxy.example.com", uri(strict->req_uri));
    ASSERT_GE(osip_message_get_route(strict.get(), 0, &route), 0);
    EXPECT_STREQ("example.com", route->url->host);
    EXPECT_STREQ("100", route->url->username);
}

// The option is passed as a pointer to an int and must be set before the request is built, because
// the Via is written then.
TEST_F(Builder, ViaWithoutRportWhenTheOptionIsOff)
{
    int off = 0;
    ASSERT_EQ(0, sipstack_set_option(SIPSTACK_OPT_USE_RPORT, &off));
    SipMessagePtr m = build("OPTIONS", "sip:100@example.com");
    EXPECT_FALSE(sip_has_param(&sip_top_via(m.get())->via_params, "rport"));
    EXPECT_EQ(1, osip_list_size(&m->accepts));
}

TEST_F(Builder, CancelCopiesTheInviteWithOneVia)
{
    SipMessagePtr invite = build("INVITE", "sip:100@example.com", "<sip:proxy.example.com;lr>");
    // A second Via makes the copy visible: taking over the whole list would give two, while a
    // CANCEL may carry only the top one.
    osip_message_set_via(invite.get(), "SIP/2.0/UDP 10.0.0.1:5060;branch=z9hG4bKsecond");
    osip_message_t *raw = nullptr;
    ASSERT_EQ(0, build_cancel_request(&raw, invite.get()));
    SipMessagePtr cancel(raw);
    EXPECT_EQ(1, osip_list_size(&cancel->vias));
    // The branch must equal the INVITE's, along with the CSeq number, Call-ID and request URI,
    // since the server uses them to find the transaction to cancel. Only the CSeq method differs.
    EXPECT_STREQ(sip_via_branch(invite.get()), sip_via_branch(cancel.get()));
    EXPECT_STREQ("CANCEL", cancel->cseq->method);
    EXPECT_STREQ(invite->cseq->number, cancel->cseq->number);
    EXPECT_STREQ(invite->call_id->number, cancel->call_id->number);
    EXPECT_EQ(uri(invite->req_uri), uri(cancel->req_uri));
    // The loose proxy gave the INVITE a Route, and the CANCEL must repeat it to travel the same
    // way.
    EXPECT_EQ(1, osip_list_size(&cancel->routes));
}

// The dialog is made from a parsed 200 OK, without a network exchange, and takes its local CSeq of
// 20 from it. The ACK belongs to that INVITE and repeats 20, while the BYE is a new request and
// gets 21.
TEST_F(Builder, InDialogAckRepeatsTheCSeqAndByeIncrementsIt)
{
    osip_message_t *resp = nullptr;
    osip_message_init(&resp);
    std::string text = "SIP/2.0 200 OK\r\nVia: SIP/2.0/UDP 127.0.0.1:5060;branch=z9hG4bKa\r\nFrom: "
                       "<sip:10086@127.0.0.1>;tag=me\r\n"
                       "To: <sip:100@127.0.0.1>;tag=you\r\nCall-ID: d1\r\nCSeq: 20 INVITE\r\nContact: "
                       "<sip:100@127.0.0.1:5090>\r\n"
                       "Content-Length: 0\r\n\r\n";
    ASSERT_EQ(0, osip_message_parse(resp, text.data(), text.size()));
    osip_dialog_t *d = nullptr;
    ASSERT_EQ(0, osip_dialog_init_as_uac(&d, resp));
    osip_message_t *ack = nullptr, *bye = nullptr;
    {
        SipStackLockGuard guard;
        ASSERT_EQ(0, build_in_dialog_request(&ack, "ACK", d));
        ASSERT_EQ(0, build_bye_request(&bye, d));
    }
    EXPECT_STREQ("20", ack->cseq->number);
    EXPECT_STREQ("21", bye->cseq->number);
    EXPECT_STREQ("you", sip_to_tag(bye));
    // Requests within a dialog go to the peer's Contact, port 5090 here, and not to the URI in its
    // To header.
    EXPECT_EQ("sip:100@127.0.0.1:5090", uri(bye->req_uri));
    osip_contact_t *c = static_cast<osip_contact_t *>(osip_list_get(&bye->contacts, 0));
    ASSERT_NE(nullptr, c);
    EXPECT_STREQ("10086", c->url->username);
    osip_message_free(ack);
    osip_message_free(bye);
    osip_message_free(resp);
    osip_dialog_free(d);
}

TEST_F(Builder, UnacknowledgedOkIsSentAgainAtGrowingIntervals)
{
    std::string invite =
        "INVITE sip:10086@127.0.0.1 SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:" + std::to_string(peer_port) +
        ";branch=z9hG4bKl2\r\nFrom: <sip:s@127.0.0.1>;tag=f\r\nTo: <sip:10086@127.0.0.1>\r\n"
        "Call-ID: lost\r\nCSeq: 1 INVITE\r\nContact: <sip:s@127.0.0.1:" +
        std::to_string(peer_port) + ">\r\nContent-Length: 0\r\n\r\n";
    ASSERT_EQ(0, deliver(invite));
    ASSERT_TRUE(receive()); // 100
    ASSERT_TRUE(receive()); // 101
    drain();
    // Keeps the stack from running a resend of its own between the answer and the reads of
    // resend_time.
    SipStackLockGuard lock2;
    SipCall *call = g_sipstack.calls;
    ASSERT_NE(nullptr, call);
    // The time is read on both sides of the answer because the second may change in between. With
    // readings of 100 and 101, a resend time of 101 or 102 is right.
    int64_t answered_from = sipstack_time_s();
    ASSERT_EQ(0, answer_invite(call, call->dialogs, 200, nullptr, 1));
    int64_t answered_by = sipstack_time_s();
    EXPECT_GE(call->dialogs->resend_time, answered_from + 1) << "first resend a second after the answer";
    EXPECT_LE(call->dialogs->resend_time, answered_by + 1) << "first resend a second after the answer";
    lock2.unlock();
    SipMessagePtr ok = receive();
    ASSERT_TRUE(ok);
    EXPECT_EQ(200, ok->status_code);
    SipDialog *d = call->dialogs;
    ASSERT_NE(nullptr, d->stored_200ok);
    // The stack's clock counts whole seconds, so each step first sets the next resend two seconds
    // ahead (a check a moment later cannot find it due), then ages the stack by those two seconds.
    int gaps[] = {1, 2, 4, 4, 4};
    for (int i = 0; i < 5; i++) {
        {
            SipStackLockGuard guard;
            // Leaves the resend exactly two seconds away whatever the current gap: due in four
            // seconds, the stack is aged by 2; due in one, by -1.
            sipstack_age_by(d->resend_time - sipstack_time_s() - 2);
            sipstack_retransmit_lost200ok();
        }
        // An unchanged count proves that the call just made sent nothing before its time.
        EXPECT_EQ(i, d->resend_count) << "not yet due";
        {
            SipStackLockGuard guard;
            sipstack_age_by(2);
            int64_t before = sipstack_time_s();
            sipstack_retransmit_lost200ok();
            int64_t after = sipstack_time_s();
            // The gap is counted from the resend just made. For the third, i is 2 and the gap 4,
            // so with the clock at 200 the next is due at 204, or at 205 if the second changed
            // during the call.
            EXPECT_GE(d->resend_time, before + gaps[i]) << "resend " << i + 1;
            EXPECT_LE(d->resend_time, after + gaps[i]) << "resend " << i + 1;
        }
        EXPECT_EQ(i + 1, d->resend_count);
        // Taking one message per round shows that the count stands for a datagram that really
        // arrived, and leaves none over for the next round.
        SipMessagePtr again = receive();
        ASSERT_TRUE(again);
        EXPECT_EQ(200, again->status_code);
    }
}

} // namespace
