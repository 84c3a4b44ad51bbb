// The SAL over a started stack with a loopback far end: a new incoming call (origin, user agent,
// automatic-answer request, offer), the decline table, accepting without media, the requests inside a
// call (INFO with DTMF or picture update, NOTIFY, OPTIONS, REFER), the requests outside calls, REGISTER
// addressing and its 423 answers, and the route fix.
#include <gtest/gtest.h>

#include <osipparser2/osip_parser.h>

#include <string>
#include <vector>

#include "../sipstack/stack_harness.h"
#include "log_capture.h"
#include "sal.h"

namespace {

// What the callbacks reported, in order of arrival. Nothing clears it within a test, so tables
// that run several requests over one call list the totals so far and not the result of a single
// step.
struct Seen
{
    std::vector<SalOp *> calls;
    std::string dtmf;
    int vfu = 0;
    std::vector<std::string> refers;
    std::vector<SalOp *> refer_ops;
    std::vector<std::string> notifies;
    std::vector<int> refer_states;
    std::vector<std::string> texts;
    int register_failures = 0;
};
// The callbacks write through this pointer without checking it, so it has to be set before the
// first event is processed and stay set until the ops are released.
Seen *g_seen = nullptr;

// The op is recorded but not owned: it stays in sal->calls and is released from there in TearDown.
void on_call_received(SalOp *op)
{
    g_seen->calls.push_back(op);
}
void on_dtmf(SalOp *, char digit)
{
    g_seen->dtmf += digit;
}
void on_vfu(SalOp *)
{
    g_seen->vfu++;
}
// The op is null for a transfer outside calls. Both vectors grow together, so one index finds the
// target and its op.
void on_refer(Sal *, SalOp *op, const char *to)
{
    g_seen->refers.emplace_back(to ? to : "");
    g_seen->refer_ops.push_back(op);
}
void on_notify(SalOp *, const char *from, const char *event)
{
    g_seen->notifies.push_back(std::string(event ? event : "") + " from " + (from ? from : ""));
}
void on_notify_refer(SalOp *, SalReferStatus state)
{
    g_seen->refer_states.push_back(state);
}
void on_text(Sal *, const char *from, const char *text)
{
    g_seen->texts.push_back(std::string(from ? from : "") + ": " + (text ? text : ""));
}
void on_register_failure(SalOp *, SalError, SalReason, const char *, int)
{
    g_seen->register_failures++;
}

// Plays the far end of a real exchange. A test hands request text to deliver(), pump() moves the
// resulting stack events into the SAL, and next() or next_response() picks up what the SAL sent
// back. The SAL handles events just inside pump(), so a result can be checked only after a helper
// that pumps has run.
class SalRequests : public StackHarness
{
  protected:
    void SetUp() override
    {
        StackHarness::SetUp();
        g_seen = &seen;
        sal = static_cast<Sal *>(calloc(1, sizeof(Sal)));
        SalCallbacks cb{};
        cb.call_received = on_call_received;
        cb.dtmf_received = on_dtmf;
        cb.vfu_request = on_vfu;
        cb.refer_received = on_refer;
        cb.notify_received = on_notify;
        cb.notify_refer = on_notify_refer;
        cb.text_received = on_text;
        cb.register_failure = on_register_failure;
        sal_set_callbacks(sal, &cb);
    }
    void TearDown() override
    {
        // Ops made by new_op() are released first. The loop after it ends because releasing an op
        // also takes it out of sal->calls; an op that stayed in the list would be released again
        // and again.
        for (SalOp *op : own)
            sal_op_release(op);
        while (sal->calls)
            sal_op_release(static_cast<SalOp *>(sal->calls->data));
        ms_list_free(sal->other_transactions);
        free(sal);
        g_seen = nullptr;
        // The stack is shut down last, so it is still there while the ops are being released.
        StackHarness::TearDown();
    }

    // One SAL pass over the stack's events (as sal_iterate does, without the refresh).
    void pump()
    {
        step();
        // A nonzero result leaves the event here to be freed; with zero the SAL has kept it.
        for (SipEvent *ev : events())
            if (sal_process_event(sal, ev) != 0)
                sipstack_event_free(ev);
    }
    // The next message to the far end, with the SAL running meanwhile.
    SipMessagePtr next(int timeout_ms = 1000)
    {
        // The timeout is nominal: each pass counts as 20 ms whatever it really takes. Both ends
        // are included, so next(20) makes two passes (0 and 20) and the default of 1000 makes 51.
        for (int waited = 0; waited <= timeout_ms; waited += 20) {
            pump();
            if (SipMessagePtr m = receive(10))
                return m;
        }
        return SipMessagePtr();
    }
    // Drops everything that does not match on the way, such as provisional answers and requests,
    // so a test that needs those must read them with next() beforehand.
    SipMessagePtr next_response(int code, int timeout_ms = 1000)
    {
        for (int waited = 0; waited <= timeout_ms; waited += 20) {
            SipMessagePtr m = next(20);
            if (m && MSG_IS_RESPONSE(m.get()) && m->status_code == code)
                return m;
        }
        return SipMessagePtr();
    }
    // Nothing but provisional answers reach the far end meanwhile.
    bool no_final_answer(int timeout_ms = 200)
    {
        // A request from the SAL also ends this with false, not just an answer of 200 or above.
        // The whole wait passes when the result is true, which is why the default is short.
        for (int waited = 0; waited <= timeout_ms; waited += 20) {
            SipMessagePtr m = next(20);
            if (m && (!MSG_IS_RESPONSE(m.get()) || m->status_code >= 200))
                return false;
        }
        return true;
    }

    std::string local_uri() const { return "sip:1001@127.0.0.1:" + std::to_string(stack_port); }
    std::string far_host() const { return "127.0.0.1:" + std::to_string(peer_port); }

    // The id goes into the branch, the From tag and the Call-ID ("c1" gives "c1@far"), so each
    // call of a test needs its own, or the stack would take the second INVITE for a repeat of the
    // first. The extra headers must end in CRLF. Without SDP there is no Content-Type and the
    // length is 0.
    std::string invite(const std::string &id, const std::string &extra = "", const std::string &sdp = "")
    {
        std::string s = "INVITE " + local_uri() + " SIP/2.0\r\n";
        s += "Via: SIP/2.0/UDP " + far_host() + ";branch=z9hG4bK" + id + ";rport\r\n";
        s += "From: \"Alice\" <sip:3003@" + far_host() + ">;tag=f" + id + "\r\nTo: <" + local_uri() + ">\r\n";
        s += "Call-ID: " + id + "@far\r\nCSeq: 1 INVITE\r\nMax-Forwards: 70\r\n";
        s += "Contact: <sip:3003@" + far_host() + ">\r\n" + extra;
        if (!sdp.empty())
            s += "Content-Type: application/sdp\r\n";
        s += "Content-Length: " + std::to_string(sdp.size()) + "\r\n\r\n" + sdp;
        return s;
    }
    // An incoming INVITE taken by the SAL: the op it gave to call_received.
    SalOp *incoming(const std::string &id, const std::string &extra = "", const std::string &sdp = "")
    {
        // Comparing the count before and after tells a new call from those taken earlier in the
        // test. If none arrives within 50 passes the result is null, which callers have to check.
        size_t before = seen.calls.size();
        EXPECT_EQ(0, deliver(invite(id, extra, sdp)));
        for (int i = 0; i < 50 && seen.calls.size() == before; i++)
            pump();
        return seen.calls.size() > before ? seen.calls.back() : nullptr;
    }
    // An incoming call accepted (200 without media) and acknowledged: the dialog for the requests below.
    SalOp *dialog(const std::string &id)
    {
        SalOp *op = incoming(id);
        if (!op)
            return nullptr;
        EXPECT_EQ(0, sal_call_accept(op));
        SipMessagePtr ok = next_response(200);
        EXPECT_TRUE(ok);
        if (!ok)
            return op;
        // The stack chose this tag. The ACK and all later requests must carry it in To, or they
        // would not belong to the dialog.
        local_tag = sip_header_tag(ok->to) ? sip_header_tag(ok->to) : "";
        call_id = id;
        // The ACK of a 200 is a transaction of its own, hence the new branch, but it repeats the
        // INVITE's CSeq number 1.
        std::string ack = "ACK " + local_uri() + " SIP/2.0\r\nVia: SIP/2.0/UDP " + far_host() +
                          ";branch=z9hG4bKack" + id + ";rport\r\nFrom: \"Alice\" <sip:3003@" + far_host() +
                          ">;tag=f" + id + "\r\nTo: <" + local_uri() + ">;tag=" + local_tag +
                          "\r\nCall-ID: " + id +
                          "@far\r\nCSeq: 1 ACK\r\nMax-Forwards: 70\r\nContent-Length: 0\r\n\r\n";
        EXPECT_EQ(0, deliver(ack));
        pump();
        return op;
    }
    // A request of the far end inside the dialog.
    std::string in_dialog(const std::string &method, const std::string &extra = "",
                          const std::string &type = "", const std::string &body = "")
    {
        // The number has to rise within a dialog. The INVITE used 1, so the first request here
        // carries 2; the number is also part of the branch, which keeps two requests of the same
        // method apart.
        ++cseq;
        std::string s = method + " " + local_uri() + " SIP/2.0\r\n";
        s += "Via: SIP/2.0/UDP " + far_host() + ";branch=z9hG4bK" + method + std::to_string(cseq) +
             ";rport\r\n";
        s += "From: \"Alice\" <sip:3003@" + far_host() + ">;tag=f" + call_id + "\r\nTo: <" + local_uri() +
             ">;tag=" + local_tag + "\r\n";
        s += "Call-ID: " + call_id + "@far\r\nCSeq: " + std::to_string(cseq) + " " + method +
             "\r\nMax-Forwards: 70\r\n" + extra;
        if (!type.empty())
            s += "Content-Type: " + type + "\r\n";
        s += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
        return s;
    }
    // A request outside any dialog, sent with the given top Via host.
    std::string out_of_dialog(const std::string &method, const std::string &extra = "",
                              const std::string &type = "", const std::string &body = "",
                              const std::string &via_host = "127.0.0.1")
    {
        // Here the counter just makes the branch, From tag and Call-ID unique, for example
        // "o2@far"; the CSeq header itself stays at 1. What puts the request outside any dialog is
        // the missing To tag together with the new Call-ID. The via_host argument changes the Via
        // header and nothing else.
        ++cseq;
        std::string s = method + " " + local_uri() + " SIP/2.0\r\n";
        s += "Via: SIP/2.0/UDP " + via_host + ":" + std::to_string(peer_port) + ";branch=z9hG4bKo" + method +
             std::to_string(cseq) + ";rport\r\n";
        s += "From: <sip:3003@" + far_host() + ">;tag=o" + std::to_string(cseq) + "\r\nTo: <" + local_uri() +
             ">\r\n";
        s += "Call-ID: o" + std::to_string(cseq) + "@far\r\nCSeq: 1 " + method + "\r\nMax-Forwards: 70\r\n" +
             extra;
        if (!type.empty())
            s += "Content-Type: " + type + "\r\n";
        s += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
        return s;
    }

    // For outgoing work such as REGISTER and OPTIONS. TearDown releases the op, so a test must not
    // do it too.
    SalOp *new_op()
    {
        SalOp *op = sal_op_new(sal);
        own.push_back(op);
        return op;
    }

    Seen seen;
    Sal *sal = nullptr;
    std::vector<SalOp *> own;
    // Tag and Call-ID of the latest dialog(), as used by in_dialog(); a second dialog would take
    // their place. The Call-ID is stored without its "@far" ending.
    std::string local_tag;
    std::string call_id;
    int cseq = 1;
};

const char kSdp[] = "v=0\r\no=far 1 1 IN IP4 127.0.0.1\r\ns=Talk\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
                    "m=audio 40000 RTP/AVP 18\r\na=rtpmap:18 G729/8000\r\n";

// The first INVITE has no SDP, so the offer is left to this side and sdp_offering is set. The
// second brings one, so the flag is clear and its stream can be read.
TEST_F(SalRequests, NewCallCarriesOriginUserAgentOfferAndAutomaticAnswer)
{
    SalOp *op = incoming("c1", "User-Agent: far-phone/1.0\r\nCall-Info: <sip:127.0.0.1>;answer-after=0\r\n");
    ASSERT_NE(op, nullptr);
    // The origin is written as a URI with address, port and transport, and not as the contact or
    // the From address.
    EXPECT_STREQ(sal_op_get_network_origin(op), ("sip:" + far_host() + ";transport=udp").c_str());
    EXPECT_STREQ(sal_op_get_remote_ua(op), "far-phone/1.0");
    EXPECT_TRUE(sal_op_get_auto_answer_asked(op));
    EXPECT_TRUE(op->sdp_offering);
    EXPECT_EQ(sal_op_get_remote_media_description(op), nullptr);
    EXPECT_NE(std::string(sal_op_get_from(op)).find("sip:3003@" + far_host()), std::string::npos);
    EXPECT_GT(op->cid, 0);
    EXPECT_GT(op->tid, 0);

    SalOp *with_sdp = incoming("c2", "", kSdp);
    ASSERT_NE(with_sdp, nullptr);
    EXPECT_FALSE(sal_op_get_auto_answer_asked(with_sdp));
    EXPECT_FALSE(with_sdp->sdp_offering);
    ASSERT_NE(sal_op_get_remote_media_description(with_sdp), nullptr);
    EXPECT_EQ(sal_op_get_remote_media_description(with_sdp)->streams[0].port, 40000);
    // A missing User-Agent header gives null, not an empty string.
    EXPECT_EQ(sal_op_get_remote_ua(with_sdp), nullptr);
}

// A redirect depends on its target: a sip address is answered with 302, a tel address with 380,
// and no target at all with 603. Every case declines a fresh call, since a call can get one final
// answer.
TEST_F(SalRequests, DeclineTable)
{
    struct Case
    {
        SalReason reason;
        const char *redirect;
        int code;
        const char *contact; // expected Contact URI of the answer, or null
    } cases[] = {
        {SalReasonBusy, nullptr, 486, nullptr},
        {SalReasonTemporarilyUnavailable, nullptr, 480, nullptr},
        {SalReasonDoNotDisturb, nullptr, 600, nullptr},
        {SalReasonMedia, nullptr, 415, nullptr},
        {SalReasonRedirect, "sip:5005@127.0.0.1", 302, "sip:5005@127.0.0.1"},
        {SalReasonRedirect, "tel:5005", 380, "tel:5005"},
        {SalReasonRedirect, nullptr, 603, nullptr}, // no text: the call is terminated instead
        {SalReasonDeclined, nullptr, 603, nullptr},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.code);
        SalOp *op = incoming("d" + std::to_string(n++));
        ASSERT_NE(op, nullptr);
        EXPECT_EQ(sal_call_decline(op, c.reason, c.redirect), 0);
        SipMessagePtr answer = next_response(c.code);
        ASSERT_TRUE(answer);
        osip_contact_t *contact = nullptr;
        osip_message_get_contact(answer.get(), 0, &contact);
        // The Contact is compared just for the redirects; the other answers may or may not carry
        // one.
        if (c.contact) {
            ASSERT_NE(contact, nullptr);
            char *text = nullptr;
            // libosip2 allocates this string, so it is freed with osip_free after the comparison.
            osip_uri_to_str(contact->url, &text);
            EXPECT_STREQ(text, c.contact);
            osip_free(text);
        }
    }
}

TEST_F(SalRequests, AcceptingWithoutMediaSendsAnAnswerWithoutBody)
{
    SalOp *op = incoming("a1");
    ASSERT_NE(op, nullptr);
    // The capture has to exist before the call is accepted, because the warning is logged during
    // that call.
    LogCapture log;
    EXPECT_EQ(sal_call_accept(op), 0);
    SipMessagePtr ok = next_response(200);
    ASSERT_TRUE(ok);
    EXPECT_EQ(osip_list_size(&ok->bodies), 0);
    EXPECT_TRUE(log.contains("You are accepting a call but not defined any media capabilities !"));
}

// All requests run over one call, and digits lists what has been reported up to that row. The
// signal line is read with or without spaces around the equals sign and in either case. A relay
// body without a signal still gets 200 but adds no digit.
TEST_F(SalRequests, InfoInsideACall)
{
    ASSERT_NE(dialog("i1"), nullptr);
    struct Case
    {
        const char *type;
        const char *body;
        // Whether the core has installed the picture update callback. Without it the same request
        // gets 501, so the far end is not told that an update will follow.
        bool vfu_slot;
        int code;
        const char *digits; // digits reported so far
    } cases[] = {
        {"application/dtmf-relay", "Signal=5\r\nDuration=160\r\n", true, 200, "5"},
        {"application/dtmf-relay", "Signal = #\r\nDuration=160\r\n", true, 200, "5#"},
        {"application/dtmf-relay", "signal=1\r\n", true, 200, "5#1"},
        {"application/dtmf-relay", "Duration=160\r\n", true, 200, "5#1"}, // warned, answered
        {"application/media_control+xml", "<media_control><picture_fast_update/></media_control>", true, 200,
         "5#1"},
        {"application/media_control+xml", "<media_control><picture_fast_update/></media_control>", false, 501,
         "5#1"},
        {"application/media_control+xml", "<media_control/>", true, 501, "5#1"},
        {"application/foo", "x", true, 501, "5#1"},
        {"", "", true, 200, "5#1"}, // no Content-Type
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.type) + " " + c.body);
        sal->callbacks.vfu_request = c.vfu_slot ? on_vfu : nullptr;
        LogCapture log;
        ASSERT_EQ(0, deliver(in_dialog("INFO", "", c.type, c.body)));
        SipMessagePtr answer = next();
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->status_code, c.code);
        EXPECT_EQ(seen.dtmf, c.digits);
        if (std::string(c.body) == "Duration=160\r\n") {
            EXPECT_TRUE(log.contains("Could not extract the dtmf name from the SIP INFO."));
        }
    }
    // Of the three media_control rows one reaches the callback: the second has no callback set and
    // the third has no picture_fast_update element.
    EXPECT_EQ(seen.vfu, 1);
}

// The status line in the body decides the state: 100 is trying, 200 success and 486 failed, while
// 180 adds nothing. The event name matches in either case, as "Refer" shows. Other events go to
// the general notify callback. Each NOTIFY gets 200, even when its body is not read.
TEST_F(SalRequests, NotifyInsideACall)
{
    ASSERT_NE(dialog("n1"), nullptr);
    struct Case
    {
        const char *event;
        const char *body;
        std::vector<int> refer_states;
        size_t notifies;
    } cases[] = {
        {"refer", "SIP/2.0 100 Trying\r\n", {SalReferTrying}, 0},
        {"refer", "SIP/2.0 200 OK\r\n", {SalReferTrying, SalReferSuccess}, 0},
        {"Refer", "SIP/2.0 486 Busy Here\r\n", {SalReferTrying, SalReferSuccess, SalReferFailed}, 0},
        {"refer", "SIP/2.0 180 Ringing\r\n", {SalReferTrying, SalReferSuccess, SalReferFailed}, 0},
        // A fragment that libosip2 would lose memory on (a part repeating its Content-Type) is not read.
        {"refer",
         "SIP/2.0 486 Busy Here\r\nContent-Type: multipart/mixed;boundary=b\r\n\r\n"
         "--b\r\nContent-Type: text/plain\r\nContent-Type: text/html\r\n\r\nx\r\n--b--\r\n",
         {SalReferTrying, SalReferSuccess, SalReferFailed},
         0},
        {"presence", "", {SalReferTrying, SalReferSuccess, SalReferFailed}, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.event) + " " + c.body);
        std::string extra = std::string("Event: ") + c.event + "\r\nSubscription-State: active\r\n";
        // An empty body is sent without a Content-Type.
        ASSERT_EQ(0, deliver(in_dialog("NOTIFY", extra, *c.body ? "message/sipfrag" : "", c.body)));
        SipMessagePtr answer = next();
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->status_code, 200);
        EXPECT_EQ(seen.refer_states, c.refer_states);
        EXPECT_EQ(seen.notifies.size(), c.notifies);
    }
    ASSERT_EQ(seen.notifies.size(), 1u);
    // Searching backwards from position 0 can match just at the start, so this tests the prefix
    // and leaves the sender's address open.
    EXPECT_EQ(seen.notifies[0].rfind("presence from ", 0), 0u);
}

TEST_F(SalRequests, OptionsAreAnsweredWithAllowAndAcceptInAndOutsideCalls)
{
    ASSERT_NE(dialog("o1"), nullptr);
    for (bool in_call : {true, false}) {
        SCOPED_TRACE(in_call);
        ASSERT_EQ(0, deliver(in_call ? in_dialog("OPTIONS") : out_of_dialog("OPTIONS")));
        SipMessagePtr answer = next_response(200);
        ASSERT_TRUE(answer);
        std::string methods;
        osip_allow_t *allow = nullptr;
        // Each method is a separate list entry, so they are joined for one comparison that also
        // fixes their order. A negative result marks the end of the list.
        for (int pos = 0; osip_message_get_allow(answer.get(), pos, &allow) >= 0 && allow; pos++)
            methods += (methods.empty() ? "" : ", ") + std::string(allow->value);
        EXPECT_EQ(methods, "INVITE, ACK, BYE, CANCEL, OPTIONS, MESSAGE, SUBSCRIBE, NOTIFY, INFO");
        osip_accept_t *accept = nullptr;
        osip_message_get_accept(answer.get(), 0, &accept);
        ASSERT_NE(accept, nullptr);
        EXPECT_STREQ(accept->type, "application");
        EXPECT_STREQ(accept->subtype, "sdp");
    }
}

TEST_F(SalRequests, ReferInsideACallKeepsReplacesAndReferrer)
{
    SalOp *op = dialog("r1");
    ASSERT_NE(op, nullptr);
    ASSERT_EQ(0, deliver(in_dialog("REFER"))); // no Refer-To: no answer
    // This waits until the request has been processed, so the empty refers list below means that
    // it was refused and not that it is still on its way.
    EXPECT_TRUE(no_final_answer());
    EXPECT_TRUE(seen.refers.empty());
    ASSERT_EQ(
        0, deliver(in_dialog("REFER",
                             "Refer-To: <sip:4004@127.0.0.1?Replaces=abc%40h%3Bto-tag%3D1%3Bfrom-tag%3D2>\r\n"
                             "Referred-By: <sip:3003@127.0.0.1>\r\n")));
    SipMessagePtr answer = next_response(202);
    ASSERT_TRUE(answer);
    ASSERT_EQ(seen.refers.size(), 1u);
    EXPECT_EQ(seen.refers[0], "<sip:4004@127.0.0.1>");
    EXPECT_EQ(seen.refer_ops[0], op);
    // The Replaces part is cut from the target given to the core and unescaped on the op: %40
    // becomes @, %3B a semicolon and %3D an equals sign.
    EXPECT_STREQ(op->replaces, "abc@h;to-tag=1;from-tag=2");
    EXPECT_STREQ(op->referred_by, "<sip:3003@127.0.0.1>");
}

TEST_F(SalRequests, RequestsOutsideCalls)
{
    // A transfer outside calls is taken only from this host.
    ASSERT_EQ(0, deliver(out_of_dialog("REFER", "Refer-To: <sip:4004@127.0.0.1>\r\n")));
    ASSERT_TRUE(next_response(202));
    ASSERT_EQ(seen.refers.size(), 1u);
    // There is no call to attach the transfer to, so the callback gets a null op.
    EXPECT_EQ(seen.refer_ops[0], nullptr);
    {
        LogCapture log;
        ASSERT_EQ(0,
                  deliver(out_of_dialog("REFER", "Refer-To: <sip:4004@127.0.0.1>\r\n", "", "", "127.0.0.2")));
        EXPECT_TRUE(no_final_answer());
        EXPECT_TRUE(log.contains("Ignored REFER not coming from this local loopback interface."));
    }
    // Still the one from the first REFER, so the ignored request did not reach the callback.
    EXPECT_EQ(seen.refers.size(), 1u);

    ASSERT_EQ(0, deliver(out_of_dialog("MESSAGE", "", "text/plain", "hello")));
    ASSERT_TRUE(next_response(200));
    ASSERT_EQ(seen.texts.size(), 1u);
    EXPECT_NE(seen.texts[0].find("sip:3003@" + far_host()), std::string::npos);
    // The sender's part varies with the port, so the last 7 characters are compared, the length of
    // ": hello". The check before it ensures that the string is long enough for the subtraction.
    EXPECT_EQ(seen.texts[0].substr(seen.texts[0].size() - 7), ": hello");

    ASSERT_EQ(0, deliver(out_of_dialog("UPDATE")));
    ASSERT_TRUE(next_response(200));

    // Anything else: 501, logged without its credentials.
    LogCapture log;
    ASSERT_EQ(
        0, deliver(out_of_dialog("FOO", "Authorization: Digest username=\"1001\", response=\"s3cr3t\"\r\n")));
    ASSERT_TRUE(next_response(501));
    EXPECT_EQ(log.count_containing("Unsupported request received:\n"), 1);
    EXPECT_EQ(log.count_containing("s3cr3t"), 0);
}

// ---- registration and routes ----

class SalRegister : public SalRequests
{
  protected:
    // The proxy is the test's own far end, so a REGISTER arrives here whatever host the identity
    // names.
    std::string proxy() const { return "sip:" + far_host(); }
    // Returns -1 when there is no Expires header, which keeps that apart from an expiry of 0.
    int expires_of(const osip_message_t *m)
    {
        osip_header_t *h = nullptr;
        osip_message_get_expires(m, 0, &h);
        return h && h->hvalue ? atoi(h->hvalue) : -1;
    }
    SipMessagePtr next_register()
    {
        for (int i = 0; i < 50; i++) {
            SipMessagePtr m = next(20);
            if (m && MSG_IS_REQUEST(m.get()) && strcmp(m->sip_method, "REGISTER") == 0)
                return m;
        }
        return SipMessagePtr();
    }
};

// The request URI comes from the identity and not from the proxy, and a missing port is written
// out as 5060. The proxy decides merely where the message is sent.
TEST_F(SalRegister, RegistrarIsTheIdentitysHostAndPort)
{
    struct Case
    {
        std::string from;
        std::string request_uri;
    } cases[] = {
        {"\"\"<sip:10086@127.0.0.1:5061>", "sip:127.0.0.1:5061"},
        {"\"\"<sip:10086@127.0.0.1>", "sip:127.0.0.1:5060"},
    };
    for (const Case &c : cases) {
        SalOp *op = new_op();
        ASSERT_EQ(sal_register(op, proxy().c_str(), c.from.c_str(), 3600), 0);
        SipMessagePtr reg = next_register();
        ASSERT_TRUE(reg) << c.from;
        char *uri = nullptr;
        osip_uri_to_str(reg->req_uri, &uri);
        EXPECT_STREQ(uri, c.request_uri.c_str());
        osip_free(uri);
        EXPECT_EQ(expires_of(reg.get()), 3600);
        EXPECT_EQ(op->expires, 3600);
        EXPECT_GT(op->rid, 0);
    }
    LogCapture log;
    // An identity that does not parse is refused at once with -1.
    EXPECT_EQ(sal_register(new_op(), proxy().c_str(), "not an address", 3600), -1);
    EXPECT_TRUE(log.contains("sal_register() bad from not an address"));
}

// The SAL's expiry after a 423 (the REGISTER that goes out is built by the stack from the answer).
TEST_F(SalRegister, IntervalTooBriefIsRetriedWithTheLongerExpiry)
{
    // All cases ask for 3600 first. A Min-Expires of 7200 is taken over, a missing one doubles the
    // request to 7200, and 1800 changes nothing because 3600 is already longer.
    struct Case
    {
        const char *min_expires; // header value, or null
        int expires;
    } cases[] = {{"7200", 7200}, {nullptr, 7200}, {"1800", 3600}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.min_expires ? c.min_expires : "none");
        SalOp *op = new_op();
        ASSERT_EQ(sal_register(op, proxy().c_str(), ("\"\"<sip:10086@" + far_host() + ">").c_str(), 3600), 0);
        SipMessagePtr reg = next_register();
        ASSERT_TRUE(reg);
        std::string extra = c.min_expires ? std::string("Min-Expires: ") + c.min_expires + "\r\n" : "";
        ASSERT_EQ(0, deliver(answer(reg.get(), "423 Interval Too Brief", extra)));
        // Waiting for the retry is also what lets the SAL process the 423, so the expiry must be
        // checked after it.
        EXPECT_TRUE(next_register());
        EXPECT_EQ(op->expires, c.expires);
        EXPECT_EQ(seen.register_failures, 0);
    }
}

// A server that keeps answering 423 without Min-Expires ends in a reported failure, not in silence.
TEST_F(SalRegister, EndlessIntervalTooBriefIsReported)
{
    SalOp *op = new_op();
    ASSERT_EQ(sal_register(op, proxy().c_str(), ("\"\"<sip:10086@" + far_host() + ">").c_str(), 3600), 0);
    SipMessagePtr reg = next_register();
    // Ends when a failure is reported or no further REGISTER comes; the limit of 10 keeps a SAL
    // that retries forever from hanging the test. The number of retries is left open.
    for (int round = 0; reg && round < 10 && seen.register_failures == 0; round++) {
        ASSERT_EQ(0, deliver(answer(reg.get(), "423 Interval Too Brief")));
        reg = next_register();
    }
    // Exactly one report is expected, however many 423 answers came before it.
    EXPECT_EQ(seen.register_failures, 1);
    EXPECT_EQ(op->status_code, 423);
}

// A usable route is rewritten in angle brackets with ;lr, so "sip:host:port" becomes
// "<sip:host:port;lr>".
TEST_F(SalRegister, RouteGetsLooseRoutingOrIsDroppedWhenItDoesNotParse)
{
    SalOp *ping = new_op();
    sal_op_set_route(ping, proxy().c_str());
    ASSERT_EQ(sal_ping(ping, "sip:1001@127.0.0.1", "sip:2002@127.0.0.2:9"), 0);
    EXPECT_STREQ(sal_op_get_route(ping), ("<" + proxy() + ";lr>").c_str());
    SipMessagePtr options = next();
    ASSERT_TRUE(options); // through the route, not to the request's own host
    EXPECT_STREQ(options->sip_method, "OPTIONS");

    SalOp *bad = new_op();
    sal_op_set_route(bad, "sip:a@");
    LogCapture log;
    // This time the request is addressed to the far end itself, so it can arrive even though the
    // route has been dropped.
    ASSERT_EQ(sal_ping(bad, "sip:1001@127.0.0.1", ("sip:2002@" + far_host()).c_str()), 0);
    EXPECT_TRUE(log.contains("Bad route  sip:a@!"));
    EXPECT_EQ(sal_op_get_route(bad), nullptr);
    ASSERT_TRUE(next()); // to the request's host
}

} // namespace
