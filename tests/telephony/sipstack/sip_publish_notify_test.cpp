// PUBLISH with its expiry and its refresh, and the NOTIFY requests the stack builds for a subscription
// of the far end, as they reach a loopback far end.
#include <stdlib.h>

#include "stack_harness.h"

namespace {

// Every test here publishes for the peer's own URI, so publish() and publication() meet on the
// same entity. A test sends with publish(), answers through the harness, then looks at the record
// the stack keeps between requests.
class Publish : public StackHarness
{
  protected:
    std::string aor() const { return peer_uri(); }

    // Builds and sends under one hold of the lock and gives it up before receive() waits for the
    // datagram. A null expires leaves the expiry to the stack, and "0" asks for the publication to
    // be removed.
    SipMessagePtr publish(const char *expires)
    {
        osip_message_t *msg = nullptr;
        {
            SipStackLockGuard guard;
            EXPECT_EQ(0, sipstack_build_publish(&msg, aor().c_str(), "sip:10086@127.0.0.1", nullptr,
                                                "presence", expires, "application/pidf+xml", "<presence/>"));
            EXPECT_EQ(0, sipstack_publish(msg, aor().c_str()));
        }
        return receive();
    }

    // Gives the stack's own record, or null when none is kept for the entity. Callers hold the
    // stack lock while they use it and look it up again after each step, since an answer can
    // release the record.
    SipPublication *publication()
    {
        SipPublication *p = nullptr;
        return publication_find_by_aor(aor().c_str(), &p) == 0 ? p : nullptr;
    }
};

TEST_F(Publish, GoesOutWithItsExpiryAndIsRefreshedBeforeItEnds)
{
    SipMessagePtr first = publish("300");
    ASSERT_TRUE(first);
    EXPECT_STREQ("PUBLISH", first->sip_method);
    EXPECT_EQ("300", header_value(first.get(), "expires"));
    EXPECT_EQ("presence", header_value(first.get(), "event"));
    EXPECT_STREQ("pl", sip_param(&first->from->gen_params, "brand"));
    EXPECT_STREQ("pl", sip_param(&first->to->gen_params, "brand"));
    EXPECT_NE(nullptr, sip_from_tag(first.get()));
    EXPECT_EQ("", header_value(first.get(), "sip-if-match"));
    ASSERT_NE(nullptr, first->content_type);
    EXPECT_STREQ("pidf+xml", first->content_type->subtype);
    // The first number is not fixed by the test. Later requests are checked against it, as cseq +
    // 1 and cseq + 2.
    int cseq = sip_cseq_number(first.get());
    ASSERT_GE(cseq, 1);

    deliver(answer(first.get(), "200 OK", "SIP-ETag: etag-1\r\nExpires: 300\r\n"));
    step();
    SipStackLockGuard lock1;
    SipPublication *p = publication();
    ASSERT_NE(nullptr, p);
    EXPECT_EQ(300, p->period);
    EXPECT_STREQ("etag-1", p->etag);
    // The record was read under the lock; it is given up here so that drain() runs without it.
    lock1.unlock();
    drain();

    // Not yet due at 270 s (period minus a tenth), due just after.
    {
        SipStackLockGuard guard;
        ASSERT_NE(nullptr, publication());
        // With a period of 300 the limit is 300 - 300/10 = 270. At exactly that age the automatic
        // action must send nothing, so the comparison has to be strict.
        age_to(publication()->last, 270);
        sipstack_automatic_action();
    }
    EXPECT_TRUE(silent());
    // Two seconds more give an age of about 272, past the limit of 270, so the next automatic
    // action sends the refresh.
    sipstack_age_by(2);
    {
        SipStackLockGuard guard;
        sipstack_automatic_action();
    }
    SipMessagePtr refresh = receive();
    ASSERT_TRUE(refresh);
    EXPECT_STREQ("PUBLISH", refresh->sip_method);
    EXPECT_EQ(cseq + 1, sip_cseq_number(refresh.get()));
    EXPECT_EQ("300", header_value(refresh.get(), "expires"));
    EXPECT_EQ("presence", header_value(refresh.get(), "event"));
    EXPECT_EQ("etag-1", header_value(refresh.get(), "sip-if-match"));
    // The refresh stays in the same Call-ID with a higher CSeq, but it is a new transaction and so
    // needs a Via branch of its own.
    EXPECT_STREQ(first->call_id->number, refresh->call_id->number);
    EXPECT_STRNE(sip_param(&sip_top_via(first.get())->via_params, "branch"),
                 sip_param(&sip_top_via(refresh.get())->via_params, "branch"));
    EXPECT_STREQ("pl", sip_param(&refresh->from->gen_params, "brand"));

    // The refresh's answer renews the entity tag; the next one carries the new tag and the next number.
    deliver(answer(refresh.get(), "200 OK", "SIP-ETag: etag-2\r\nExpires: 300\r\n"));
    step();
    drain();
    // The age counts anew from the refresh, so 271 s is again just over the limit of 270.
    sipstack_age_by(271);
    {
        SipStackLockGuard guard;
        sipstack_automatic_action();
    }
    SipMessagePtr again = receive();
    ASSERT_TRUE(again);
    EXPECT_EQ(cseq + 2, sip_cseq_number(again.get()));
    EXPECT_EQ("etag-2", header_value(again.get(), "sip-if-match"));
    osip_header_t *h = nullptr;
    // The inner search returns the index of the first such header and the outer one goes on from
    // the next index. With the header at 5 it starts at 6 and must return a negative value. A
    // stack that appended the new tag, and kept the old one, would fail here.
    EXPECT_LT(osip_message_header_get_byname(
                  again.get(), "sip-if-match",
                  osip_message_header_get_byname(again.get(), "sip-if-match", 0, &h) + 1, &h),
              0); // one SIP-If-Match only
}

TEST_F(Publish, ANewPublishForTheEntityCarriesTheTagAndTheNextNumber)
{
    // Without an expiry from the caller the request goes out with 3600.
    SipMessagePtr first = publish(nullptr);
    ASSERT_TRUE(first);
    EXPECT_EQ("3600", header_value(first.get(), "expires"));
    int cseq = sip_cseq_number(first.get());
    deliver(answer(first.get(), "200 OK", "SIP-ETag: abc\r\n"));
    step();
    drain();
    // The caller passes no tag or number. The stack takes both from the record it keeps for the
    // entity, so the removal refers to the state published before.
    SipMessagePtr second = publish("0");
    ASSERT_TRUE(second);
    EXPECT_EQ("abc", header_value(second.get(), "sip-if-match"));
    EXPECT_EQ("0", header_value(second.get(), "expires"));
    EXPECT_EQ(cseq + 1, sip_cseq_number(second.get()));
    {
        SipStackLockGuard guard;
        ASSERT_NE(nullptr, publication());
        // The record outlives the sending of the removal, with a period of 0, because the answer
        // still has to be matched to it.
        EXPECT_EQ(0, publication()->period);
    }
    // A removed publication is released once its answer came, and never refreshed.
    deliver(answer(second.get(), "200 OK"));
    step();
    {
        SipStackLockGuard guard;
        EXPECT_EQ(nullptr, publication());
    }
}

TEST_F(Publish, BuildRefusals)
{
    osip_message_t *msg = nullptr;
    {
        SipStackLockGuard guard;
        // An event package is required, so an empty one is refused with -2.
        EXPECT_EQ(-2, sipstack_build_publish(&msg, aor().c_str(), "sip:10086@127.0.0.1", nullptr, "", "60",
                                             nullptr, nullptr));
        // A content type without a body is refused as well; the two must come together.
        EXPECT_EQ(-2, sipstack_build_publish(&msg, aor().c_str(), "sip:10086@127.0.0.1", nullptr, "presence",
                                             "60", "application/pidf+xml", nullptr));
        // A refused build leaves the pointer null, so the caller has no message to free.
        EXPECT_EQ(nullptr, msg);
        EXPECT_EQ(-2, sipstack_publish(nullptr, aor().c_str()));
    }
}

// A SUBSCRIBE from the far end, accepted with 202, then NOTIFYs built by the stack in its dialog.
class Notify : public StackHarness
{
  protected:
    // Id of the dialog that the accepted SUBSCRIBE opened. Real ids are above 0, and 0 is refused
    // by the build function.
    int did = 0;
    // The tag the stack put into To of its 202. It becomes the From tag of each NOTIFY, as the
    // roles turn round.
    std::string local_tag;

    void SetUp() override
    {
        StackHarness::SetUp();
        // The tests rely on these values later: tag far1 returns as the To tag, the Contact
        // becomes the request URI, and Expires 300 is where the seconds left start. To has no tag,
        // which makes this a request for a new subscription.
        std::string s = "SUBSCRIBE sip:10086@127.0.0.1:" + std::to_string(stack_port) + " SIP/2.0\r\n";
        s += "Via: SIP/2.0/UDP 127.0.0.1:" + std::to_string(peer_port) + ";branch=z9hG4bKs1\r\n";
        s += "From: <sip:friend@127.0.0.1>;tag=far1\r\nTo: <sip:10086@127.0.0.1>\r\nCall-ID: sub1\r\n";
        s += "CSeq: 7 SUBSCRIBE\r\nContact: <sip:friend@127.0.0.1:" + std::to_string(peer_port) + ">\r\n";
        s += "Event: presence\r\nExpires: 300\r\nMax-Forwards: 70\r\nContent-Length: 0\r\n\r\n";
        ASSERT_EQ(0, deliver(s));
        // The stack sends a message of its own before the application answers. It has to be taken
        // here, or the receive() further down would return it in place of the 202.
        SipMessagePtr progress = receive();
        ASSERT_TRUE(progress);
        SipEvent *ev = event_of(SIP_EVENT_IN_SUBSCRIPTION_NEW);
        ASSERT_NE(nullptr, ev);
        // Copied out because the event is freed before the answer is built.
        int tid = ev->tid;
        sipstack_event_free(ev);
        osip_message_t *ok = nullptr;
        SipStackLockGuard lock2;
        ASSERT_EQ(0, insubscription_build_answer(tid, 202, &ok));
        ASSERT_EQ(0, insubscription_send_answer(tid, 202, ok));
        // One SUBSCRIBE was delivered, so the head of the list is its subscription. The pointers
        // belong to the stack and are followed under the lock; the plain id is what the tests
        // keep.
        SipNotification *n = g_sipstack.notifications;
        ASSERT_NE(nullptr, n);
        ASSERT_NE(nullptr, n->dialogs);
        did = n->dialogs->id;
        lock2.unlock();
        SipMessagePtr accepted = receive();
        ASSERT_TRUE(accepted);
        ASSERT_EQ(202, accepted->status_code);
        local_tag = sip_to_tag(accepted.get());
        ASSERT_GT(did, 0);
        drain();
    }

    // Sends one NOTIFY and returns it as it arrived. When a refusal is expected, give its code as
    // expect_rc; nothing is sent then, so the result is empty and there is no wait for a datagram.
    SipMessagePtr notify(int state, int reason, int expect_rc = 0)
    {
        osip_message_t *msg = nullptr;
        SipStackLockGuard lock3;
        int rc = insubscription_build_notify(did, state, reason, &msg);
        EXPECT_EQ(expect_rc, rc);
        if (rc == 0) {
            osip_message_set_header(msg, "Event", "presence");
            EXPECT_EQ(0, insubscription_send_request(did, msg));
        }
        lock3.unlock();
        return rc == 0 ? receive() : SipMessagePtr();
    }
};

TEST_F(Notify, NotifiesInTheDialogWithStateAndRisingCSeq)
{
    SipMessagePtr active = notify(SIP_SUBSCRIPTION_ACTIVE, 0);
    ASSERT_TRUE(active);
    EXPECT_STREQ("NOTIFY", active->sip_method);
    EXPECT_STREQ("sub1", active->call_id->number);
    EXPECT_STREQ("far1", sip_to_tag(active.get()));
    EXPECT_EQ(local_tag, sip_from_tag(active.get()));
    ASSERT_NE(nullptr, active->req_uri);
    EXPECT_STREQ("friend", active->req_uri->username);
    // The port pointer is null when the URI has none, and comparing a string with a null pointer
    // would be undefined, hence the fallback.
    EXPECT_EQ(std::to_string(peer_port), active->req_uri->port ? active->req_uri->port : "");
    std::string state = header_value(active.get(), "subscription-state");
    // Searching backwards from position 0 can match at the start alone, so this is a test for the
    // prefix.
    ASSERT_EQ(0u, state.rfind("active;expires=", 0)) << state;
    int left = atoi(state.c_str() + strlen("active;expires="));
    // One second may pass between the SUBSCRIBE and this NOTIFY, so 299 counts as right too.
    EXPECT_GE(left, 299);
    EXPECT_LE(left, 300);
    EXPECT_EQ("presence", header_value(active.get(), "event"));
    int cseq = sip_cseq_number(active.get());
    EXPECT_STREQ("NOTIFY", active->cseq->method);

    // No second NOTIFY while the first has no answer.
    notify(SIP_SUBSCRIPTION_PENDING, 0, -3);
    deliver(answer(active.get(), "200 OK"));
    step();

    // 300 - 100 leaves 200 s, or 199 if a second passed meanwhile. The refused NOTIFY above used
    // up no number, which is why cseq + 1 is expected next.
    sipstack_age_by(100);
    SipMessagePtr pending = notify(SIP_SUBSCRIPTION_PENDING, 0);
    ASSERT_TRUE(pending);
    EXPECT_EQ(cseq + 1, sip_cseq_number(pending.get()));
    state = header_value(pending.get(), "subscription-state");
    ASSERT_EQ(0u, state.rfind("pending;expires=", 0)) << state;
    left = atoi(state.c_str() + strlen("pending;expires="));
    EXPECT_GE(left, 199);
    EXPECT_LE(left, 200);
    deliver(answer(pending.get(), "200 OK"));
    step();

    // Past the expiry the seconds left stay at 0.
    sipstack_age_by(400);
    SipMessagePtr late = notify(SIP_SUBSCRIPTION_ACTIVE, 0);
    ASSERT_TRUE(late);
    EXPECT_EQ(cseq + 2, sip_cseq_number(late.get()));
    EXPECT_EQ("active;expires=0", header_value(late.get(), "subscription-state"));
    deliver(answer(late.get(), "200 OK"));
    step();

    SipMessagePtr ended = notify(SIP_SUBSCRIPTION_TERMINATED, SIP_REASON_TIMEOUT);
    ASSERT_TRUE(ended);
    EXPECT_EQ(cseq + 3, sip_cseq_number(ended.get()));
    // A terminated state carries a reason in place of the seconds left.
    EXPECT_EQ("terminated;reason=timeout", header_value(ended.get(), "subscription-state"));
}

TEST_F(Notify, TerminationReasonTexts)
{
    // 42 is none of the named reasons and shows the fallback text.
    const struct
    {
        int reason;
        const char *text;
    } cases[] = {{SIP_REASON_DEACTIVATED, "deactivated"}, {SIP_REASON_PROBATION, "probation"},
                 {SIP_REASON_REJECTED, "rejected"},       {SIP_REASON_GIVEUP, "giveup"},
                 {SIP_REASON_NORESOURCE, "noresource"},   {42, "noresource"}};
    for (const auto &c : cases) {
        osip_message_t *msg = nullptr;
        {
            SipStackLockGuard guard;
            ASSERT_EQ(0, insubscription_build_notify(did, SIP_SUBSCRIPTION_TERMINATED, c.reason, &msg));
            EXPECT_EQ(std::string("terminated;reason=") + c.text, header_value(msg, "subscription-state"));
            // The message was not sent, so it is freed here. With no NOTIFY outstanding, the next
            // build in the same dialog is not refused with -3.
            osip_message_free(msg);
        }
    }
    osip_message_t *msg = nullptr;
    {
        SipStackLockGuard guard;
        // An id of 0 is an invalid argument and gives -2, while a valid id that no dialog has
        // gives -6.
        EXPECT_EQ(-2, insubscription_build_notify(0, SIP_SUBSCRIPTION_ACTIVE, 0, &msg));
        EXPECT_EQ(-6, insubscription_build_notify(did + 100, SIP_SUBSCRIPTION_ACTIVE, 0, &msg));
    }
}

} // namespace
