// Requests and answers from the far end that match no transaction: what the dispatch answers by itself,
// what it leaves to the application, and the events that follow.
#include <algorithm>

#include "sip_builder.h"
#include "sip_released_invites.h"
#include "stack_harness.h"

namespace {

// Fixture that plays the far end of the stack. from_peer() writes a request as text, deliver()
// hands it to the stack, receive() reads what comes back, and event_of() fetches the event the
// application would see. An event fetched this way belongs to the test, which has to free it.
class Dispatch : public StackHarness
{
  protected:
    // The defaults make a request look like part of the first INVITE: same Call-ID, CSeq number 1
    // and branch. A CANCEL needs exactly that to match its INVITE, while a later request in the
    // dialog passes a higher cseq and the To tag. extra must be whole header lines ending in CRLF,
    // because it is pasted in before Content-Length.
    std::string from_peer(const std::string &method, const std::string &extra,
                          const std::string &call_id = "c1", int cseq = 1, const std::string &to_tag = "",
                          const std::string &branch = "z9hG4bKp1")
    {
        std::string s = method + " sip:10086@127.0.0.1:" + std::to_string(stack_port) + " SIP/2.0\r\n";
        s += "Via: SIP/2.0/UDP 127.0.0.1:" + std::to_string(peer_port) + ";branch=" + branch + "\r\n";
        s += "From: <sip:server@127.0.0.1>;tag=far1\r\n";
        // Without to_tag the request is outside any dialog; with one it claims to belong to a
        // dialog the stack already has.
        s += "To: <sip:10086@127.0.0.1>" + (to_tag.empty() ? "" : ";tag=" + to_tag) + "\r\n";
        s += "Call-ID: " + call_id + "\r\n";
        s += "CSeq: " + std::to_string(cseq) + " " + method + "\r\n";
        s += "Contact: <sip:server@127.0.0.1:" + std::to_string(peer_port) + ">\r\n";
        s += "Max-Forwards: 70\r\n" + extra + "Content-Length: 0\r\n\r\n";
        return s;
    }

    // An incoming INVITE that the dispatch turns into a call; returns the 101's To tag.
    std::string incoming_call(int *cid = nullptr, int *tid = nullptr)
    {
        // The 100 and the 101 are both read here, in that order, so that a later receive() in the
        // test gets the answer to its own request and not one of these.
        EXPECT_EQ(0, deliver(from_peer("INVITE", "")));
        SipMessagePtr trying = receive();
        EXPECT_TRUE(trying && trying->status_code == 100);
        SipMessagePtr progress = receive();
        EXPECT_TRUE(progress && progress->status_code == 101);
        SipEvent *ev = event_of(SIP_EVENT_CALL_NEW);
        EXPECT_NE(nullptr, ev);
        if (ev) {
            EXPECT_GT(ev->cid, 0);
            EXPECT_GT(ev->did, 0);
            // The numbers are copied out because the event is freed before this method returns.
            if (cid)
                *cid = ev->cid;
            if (tid)
                *tid = ev->tid;
            sipstack_event_free(ev);
        }
        // The tag is copied into the returned string before progress, which owns the text, is
        // destroyed. A request that carries this tag in To lands in the dialog the 101 created.
        return progress ? sip_to_tag(progress.get()) : "";
    }
};

// The dispatch sends nothing for an OPTIONS. It reports an event whose tid the application uses to
// answer, and that tid is good for a single final answer.
TEST_F(Dispatch, OptionsOutsideDialogsIsLeftToTheApplication)
{
    ASSERT_EQ(0, deliver(from_peer("OPTIONS", "Accept: application/sdp\r\n")));
    EXPECT_TRUE(silent());
    SipEvent *ev = event_of(SIP_EVENT_MESSAGE_NEW);
    ASSERT_NE(nullptr, ev);
    EXPECT_GT(ev->tid, 0);
    ASSERT_NE(nullptr, ev->request);
    EXPECT_STREQ("OPTIONS", ev->request->sip_method);
    {
        SipStackLockGuard guard;
        EXPECT_EQ(0, sipstack_options_send_answer(ev->tid, 200, nullptr));
    }
    SipMessagePtr ok = receive();
    {
        SipStackLockGuard guard;
        // The transaction already has its 200, so a second answer is refused with -3. The event
        // has to live until here, as its tid is still read.
        EXPECT_EQ(-3, sipstack_options_send_answer(ev->tid, 200, nullptr));
    }
    // Freed before the ASSERTs on the answer: a failing ASSERT leaves the test at once and would
    // leak the event.
    sipstack_event_free(ev);
    ASSERT_TRUE(ok);
    EXPECT_EQ(200, ok->status_code);
    EXPECT_NE(nullptr, sip_to_tag(ok.get()));
    EXPECT_EQ("windows_q_v1.2.0_pl_test", header_value(ok.get(), "user-agent"));
}

// A BYE or INFO that fits no call gets 481 from the dispatch without the application being asked,
// and so does an INVITE whose To tag matches no dialog.
TEST_F(Dispatch, RequestsThatNeedADialogAreRefused)
{
    for (const char *method : {"BYE", "INFO"}) {
        // The method goes into the Call-ID (x-BYE, x-INFO), so the two requests share no call.
        ASSERT_EQ(0, deliver(from_peer(method, "", std::string("x-") + method)));
        SipMessagePtr refused = receive();
        ASSERT_TRUE(refused) << method;
        EXPECT_EQ(481, refused->status_code) << method;
        EXPECT_NE(std::string::npos, last_text.find("Content-Length: 0"));
    }
    // The To tag "mine" makes this a request inside a dialog the stack does not know. The INVITE
    // transaction still sends its 100 first, so the 481 is the second message, and no 101 comes
    // between them.
    ASSERT_EQ(0, deliver(from_peer("INVITE", "", "tagged", 1, "mine")));
    SipMessagePtr trying = receive();
    ASSERT_TRUE(trying);
    EXPECT_EQ(100, trying->status_code);
    SipMessagePtr refused = receive();
    ASSERT_TRUE(refused);
    EXPECT_EQ(481, refused->status_code);
}

// Where the stack sends an answer, recorded instead of sent (nothing leaves this machine).
struct SentTo
{
    std::string host;
    int port = 0;
    int status = 0;
};
// Global because record_destination() is a plain function with no context argument to reach the
// test through. The test clears it before each exchange it checks, since entries are only
// appended.
std::vector<SentTo> g_sent_to;

// Stands in for the transport's send function, so it must keep that signature. It returns 0 to
// report a successful send; a null host is recorded as an empty string and a null message as
// status 0.
int record_destination(osip_transaction_t *, osip_message_t *msg, const char *host, int port, int)
{
    g_sent_to.push_back({host ? host : "", port, msg ? msg->status_code : 0});
    return 0;
}

TEST_F(Dispatch, AnswersGoWhereTheRequestCameFromWhateverTheViaClaims)
{
    // Swaps the send function for the length of the test. The destructor puts the real one back
    // even when an ASSERT leaves early; otherwise the tests after this one would record their
    // messages instead of sending them.
    struct SendStub
    {
        decltype(udp_transport.send_message) real = udp_transport.send_message;
        SendStub() { udp_transport.send_message = record_destination; }
        ~SendStub() { udp_transport.send_message = real; }
    } stub;
    // The request comes from 127.0.0.1:5099; its top Via names other hosts and ports.
    const struct
    {
        // The host is the packet's source address in each row, whatever sent-by, received or maddr
        // say. The port is the one in the Via, 5098, unless the Via has an rport parameter; then
        // it is the source port 5099, even where the peer wrote rport=7.
        const char *via;
        int port; // where the answer must go
    } cases[] = {
        {"SIP/2.0/UDP 127.0.0.1:5098;branch=z9hG4bKr1;received=192.0.2.7", 5098},
        {"SIP/2.0/UDP 198.51.100.3:5098;branch=z9hG4bKr2;received=192.0.2.7", 5098},
        {"SIP/2.0/UDP 127.0.0.1:5098;branch=z9hG4bKr3;maddr=192.0.2.8", 5098},
        {"SIP/2.0/UDP 127.0.0.1:5098;branch=z9hG4bKr4;rport=7", 5099},
        {"SIP/2.0/UDP 198.51.100.3:5098;branch=z9hG4bKr5;rport;received=192.0.2.7;received=192.0.2.9", 5099},
    };
    int n = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.via);
        // A new Call-ID for each row, fwd-1 to fwd-5, keeps the requests apart.
        std::string request = from_peer("OPTIONS", "", "fwd-" + std::to_string(++n));
        // The 5 skips "Via: ", so the replacement covers the header's value up to its CRLF, branch
        // included.
        const size_t at = request.find("Via: ") + 5;
        request.replace(at, request.find("\r\n", at) - at, c.via);
        g_sent_to.clear();
        // Called directly instead of through deliver(), because the test has to choose the source
        // address and port that the stack sees.
        ASSERT_EQ(0, handle_incoming_message(request.data(), request.size(), udp_transport_socket(),
                                             "127.0.0.1", 5099));
        step();
        SipEvent *ev = event_of(SIP_EVENT_MESSAGE_NEW);
        ASSERT_NE(nullptr, ev);
        {
            SipStackLockGuard guard;
            EXPECT_EQ(0, sipstack_options_send_answer(ev->tid, 200, nullptr));
        }
        sipstack_event_free(ev);
        step();
        ASSERT_FALSE(g_sent_to.empty());
        // The number of sends is left open here, but each one recorded must have gone to the right
        // place. The refused BYE below must be sent exactly once.
        for (const SentTo &sent : g_sent_to) {
            EXPECT_EQ("127.0.0.1", sent.host);
            EXPECT_EQ(c.port, sent.port);
        }
        // A request the dispatch refuses by itself goes back the same way.
        g_sent_to.clear();
        // The Call-ID bye-1, bye-2 and so on belongs to no call, so the dispatch answers 481
        // without an event or the application taking part.
        std::string bye = from_peer("BYE", "", "bye-" + std::to_string(n));
        const size_t bye_at = bye.find("Via: ") + 5;
        bye.replace(bye_at, bye.find("\r\n", bye_at) - bye_at, c.via);
        ASSERT_EQ(0,
                  handle_incoming_message(bye.data(), bye.size(), udp_transport_socket(), "127.0.0.1", 5099));
        step();
        ASSERT_EQ(1u, g_sent_to.size());
        EXPECT_EQ(481, g_sent_to[0].status);
        EXPECT_EQ("127.0.0.1", g_sent_to[0].host);
        EXPECT_EQ(c.port, g_sent_to[0].port);
        drain();
    }
}

// A dropped message shows in the return value of deliver() and nowhere else: no answer goes out
// and no event is queued.
TEST_F(Dispatch, UnparsableOrIncompleteMessagesAreDropped)
{
    EXPECT_NE(0, deliver("not a SIP message at all\r\n\r\n"));
    // The syntax is valid here, but From, To, Call-ID and CSeq are missing. That is reported as
    // -5, apart from text that cannot be parsed.
    EXPECT_EQ(-5, deliver("OPTIONS sip:a@b SIP/2.0\r\nVia: SIP/2.0/UDP 1.2.3.4\r\n\r\n"));
    EXPECT_TRUE(silent());
    std::vector<SipEvent *> left = events();
    EXPECT_TRUE(left.empty());
    // The list should be empty; the loop frees what a failing run would leave behind.
    for (SipEvent *ev : left)
        sipstack_event_free(ev);
}

// Before a final answer a CANCEL ends the call with two answers: 200 to the CANCEL itself and 487
// to the INVITE.
TEST_F(Dispatch, IncomingInviteRingsThenCancelGets200And487)
{
    std::string tag = incoming_call();
    EXPECT_FALSE(tag.empty());
    // The defaults of from_peer() repeat the INVITE's branch, Call-ID and CSeq number, which is
    // how the CANCEL finds the INVITE it is meant for.
    ASSERT_EQ(0, deliver(from_peer("CANCEL", "")));
    SipMessagePtr a = receive();
    SipMessagePtr b = receive();
    ASSERT_TRUE(a && b);
    int codes[2] = {a->status_code, b->status_code};
    // The test does not fix which of the two answers leaves first, so the codes are sorted: 487,
    // 200 becomes 200, 487.
    std::sort(codes, codes + 2);
    EXPECT_EQ(200, codes[0]);
    EXPECT_EQ(487, codes[1]);
    SipEvent *ev = event_of(SIP_EVENT_CALL_CANCELLED);
    ASSERT_NE(nullptr, ev);
    sipstack_event_free(ev);
}

// Once the INVITE has its final answer there is nothing left to cancel, so the CANCEL gets 481
// instead of the 200 of the previous test.
TEST_F(Dispatch, CancelAfterTheFinalAnswerGets481)
{
    incoming_call();
    {
        SipStackLockGuard guard;
        ASSERT_NE(nullptr, g_sipstack.calls);
        // Answers through the call at the head of the list and its first dialog, which are the
        // ones incoming_call() has just created.
        EXPECT_EQ(0, answer_invite(g_sipstack.calls, g_sipstack.calls->dialogs, 486, nullptr, 1));
    }
    SipMessagePtr busy = receive();
    ASSERT_TRUE(busy);
    EXPECT_EQ(486, busy->status_code);
    ASSERT_EQ(0, deliver(from_peer("CANCEL", "")));
    SipMessagePtr late = receive();
    ASSERT_TRUE(late);
    EXPECT_EQ(481, late->status_code);
}

TEST_F(Dispatch, ByeInADialogIsAnsweredAndClosesTheCall)
{
    std::string tag = incoming_call();
    // The tag from the 101 puts the BYE in the dialog, and CSeq 2 follows the INVITE's 1, so it is
    // not taken for an old request.
    ASSERT_EQ(0, deliver(from_peer("BYE", "", "c1", 2, tag)));
    SipMessagePtr ok = receive();
    ASSERT_TRUE(ok);
    EXPECT_EQ(200, ok->status_code);
    SipEvent *closed = event_of(SIP_EVENT_CALL_CLOSED);
    ASSERT_NE(nullptr, closed);
    sipstack_event_free(closed);
    // A request in a dialog that has a BYE.
    ASSERT_EQ(0, deliver(from_peer("INFO", "", "c1", 3, tag)));
    // Tag and Call-ID are right and CSeq 3 is newer than the BYE's 2, which leaves the earlier BYE
    // as the reason for the 481.
    SipMessagePtr refused = receive();
    ASSERT_TRUE(refused);
    EXPECT_EQ(481, refused->status_code);
}

TEST_F(Dispatch, RequestsWithATagWithoutValueAreDropped)
{
    std::string tag = incoming_call();
    // With a dialog to match against, a valueless From or To tag must not reach the match.
    const struct
    {
        // from replaces the From tag in every row. An empty to keeps the real To tag; otherwise it
        // replaces that one as well. The third row puts the proper From tag back and so tries the
        // To tag alone.
        const char *from, *to;
    } cases[] = {{";tag", ""}, {";tag=", ""}, {";tag=far1", ";tag"}, {";TAG=", ";tag=x"}};
    for (const auto &c : cases) {
        std::string bye = from_peer("BYE", "", "c1", 2, tag);
        // 9 is the length of ";tag=far1"; below, 5 is the length of ";tag=" in front of the
        // stack's own tag.
        bye.replace(bye.find(";tag=far1"), 9, c.from);
        if (c.to[0]) {
            const size_t at = bye.find(";tag=" + tag);
            bye.replace(at, 5 + tag.size(), c.to);
        }
        EXPECT_EQ(-5, deliver(bye)) << c.from << " " << c.to;
    }
    // Checked once after the loop: none of the four malformed requests drew an answer.
    EXPECT_TRUE(silent());
    // The call is still there: a proper BYE ends it.
    ASSERT_EQ(0, deliver(from_peer("BYE", "", "c1", 2, tag)));
    // This BYE has the same CSeq 2 as the dropped ones and still gets its 200, so the drops
    // changed nothing in the dialog.
    SipMessagePtr ok = receive();
    ASSERT_TRUE(ok);
    EXPECT_EQ(200, ok->status_code);
}

// Within a dialog the far end's CSeq must not go back: after 5 has been accepted, 4 is refused.
TEST_F(Dispatch, OldCSeqInADialogGets500WithRetryAfter)
{
    std::string tag = incoming_call();
    // The two INFOs have different branches. With the same branch the second would count as a
    // retransmission of the first and the CSeq check would not be tested.
    ASSERT_EQ(0, deliver(from_peer("INFO", "", "c1", 5, tag, "z9hG4bKi5")));
    // The jump from the INVITE's CSeq 1 to 5 is accepted. Silence means that the INFO was left to
    // the application, not refused.
    EXPECT_TRUE(silent());
    ASSERT_EQ(0, deliver(from_peer("INFO", "", "c1", 4, tag, "z9hG4bKi4")));
    SipMessagePtr refused = receive();
    ASSERT_TRUE(refused);
    EXPECT_EQ(500, refused->status_code);
    EXPECT_EQ("10", header_value(refused.get(), "retry-after"));
}

// A new SUBSCRIBE gets a 101 from the dispatch and is then left to the application, which builds
// its answer, sends it and names the request by the event's tid.
TEST_F(Dispatch, NewSubscribeIsReportedAndAnswered202)
{
    ASSERT_EQ(0, deliver(from_peer("SUBSCRIBE", "Event: presence\r\nExpires: 300\r\n", "s1")));
    SipMessagePtr progress = receive();
    ASSERT_TRUE(progress);
    EXPECT_EQ(101, progress->status_code);
    // The reason phrases in this test are compared letter for letter, spelling included.
    EXPECT_STREQ("Dialog Establishement", progress->reason_phrase);
    SipEvent *ev = event_of(SIP_EVENT_IN_SUBSCRIPTION_NEW);
    ASSERT_NE(nullptr, ev);
    EXPECT_GT(ev->nid, 0);
    osip_message_t *ok = nullptr;
    {
        SipStackLockGuard guard;
        // A 200 without a message is refused with -2. The request stays unanswered after that, so
        // the 202 below can still be sent.
        EXPECT_EQ(-2, insubscription_send_answer(ev->tid, 200, nullptr));
        ASSERT_EQ(0, insubscription_build_answer(ev->tid, 202, &ok));
        ASSERT_EQ(0, insubscription_send_answer(ev->tid, 202, ok));
    }
    sipstack_event_free(ev);
    SipMessagePtr accepted = receive();
    ASSERT_TRUE(accepted);
    EXPECT_EQ(202, accepted->status_code);
    EXPECT_STREQ("Accepted subscription", accepted->reason_phrase);
    EXPECT_EQ("presence", header_value(accepted.get(), "event"));
    // The Expires header must be present; its value is not tied to the 300 that was asked for.
    EXPECT_FALSE(header_value(accepted.get(), "expires").empty());
    EXPECT_EQ("windows_q_v1.2.0_pl_test", header_value(accepted.get(), "user-agent"));
}

// Unlike a BYE or INFO that fits no dialog, a NOTIFY that fits no subscription gets no 481: the
// stack stays silent.
TEST_F(Dispatch, NotifyOutsideAnySubscriptionIsDroppedUnanswered)
{
    ASSERT_EQ(
        0, deliver(from_peer("NOTIFY", "Event: presence\r\nSubscription-State: active\r\n", "n1", 1, "x")));
    EXPECT_TRUE(silent());
}

// Starts each test with a subscription the far end has accepted, so that a NOTIFY has a dialog to
// land in. The tests then play the server with notify().
class OurSubscription : public Dispatch
{
  protected:
    // The SUBSCRIBE as the far end received it. notify() takes its From, To and Call-ID, without
    // which a NOTIFY would not match the subscription.
    SipMessagePtr subscribe;
    int sid = 0;

    void SetUp() override
    {
        Dispatch::SetUp();
        osip_message_t *msg = nullptr;
        {
            SipStackLockGuard guard;
            ASSERT_EQ(0, sipstack_subscribe_build_initial_request(
                             &msg, peer_uri().c_str(), "sip:10086@127.0.0.1", nullptr, "presence", 600));
            sid = sipstack_subscribe_send_initial_request(msg);
        }
        ASSERT_GT(sid, 0);
        subscribe = receive();
        ASSERT_TRUE(subscribe);
        EXPECT_EQ("600", header_value(subscribe.get(), "expires"));
        EXPECT_EQ("presence", header_value(subscribe.get(), "event"));
        // The tag "srv" given here becomes the far end's tag in the dialog, and notify() has to
        // repeat it in From.
        deliver(answer(subscribe.get(), "202 Accepted",
                       "Contact: <sip:server@127.0.0.1:" + std::to_string(peer_port) + ">\r\n", "srv"));
        step();
        // Taken out and freed here, so the tests start without the event of the 202.
        SipEvent *ev = event_of(SIP_EVENT_SUBSCRIPTION_ANSWERED);
        ASSERT_NE(nullptr, ev);
        sipstack_event_free(ev);
    }

    // Writes a NOTIFY in the subscription's dialog. An empty state leaves out the
    // Subscription-State header. The branch is made from cseq (2 gives z9hG4bKn2), so a new number
    // also means a new transaction.
    std::string notify(const std::string &state, int cseq)
    {
        std::string s = "NOTIFY sip:10086@127.0.0.1:" + std::to_string(stack_port) + " SIP/2.0\r\n";
        s += "Via: SIP/2.0/UDP 127.0.0.1:" + std::to_string(peer_port) + ";branch=z9hG4bKn" +
             std::to_string(cseq) + "\r\n";
        char *to = nullptr;
        osip_to_to_str(subscribe->to, &to);
        char *from = nullptr;
        osip_from_to_str(subscribe->from, &from);
        // The far end is the sender now, so the two headers change places: the SUBSCRIBE's To plus
        // the tag srv becomes From, and its From, which already has the stack's tag, becomes To.
        s += std::string("From: ") + to + ";tag=srv\r\nTo: " + from + "\r\n";
        // The osip calls above allocate the two strings, and they are released once their text is
        // in s.
        osip_free(to);
        osip_free(from);
        s += std::string("Call-ID: ") + subscribe->call_id->number + "\r\n";
        s += "CSeq: " + std::to_string(cseq) + " NOTIFY\r\nEvent: presence\r\n";
        if (!state.empty())
            s += "Subscription-State: " + state + "\r\n";
        s += "Contact: <sip:server@127.0.0.1:" + std::to_string(peer_port) + ">\r\nContent-Length: 0\r\n\r\n";
        return s;
    }

    // Searches by id, since a pointer to the subscription would be of no use after it has been
    // removed from the list.
    bool subscription_exists()
    {
        for (SipSubscription *s = g_sipstack.subscriptions; s; s = s->next)
            if (s->id == sid)
                return true;
        return false;
    }
};

// The three NOTIFYs use rising CSeq numbers, so that their state header alone decides the outcome:
// active gets 200, a missing one 400, terminated 200 and the end of the subscription.
TEST_F(OurSubscription, ActiveNotifyKeepsItTerminatedEndsIt)
{
    ASSERT_EQ(0, deliver(notify("active;expires=600", 1)));
    SipMessagePtr ok = receive();
    ASSERT_TRUE(ok);
    EXPECT_EQ(200, ok->status_code);
    SipEvent *ev = event_of(SIP_EVENT_SUBSCRIPTION_NOTIFY);
    ASSERT_NE(nullptr, ev);
    EXPECT_EQ(sid, ev->sid);
    EXPECT_EQ(SIP_SUBSCRIPTION_ACTIVE, ev->ss_status);
    sipstack_event_free(ev);
    EXPECT_TRUE(subscription_exists());

    ASSERT_EQ(0, deliver(notify("", 2)));
    SipMessagePtr bad = receive();
    ASSERT_TRUE(bad);
    EXPECT_EQ(400, bad->status_code);

    // The 200 to this one also shows that the rejected NOTIFY before it did not end the
    // subscription.
    ASSERT_EQ(0, deliver(notify("terminated;reason=timeout", 3)));
    ok = receive();
    ASSERT_TRUE(ok);
    EXPECT_EQ(200, ok->status_code);
    ev = event_of(SIP_EVENT_SUBSCRIPTION_NOTIFY);
    ASSERT_NE(nullptr, ev);
    EXPECT_EQ(SIP_SUBSCRIPTION_TERMINATED, ev->ss_status);
    ASSERT_NE(nullptr, ev->request);
    EXPECT_STREQ("NOTIFY", ev->request->sip_method);
    sipstack_event_free(ev);
    EXPECT_FALSE(subscription_exists());
    step();
    EXPECT_EQ(nullptr, event_of(SIP_EVENT_MESSAGE_NEW)) << "the NOTIFY is not also a request outside calls";
}

// An outgoing call made by hand (the call interface is not part of these tests).
class OurCall : public Dispatch
{
  protected:
    // Once pushed on g_sipstack.calls the call belongs to the stack, and the pointer must not be
    // used after the call's release.
    SipCall *call = nullptr;
    // The INVITE as the far end received it; the tests build their answers from it.
    SipMessagePtr invite;
    // Has to be set before OurCall::SetUp() runs, because the INVITE is built and sent there.
    std::string proxy_authorization; // put on the INVITE when not empty

    void SetUp() override
    {
        Dispatch::SetUp();
        osip_message_t *raw = nullptr;
        // Held from building the request to handing it over, so the stack does not work on a call
        // that is half set up.
        SipStackLockGuard lock1;
        ASSERT_EQ(0, build_out_of_dialog_request(&raw, "INVITE", peer_uri().c_str(), "UDP",
                                                 "sip:10086@127.0.0.1", nullptr));
        ASSERT_EQ(0, add_dialog_contact(raw, nullptr));
        if (!proxy_authorization.empty()) {
            ASSERT_EQ(0, osip_message_set_proxy_authorization(raw, proxy_authorization.c_str()));
        }
        osip_transaction_t *tr = nullptr;
        ASSERT_EQ(0, sipstack_transaction_init(&tr, ICT, g_sipstack.osip, raw));
        call = call_new();
        call->out_invite = tr;
        // Ties the transaction to the call, so that an answer to the INVITE can be traced back to
        // the call it concerns.
        sip_owners_attach(tr, call, nullptr, nullptr, nullptr);
        sip_list_push(g_sipstack.calls, call);
        sipstack_update();
        sip_transaction_hand(tr, SipMessagePtr(raw));
        lock1.unlock();
        invite = receive();
        ASSERT_TRUE(invite);
        // The other tests count on this start value: an ACK for a 2xx repeats 20, and the BYE sent
        // after it has 25.
        EXPECT_STREQ("20", invite->cseq->number);
    }
};

TEST_F(OurCall, ProvisionalThenAnswerReportsRingingAndAnswered)
{
    deliver(answer(invite.get(), "180 Ringing", "", "a"));
    step();
    SipEvent *ev = event_of(SIP_EVENT_CALL_RINGING);
    ASSERT_NE(nullptr, ev);
    sipstack_event_free(ev);
    // The To tag in the 180 is enough to create a dialog before the call is answered.
    ASSERT_NE(nullptr, call->dialogs);
    EXPECT_EQ(SIP_DIALOG_RINGING, call->dialogs->state);
    deliver(answer(invite.get(), "200 OK",
                   "Contact: <sip:far@127.0.0.1:" + std::to_string(peer_port) + ">\r\n", "b"));
    step();
    ev = event_of(SIP_EVENT_CALL_ANSWERED);
    ASSERT_NE(nullptr, ev);
    sipstack_event_free(ev);
    EXPECT_EQ(SIP_DIALOG_ESTABLISHED, call->dialogs->state);
    // The 200 came with another To tag than the 180. The dialog at the head of the list is the
    // established one, and its remote tag is "b", not "a".
    EXPECT_STREQ("b", call->dialogs->dialog->remote_tag);
}

// After the call has been answered, a 2xx with a new To tag is a second phone that picked up. The
// stack must acknowledge it and hang up, or that phone would stay in a call; a late 486 needs
// nothing.
TEST_F(OurCall, StrayAnswerFromASecondBranchGetsAckAndByeOnlyWhen2xx)
{
    std::string contact = "Contact: <sip:far@127.0.0.1:" + std::to_string(peer_port) + ">\r\n";
    deliver(answer(invite.get(), "200 OK", contact, "first"));
    step();
    SipMessagePtr ack = receive(200); // nothing is expected from the stack for its own dialog here
    (void)ack;
    drain();
    deliver(answer(invite.get(), "486 Busy Here", contact, "third"));
    EXPECT_TRUE(silent());
    deliver(answer(invite.get(), "200 OK", contact, "second"));
    SipMessagePtr a = receive();
    ASSERT_TRUE(a);
    EXPECT_STREQ("ACK", a->sip_method);
    EXPECT_STREQ("20", a->cseq->number);
    // The tag shows that the ACK is for the stray dialog and not for the call's own.
    EXPECT_STREQ("second", sip_to_tag(a.get()));
    SipMessagePtr b = receive();
    ASSERT_TRUE(b);
    EXPECT_STREQ("BYE", b->sip_method);
    EXPECT_STREQ("25", b->cseq->number);
    // The application hears nothing about the stray answers.
    std::vector<SipEvent *> left = events();
    EXPECT_TRUE(left.empty());
    for (SipEvent *ev : left)
        sipstack_event_free(ev);
}

TEST_F(OurCall, RingingWithoutFinalAnswerReportsNoAnswerAfter180Seconds)
{
    deliver(answer(invite.get(), "180 Ringing", "", "a"));
    step();
    drain();
    {
        SipStackLockGuard guard;
        // Moves the stack's time on without waiting. 170 s is below the limit of 180 and gives no
        // event; the 11 s further down make it 181.
        sipstack_age_by(170);
    }
    step();
    EXPECT_EQ(nullptr, event_of(SIP_EVENT_CALL_NOANSWER));
    {
        SipStackLockGuard guard;
        sipstack_age_by(11);
    }
    step();
    SipEvent *ev = event_of(SIP_EVENT_CALL_NOANSWER);
    ASSERT_NE(nullptr, ev);
    EXPECT_STREQ("No answer for this Call!", ev->textinfo);
    sipstack_event_free(ev);
}

class ShortTimerCall : public OurCall
{
  protected:
    void SetUp() override
    {
        // Must come before OurCall::SetUp(), which creates the INVITE transaction, so that its
        // timers are worked out from the short T1.
        sipstack_set_t1_ms(1); // timer D = 64 ms
        OurCall::SetUp();
    }
};

TEST_F(ShortTimerCall, BusyCallIsReleasedOnceItsInviteTransactionEnds)
{
    deliver(answer(invite.get(), "180 Ringing", "", "a"));
    deliver(answer(invite.get(), "486 Busy Here", "", "a"));
    SipEvent *released = nullptr;
    bool busy = false;
    // Up to 400 rounds with 2 ms of sleep give at least 800 ms, far more than the 64 ms the
    // transaction needs to end.
    for (int i = 0; i < 400 && !released; i++) {
        step();
        for (SipEvent *ev : events()) {
            if (ev->type == SIP_EVENT_CALL_REQUESTFAILURE)
                busy = true;
            // The first release event is kept for the checks below and freed there; the others are
            // freed on the spot.
            if (ev->type == SIP_EVENT_CALL_RELEASED && !released)
                released = ev;
            else
                sipstack_event_free(ev);
        }
        if (!released)
            usleep(2000);
    }
    EXPECT_TRUE(busy);
    ASSERT_NE(nullptr, released);
    EXPECT_STREQ("Call Context is released!", released->textinfo);
    sipstack_event_free(released);
    // The list is checked and not call, which points to a released call by now.
    EXPECT_EQ(nullptr, g_sipstack.calls);
}

// A call given up for want of any answer (the server was stopped) and released; the server comes back and
// answers the INVITE it had queued.
class GivenUpCall : public ShortTimerCall
{
  protected:
    void SetUp() override
    {
        // Set before the base SetUp() sends the INVITE. A test below checks that the ACK for a
        // late answer carries the credentials too.
        proxy_authorization = "Digest username=\"10086\", realm=\"r\", nonce=\"n\", uri=\"sip:x\", "
                              "response=\"0123456789abcdef0123456789abcdef\"";
        ShortTimerCall::SetUp();
        // Timer B (64 x T1) ends the INVITE; the call is released 10 s after that.
        bool ended = false;
        for (int i = 0; i < 400 && !ended; i++) {
            step();
            SipStackLockGuard guard;
            // The state is read under the lock, which is given back before the sleep so that it is
            // not held while waiting.
            ended = sip_tr_terminated(call->out_invite);
            guard.unlock();
            if (!ended)
                usleep(2000);
        }
        ASSERT_TRUE(ended);
        // Has to come before the step that releases the call: the time an INVITE is remembered
        // follows from T1, and with 1 ms it would be 64 ms, too short for the tests.
        sipstack_set_t1_ms(0); // back to 2000 ms: the release keeps the INVITE for 128 s
        {
            SipStackLockGuard guard;
            sipstack_age_by(11);
        }
        step();
        SipEvent *released = event_of(SIP_EVENT_CALL_RELEASED);
        ASSERT_NE(nullptr, released);
        sipstack_event_free(released);
        ASSERT_EQ(nullptr, g_sipstack.calls);
        // Reads until nothing more arrives, so the next receive() in a test sees the reaction to
        // the late answer.
        while (receive(50)) {
        } // the INVITE's retransmissions
    }

    // A 200 with the Call-ID, From tag and CSeq of the INVITE whose call no longer exists.
    std::string late_answer(const std::string &to_tag = "late")
    {
        return answer(invite.get(), "200 OK",
                      "Contact: <sip:far@127.0.0.1:" + std::to_string(peer_port) + ">\r\n", to_tag);
    }

    // Replaces the first match. A text that is not found fails the test, since the unchanged
    // answer would check something else than intended.
    static std::string replaced(std::string text, const std::string &from, const std::string &to)
    {
        size_t at = text.find(from);
        EXPECT_NE(std::string::npos, at) << from;
        return at == std::string::npos ? text : text.replace(at, from.size(), to);
    }
};

// The call is gone, so the stack works from the remembered INVITE: it acknowledges the 200 and
// then ends the dialog the server believes it has.
TEST_F(GivenUpCall, LateAnswerIsAcknowledgedAndItsDialogEndedWithBye)
{
    ASSERT_EQ(0, deliver(late_answer()));
    SipMessagePtr ack = receive();
    ASSERT_TRUE(ack);
    EXPECT_STREQ("ACK", ack->sip_method);
    EXPECT_STREQ("20", ack->cseq->number);
    EXPECT_STREQ("late", sip_to_tag(ack.get()));
    EXPECT_TRUE(sip_call_id_equal(ack.get(), invite.get()));
    EXPECT_STREQ(sip_from_tag(invite.get()), sip_from_tag(ack.get()));
    osip_proxy_authorization_t *credentials = nullptr;
    // The function returns the position of the header it found, so 0 means that the first one is
    // there; a negative result would mean none.
    EXPECT_EQ(0, osip_message_get_proxy_authorization(ack.get(), 0, &credentials));
    SipMessagePtr bye = receive();
    ASSERT_TRUE(bye);
    EXPECT_STREQ("BYE", bye->sip_method);
    EXPECT_STREQ("25", bye->cseq->number);
    EXPECT_STREQ("late", sip_to_tag(bye.get()));
    EXPECT_TRUE(silent());
    std::vector<SipEvent *> left = events();
    EXPECT_TRUE(left.empty()) << "nothing is reported for a released call";
    for (SipEvent *ev : left)
        sipstack_event_free(ev);

    // The server's resend of its 200 (our ACK crossed it) is acknowledged again.
    ASSERT_EQ(0, deliver(late_answer()));
    // The second 200 gets the same pair of ACK and BYE, so answering once does not remove the
    // remembered INVITE.
    ack = receive();
    ASSERT_TRUE(ack);
    EXPECT_STREQ("ACK", ack->sip_method);
    bye = receive();
    ASSERT_TRUE(bye);
    EXPECT_STREQ("BYE", bye->sip_method);
}

TEST_F(GivenUpCall, AnswersToNothingThisPhoneSentGetNothing)
{
    std::string call_id = invite->call_id->number;
    // Each text differs from the valid late answer in one point: Call-ID, From tag or CSeq number
    // (21 for 20). One mismatch is enough for the stack to stay silent.
    const std::string texts[] = {
        replaced(late_answer(), "Call-ID: " + call_id, "Call-ID: never-used@127.0.0.1"),
        replaced(late_answer(), std::string("tag=") + sip_from_tag(invite.get()), "tag=someone-else"),
        replaced(late_answer(), "CSeq: 20 INVITE", "CSeq: 21 INVITE"),
    };
    for (const std::string &text : texts) {
        ASSERT_EQ(0, deliver(text));
        EXPECT_TRUE(silent()) << text;
    }
}

TEST_F(GivenUpCall, ReleasedInviteIsForgottenAfter64TimesT1)
{
    {
        SipStackLockGuard guard;
        sipstack_age_by(120); // within the 128 s, with room for a busy machine
    }
    ASSERT_EQ(0, deliver(late_answer("a")));
    SipMessagePtr ack = receive();
    ASSERT_TRUE(ack);
    EXPECT_STREQ("ACK", ack->sip_method);
    // Clears what else the first late answer caused, such as the BYE, so that the silence at the
    // end belongs to the second one.
    while (receive(50)) {
    }
    {
        SipStackLockGuard guard;
        // 120 + 10 = 130 s, past the 128 s limit. The entry no longer counts, though no step() has
        // run in between.
        sipstack_age_by(10);
        EXPECT_EQ(0, released_invites_count());
    }
    ASSERT_EQ(0, deliver(late_answer("b")));
    EXPECT_TRUE(silent());
}

using ReleasedInvites = StackHarness;

// Four more INVITEs than the table holds are remembered, so the oldest four must give way: the
// last is still found by its answer, the first is not.
TEST_F(ReleasedInvites, TheTableKeepsOnlyTheNewest)
{
    std::vector<SipMessagePtr> invites;
    {
        SipStackLockGuard guard;
        for (int i = 0; i < kReleasedInviteCapacity + 4; i++) {
            osip_message_t *raw = nullptr;
            ASSERT_EQ(0, build_out_of_dialog_request(&raw, "INVITE", "sip:127.0.0.1:5060", "UDP",
                                                     "sip:10086@127.0.0.1", nullptr));
            // The vector owns the messages and keeps them for building the two answers after the
            // loop.
            invites.emplace_back(raw);
            released_invite_remember(raw);
            sipstack_age_by(1); // each one released a second before the next
        }
        EXPECT_EQ(kReleasedInviteCapacity, released_invites_count());
        std::string late = sippeer::sip_answer(invites.back().get(), "200 OK", "x");
        std::string early = sippeer::sip_answer(invites.front().get(), "200 OK", "x");
        for (auto [text, kept] : {std::pair{late, true}, std::pair{early, false}}) {
            osip_message_t *m = nullptr;
            osip_message_init(&m);
            ASSERT_EQ(0, osip_message_parse(m, text.data(), text.size()));
            SipMessagePtr answer(m);
            EXPECT_EQ(kept, released_invite_find(answer.get()) != nullptr);
        }
    }
}

} // namespace
