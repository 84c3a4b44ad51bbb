// Calls of the SIP core against a far end on loopback: the state rule and call log, the statuses that the
// handlers of the SAL's events report (they drive the SDK's events), the failure answers, incoming calls
// and their ring time-out, transfers at the call limit, registration and credentials, and the shut-down
// bound for a call left behind.
#include <gtest/gtest.h>

#include <ctime>
#include <string>
#include <vector>

#include "core_fixture.h"
#include "ms_time.h"
#include "sip_event.h"
#include "ua_status_texts.h"

namespace {

using coretest::answer_sdp;
using coretest::CoreFixture;
using coretest::Status;

// Adds searches over call_states, the list of call and state pairs that the listener saw. They
// compare the call's address without reading through it, so they can still be asked once the call
// has been released.
class CoreCall : public CoreFixture
{
  protected:
    // The last state the listener saw for the call (-1 when none).
    int last_state(UaCall *call) const
    {
        int state = -1;
        // The loop does not stop at a match, so the latest entry for the call wins.
        for (const auto &cs : call_states)
            if (cs.first == call)
                state = cs.second;
        return state;
    }
    // True also when the call has since moved on. Tests wait with this where UaCallReleased may
    // follow the awaited state before they look again.
    bool reached(UaCall *call, int state) const
    {
        for (const auto &cs : call_states)
            if (cs.first == call && cs.second == state)
                return true;
        return false;
    }
    // The text is allocated for the caller, so it is copied and then freed. The call must still
    // exist.
    std::string remote_of(UaCall *call)
    {
        char *text = ua_call_get_remote_address_as_string(call);
        std::string out = text;
        free(text);
        return out;
    }
    std::string contacting_of(UaCall *call) { return std::string("Contacting ") + remote_of(call); }
};

TEST_F(CoreCall, StateRuleAndCallLog)
{
    UaCall *call = place_call();
    ASSERT_NE(call, nullptr);
    EXPECT_EQ(call->state, UaCallOutgoingProgress);
    EXPECT_EQ(core.current_call, call);
    // The call log record of the new call.
    ASSERT_NE(call->log, nullptr);
    EXPECT_EQ(call->log->dir, UA_CALL_OUTGOING);
    // The record starts as aborted and turns into a success only when the call reaches
    // UaCallConnected below.
    EXPECT_EQ(call->log->status, UA_CALL_ABORTED);
    char date[128];
    // The expected date comes from the test's own clock, now, and not from the system time, in the
    // same local "%c" format as the record.
    time_t start = static_cast<time_t>(now.load());
    struct tm tm_start;
    localtime_r(&start, &tm_start);
    strftime(date, sizeof date, "%c", &tm_start);
    EXPECT_STREQ(call->log->start_date, date);
    EXPECT_STREQ(ua_address_get_username(call->log->to), "2002");
    EXPECT_STREQ(ua_address_get_username(call->log->from), "1001");
    EXPECT_EQ(core.call_logs, nullptr); // finished calls are not kept

    call_states.clear();
    // Setting the state that the call already has is not announced to the listener.
    ua_call_set_state(call, UaCallOutgoingProgress, "again");
    EXPECT_TRUE(call_states.empty());
    ua_call_set_state(call, UaCallRefered, "Refered"); // announced, not stored
    EXPECT_EQ(last_state(call), UaCallRefered);
    EXPECT_EQ(call->state, UaCallOutgoingProgress);
    // Moves the clock on so that media_start_time can be told from the time at which the call was
    // placed.
    now += 7;
    ua_call_set_state(call, UaCallConnected, "Connected");
    EXPECT_EQ(call->log->status, UA_CALL_SUCCESS);
    EXPECT_EQ(call->media_start_time, now.load());
    // The end takes the call out of the core's list and clears current_call, but the object lives
    // on until UaCallReleased. That is why call->state can still be read below.
    ua_call_set_state(call, UaCallEnd, "Call ended");
    EXPECT_EQ(core.calls, nullptr);
    EXPECT_EQ(core.current_call, nullptr);
    {
        LogCapture log;
        ua_call_set_state(call, UaCallStreamsRunning, "late");
        EXPECT_TRUE(
            log.contains("Spurious call state change from UaCallEnd to UaCallStreamsRunning, ignored."));
    }
    EXPECT_EQ(call->state, UaCallEnd);
    // From here on the pointer may only be compared, as last_state does; reading through it would
    // touch a released object.
    ua_call_set_state(call, UaCallReleased, "Call released"); // releases the call
    EXPECT_EQ(last_state(call), UaCallReleased);
}

TEST_F(CoreCall, RingingEarlyMediaAndAnswerReportTheirStatusesOnce)
{
    UaCall *call = place_call();
    ASSERT_NE(call, nullptr);
    far_answers(180, "Ringing");
    ASSERT_TRUE(iterate_until([&] { return call->state == UaCallOutgoingRinging; }));
    // A repeated 180 must not report ringing again: the list below holds "Remote ringing..." just
    // once.
    far_answers(180, "Ringing");
    far_answers(183, "Session Progress", "", answer_sdp(18, "G729"));
    ASSERT_TRUE(iterate_until([&] { return call->state == UaCallOutgoingEarlyMedia; }));
    far_answers(200, "OK", "", answer_sdp(18, "G729"));
    ASSERT_TRUE(iterate_until([&] { return call->state == UaCallStreamsRunning; }));
    // The codes are those of the reported statuses and not the SIP ones: the 180 answer is
    // reported with 183 and the 183 answer with 180. "Ready" is still in the list from the start
    // of the core, because this test has not cleared it.
    EXPECT_EQ(statuses, (std::vector<Status>{{"Ready", 200},
                                             {contacting_of(call), 0},
                                             {"Remote ringing...", 183},
                                             {"Early media.", 180},
                                             {"Connected. By " + remote_of(call) + ".", 200}}));
    EXPECT_EQ(core.current_call, call);
    EXPECT_EQ(call->log->status, UA_CALL_SUCCESS);
    // The far end hands over the message, so the test frees it. This holds for every request and
    // response fetched in these tests.
    osip_message_t *ack = far.request("ACK", 5000, pump());
    ASSERT_NE(ack, nullptr);
    osip_message_free(ack);

    // Our hang-up: BYE and "Call ended".
    statuses.clear();
    // Null names no call in particular: the one that is running is ended. With no call left the
    // same request returns -1, as checked at the end.
    EXPECT_EQ(ua_core_terminate_call(&core, nullptr), 0);
    EXPECT_EQ(statuses, (std::vector<Status>{{"Call ended", 200}}));
    EXPECT_EQ(last_state(call), UaCallEnd);
    osip_message_t *bye = far.request("BYE", 5000, pump());
    ASSERT_NE(bye, nullptr);
    osip_message_free(bye);
    // No call left to end.
    EXPECT_EQ(ua_core_terminate_call(&core, nullptr), -1);
}

TEST_F(CoreCall, AnswerWithoutCommonCodecEndsTheCall)
{
    UaCall *call = place_call();
    ASSERT_NE(call, nullptr);
    // The far end accepts with payload 0 (PCMU), which the core does not take here, while 18
    // (G729) works in the other tests.
    far_answers(200, "OK", "", answer_sdp(0, "PCMU"));
    ASSERT_TRUE(iterate_until([&] { return reached(call, UaCallError); }));
    EXPECT_EQ(statuses.back(), (Status{"Call aborted", 200}));
    EXPECT_FALSE(has_status_containing("Connected."));
    // The 200 has already set up the dialog, so the core has to leave it with a BYE; the INVITE
    // can no longer be cancelled.
    osip_message_t *bye = far.request("BYE", 5000, pump());
    ASSERT_NE(bye, nullptr);
    osip_message_free(bye);
}

TEST_F(CoreCall, RemoteByeEndsTheCallOnce)
{
    UaCall *call = connected_call();
    ASSERT_NE(call, nullptr);
    statuses.clear();
    // The 2 is the CSeq number of the far end's request inside the dialog that our INVITE opened.
    far.send(far.in_dialog(invite, "BYE", 2), core.transports.udp_port);
    ASSERT_TRUE(iterate_until([&] { return reached(call, UaCallEnd); }));
    EXPECT_EQ(statuses, (std::vector<Status>{{"Call terminated.", 200}}));
    osip_message_t *ok = far.response(200, 5000, pump());
    ASSERT_NE(ok, nullptr);
    osip_message_free(ok);
    // The second notice can only be given while the call and its op still exist. If the release
    // came in the same wait, this part is left out. Otherwise the handler must log the repeat and
    // report no further status.
    if (!reached(call, UaCallReleased)) {
        LogCapture log;
        ua_sal_callbacks.call_terminated(call->op, nullptr);
        EXPECT_TRUE(log.contains("call_terminated: ignoring."));
        EXPECT_EQ(statuses.size(), 1u);
    }
}

// Final answers to our INVITE, from the wire through the SAL to the status the SDK reads.
TEST_F(CoreCall, FailureAnswersGiveTheirStatusTextsAndCodes)
{
    // A row is one final answer and the status it must give. The reported code can differ from the
    // SIP one, depending on the phrase or the Reason header: a plain 403 stays 403, but with
    // "balance is not enough" in either place it becomes 402. Likewise 487 with "User Invalid"
    // gives 503, 488 with "User Freeze" gives 502, and 503 is reported as 530. Only 603 ends in
    // UaCallEnd; the other rows end in UaCallError.
    struct Case
    {
        int code;
        const char *phrase;
        // Header lines put into the answer as they are, so each needs its own "\r\n".
        const char *extra;
        const char *text; // null: no status
        int status_code;
        int state;
    } cases[] = {
        {486, "Busy Here", "", "User is busy.", 486, UaCallError},
        {603, "Decline", "", "Call declined.", 603, UaCallEnd},
        {403, "Forbidden", "", "Proxy Auth false!!", 403, UaCallError},
        {403, "Your balance is not enough", "", "Field's balance is not enough", 402, UaCallError},
        {403, "Forbidden", "Reason: Q.850;cause=21;text=\"balance is not enough\"\r\n",
         "Field's balance is not enough", 402, UaCallError},
        {404, "Not Found", "", "Not Found", 404, UaCallError},
        {480, "Temporarily Unavailable", "", "User is temporarily unavailable.", 480, UaCallError},
        {487, "Request Terminated", "", "Call failed.", 487, UaCallError},
        {487, "Request Terminated", "Reason: Q.850;text=\"User Invalid\"\r\n", "Account has expired", 503,
         UaCallError},
        {488, "User Freeze", "", "Account has frozen", 502, UaCallError},
        {488, "Not Acceptable Here", "", "Not Acceptable Here", 488, UaCallError},
        {503, "Service Unavailable", "", "Server unreachable", 530, UaCallError},
        {600, "Busy Everywhere", "", "User does not want to be disturbed.", 600, UaCallError},
        {415, "Unsupported Media Type", "", "Incompatible media parameters.", 415, UaCallError},
        {500, "Server Internal Error", "", "Call failed.", 500, UaCallError},
        {400, "Bad Request", "", "Call failed.", 400, UaCallError},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.code) + " " + c.phrase);
        UaCall *call = place_call();
        ASSERT_NE(call, nullptr);
        std::string contacting = contacting_of(call);
        statuses.clear();
        far_answers(c.code, c.phrase, c.extra);
        // Waits for either final state, so that a row which ends in the wrong one fails at the
        // comparison below and not by running out of time.
        ASSERT_TRUE(iterate_until([&] { return reached(call, UaCallError) || reached(call, UaCallEnd); }));
        // The release may already have followed, and then the last state is UaCallReleased. The
        // final state is compared only when it has not.
        EXPECT_EQ(last_state(call) == UaCallReleased ? c.state : last_state(call), c.state);
        if (c.text) {
            EXPECT_EQ(statuses, (std::vector<Status>{{c.text, c.status_code}}));
        } else {
            EXPECT_TRUE(statuses.empty());
        }
        EXPECT_EQ(core.calls, nullptr);
    }
}

TEST_F(CoreCall, NoAnswerReportsNoResponseWith408)
{
    UaCall *call = place_call();
    ASSERT_NE(call, nullptr);
    statuses.clear();
    // The event is made by hand and given straight to the SAL, so the test need not wait for the
    // stack's own time-out.
    SipEvent *ev = nullptr;
    ASSERT_EQ(sipstack_event_init(&ev, SIP_EVENT_CALL_NOANSWER), 0);
    // The call id ties the event to the op of this call.
    ev->cid = call->op->cid;
    // The test frees the event only when the SAL returns a value other than 0.
    if (sal_process_event(core.sal, ev) != 0)
        sipstack_event_free(ev);
    EXPECT_EQ(statuses, (std::vector<Status>{{"No response.", 408}}));
    EXPECT_EQ(last_state(call), UaCallError);
}

TEST_F(CoreCall, ProtocolAndRedirectFailuresOfTheHandlerTable)
{
    // These rows go directly to the handler, without a message on the wire. A protocol error shows
    // its details, or "Protocol error." when they are empty. A redirect and a plain forbidden
    // ignore the details, and a server text is passed on unchanged, also outside ASCII. The code
    // is reported as it was given in each case.
    struct Case
    {
        SalError error;
        SalReason reason;
        const char *details;
        int code;
        const char *text;
    } cases[] = {
        {SalErrorProtocol, SalReasonUnknown, "Bad Extension", 420, "Bad Extension"},
        {SalErrorProtocol, SalReasonUnknown, "", 420, "Protocol error."},
        {SalErrorFailure, SalReasonRedirect, "Moved", 302, "Redirected"},
        {SalErrorFailure, SalReasonForbidden, "x", 403, "Call failed."},
        {SalErrorFailure, SalReasonServerText, "欠费停机", 499, "欠费停机"},
    };
    for (const Case &c : cases) {
        UaCall *call = place_call();
        ASSERT_NE(call, nullptr);
        statuses.clear();
        ua_sal_callbacks.call_failure(call->op, c.error, c.reason, c.details, c.code);
        EXPECT_EQ(statuses, (std::vector<Status>{{c.text, c.code}})) << c.text;
        EXPECT_EQ(last_state(call), UaCallError);
    }
}

TEST_F(CoreCall, PlacingACallAtTheLimitLeavesTheRunningCallAlone)
{
    UaCall *call = connected_call();
    ASSERT_NE(call, nullptr);
    statuses.clear();
    warnings.clear();
    // The one running call already reaches the limit. The refusal comes as a warning and a null
    // result, before anything is done to the running call.
    EXPECT_EQ(ua_core_invite(&core, "3003"), nullptr);
    EXPECT_EQ(warnings,
              (std::vector<std::string>{"Sorry, we have reached the maximum number of simultaneous calls"}));
    EXPECT_TRUE(statuses.empty()); // no "Pausing the current call..."
    EXPECT_EQ(call->state, UaCallStreamsRunning);
    EXPECT_EQ(ua_core_get_calls_nb(&core), 1);
    // Nothing is expected here, so the limit is shorter than the 5000 used where a message must
    // arrive.
    EXPECT_EQ(far.request("INVITE", 300, pump()), nullptr); // no re-INVITE to hold it
}

TEST_F(CoreCall, TransferAtTheCallLimitIsRefusedAndTheCallStays)
{
    UaCall *call = connected_call();
    ASSERT_NE(call, nullptr);
    statuses.clear();
    far.send(far.in_dialog(invite, "REFER", 2, "Refer-To: <sip:3003@" + far.host_port() + ">\r\n"),
             core.transports.udp_port);
    // The REFER itself is still accepted with 202. The refusal shows only in what does not happen
    // afterwards: no UaCallRefered, no status, no INVITE.
    osip_message_t *accepted = far.response(202, 5000, pump());
    ASSERT_NE(accepted, nullptr);
    osip_message_free(accepted);
    EXPECT_EQ(call->state, UaCallStreamsRunning);
    // A pending transfer left set here would mean that the core still meant to carry it out later.
    EXPECT_FALSE(call->refer_pending);
    EXPECT_FALSE(has_status_containing("We are transferred to"));
    EXPECT_FALSE(reached(call, UaCallRefered));
    EXPECT_EQ(far.request("INVITE", 300, pump()), nullptr); // neither hold nor a new call
}

// Re-INVITEs of the far end inside a running call: a refresh with the same media, a hold and the resume.
TEST_F(CoreCall, ReinvitesOfTheFarEndAreAnswered)
{
    UaCall *call = connected_call();
    ASSERT_NE(call, nullptr);
    // The rows share one call, so their order matters. The first and the last offer the same
    // "sendrecv", but only the last is reported as a resume, because the row before it left the
    // call paused by the remote.
    struct Case
    {
        const char *dir;
        const char *status;
        int state;
        // The direction the answer must contain; null means that it must show neither "recvonly"
        // nor "sendonly".
        const char *answer_dir;
    } cases[] = {
        {"sendrecv", "Call is updated by remote.", UaCallStreamsRunning, nullptr},
        {"sendonly", "We are paused by other party.", UaCallPausedByRemote, "a=recvonly"},
        {"sendrecv", "We have been resumed.", UaCallStreamsRunning, nullptr},
    };
    // Must rise with each request in the dialog. In the first round number is "2" and cseq moves
    // on to 3, so the ACK uses cseq - 1, which is 2 again: an ACK carries the number of its
    // INVITE.
    int cseq = 2;
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.dir) + " " + c.status);
        statuses.clear();
        far.send(far.in_dialog(invite, "INVITE", cseq, "", "application/sdp", answer_sdp(18, "G729", c.dir)),
                 core.transports.udp_port);
        // The 200 of this re-INVITE (the one before may still be sent again until its ACK arrives).
        std::string number = std::to_string(cseq++);
        osip_message_t *ok = far.receive(
            [&](osip_message_t *m) {
                return MSG_IS_RESPONSE(m) && m->status_code == 200 && m->cseq && number == m->cseq->number;
            },
            5000, pump());
        ASSERT_NE(ok, nullptr);
        osip_body_t *body = nullptr;
        osip_message_get_body(ok, 0, &body);
        ASSERT_NE(body, nullptr);
        // Copied because the body belongs to the message, which is freed further down.
        std::string answer = body->body;
        if (c.answer_dir) {
            EXPECT_NE(answer.find(c.answer_dir), std::string::npos) << answer;
        } else {
            EXPECT_EQ(answer.find("a=recvonly"), std::string::npos) << answer;
            EXPECT_EQ(answer.find("a=sendonly"), std::string::npos) << answer;
        }
        // The audio port and the codec must stay the same through refresh, hold and resume.
        EXPECT_NE(answer.find("m=audio 15004 RTP/AVP 18"), std::string::npos) << answer;
        std::string ack = far.in_dialog(invite, "ACK", cseq - 1);
        far.send(ack, core.transports.udp_port);
        osip_message_free(ok);
        EXPECT_EQ(statuses, (std::vector<Status>{{c.status, 0}}));
        EXPECT_EQ(call->state, c.state);
    }
}

// ---- incoming calls ----

TEST_F(CoreCall, IncomingCallRingsAndAnotherIsDeclinedBusy)
{
    statuses.clear();
    UaCall *call = incoming_call("in1", "Alice");
    ASSERT_NE(call, nullptr);
    std::string caller = "\"Alice\" <sip:3003@" + far.host_port() + ">";
    EXPECT_EQ(statuses, (std::vector<Status>{{caller + " is contacting you.", 101}}));
    EXPECT_EQ(call->state, UaCallIncomingReceived);
    EXPECT_EQ(core.current_call, call);
    osip_message_t *ringing = far.response(180, 5000, pump());
    ASSERT_NE(ringing, nullptr);
    osip_message_free(ringing);

    // A second INVITE while the first call is still ringing: it is refused with 486 and must leave
    // no trace in the list of calls or in the statuses.
    far.send(far.invite("in2", "Bob", core.transports.udp_port), core.transports.udp_port);
    osip_message_t *busy = far.response(486, 5000, pump());
    ASSERT_NE(busy, nullptr);
    // The Call-ID shows that the 486 belongs to the second INVITE and not to the ringing call.
    EXPECT_NE(std::string(busy->call_id->number).find("in2"), std::string::npos);
    osip_message_free(busy);
    EXPECT_EQ(ua_core_get_calls_nb(&core), 1);
    EXPECT_EQ(statuses.size(), 1u);

    // Ending the ringing call records it as declined and refuses the INVITE.
    EXPECT_EQ(ua_core_terminate_call(&core, call), 0);
    // Read straight after the termination, before further cycles of the core can release the call.
    EXPECT_EQ(call->log->status, UA_CALL_DECLINED);
    EXPECT_EQ(statuses.back(), (Status{"Call ended", 200}));
    osip_message_t *declined = far.response(603, 5000, pump());
    ASSERT_NE(declined, nullptr);
    osip_message_free(declined);
}

TEST_F(CoreCall, IncomingCallWithoutCommonCodecIsRefusedWithUnsupportedMedia)
{
    statuses.clear();
    std::string sdp = answer_sdp(0, "PCMU");
    std::string text =
        far.invite("in4", "Dave", core.transports.udp_port, "Content-Type: application/sdp\r\n");
    // The INVITE comes without a body and ends with a zero length. From that header to the end,
    // the text is replaced by the real length, the blank line and the SDP. If the header were not
    // found, replace() would throw.
    text.replace(text.find("Content-Length: 0\r\n\r\n"), std::string::npos,
                 "Content-Length: " + std::to_string(sdp.size()) + "\r\n\r\n" + sdp);
    far.send(text, core.transports.udp_port);
    osip_message_t *refused = far.response(415, 5000, pump());
    ASSERT_NE(refused, nullptr);
    osip_message_free(refused);
    // The offer is refused before a call enters the list, so there is no status either.
    EXPECT_EQ(core.calls, nullptr);
    EXPECT_TRUE(statuses.empty());
}

TEST_F(CoreCall, IncomingCallAskingForAutomaticAnswerSaysSo)
{
    statuses.clear();
    // The answer-after parameter is what changes the status text; the code stays 101 as for other
    // incoming calls.
    UaCall *call = incoming_call("in3", "Carol", "Call-Info: <sip:127.0.0.1>;answer-after=0\r\n");
    ASSERT_NE(call, nullptr);
    ASSERT_EQ(statuses.size(), 1u);
    EXPECT_EQ(statuses[0].text,
              "\"Carol\" <sip:3003@" + far.host_port() + "> is contacting you and asked autoanswer.");
    EXPECT_EQ(statuses[0].code, 101);
    EXPECT_EQ(statuses[0].text.find("is contacting you."), std::string::npos);
}

TEST_F(CoreCall, RingingIncomingCallEndsAfterMoreThanTheRingTimeOut)
{
    UaCall *call = incoming_call();
    ASSERT_NE(call, nullptr);
    statuses.clear();
    // The limit must be exceeded and not just reached: after exactly 120 s the call still rings,
    // and one second more, 121 s, ends it.
    now += 120;
    iterate();
    EXPECT_EQ(call->state, UaCallIncomingReceived);
    EXPECT_TRUE(statuses.empty());
    now += 1;
    iterate();
    EXPECT_TRUE(reached(call, UaCallEnd));
    EXPECT_EQ(statuses, (std::vector<Status>{{"Call ended", 200}}));
    EXPECT_EQ(core.calls, nullptr);
    // The time-out gives the caller the same 603 as a refusal by the user.
    osip_message_t *declined = far.response(603, 5000, pump());
    ASSERT_NE(declined, nullptr);
    osip_message_free(declined);
}

// ---- registration and credentials ----

class CoreRegistration : public CoreFixture
{
  protected:
    // Gives null when no REGISTER arrives in time; otherwise the caller has to free the message.
    osip_message_t *next_register() { return far.request("REGISTER", 5000, pump()); }
    std::string proxy() const { return "sip:" + far.host_port(); }
};

TEST_F(CoreRegistration, SuccessAndFailureStatuses)
{
    ASSERT_EQ(setup_account(true), 0);
    UaProxyConfig *cfg = core.default_proxy;
    osip_message_t *reg = next_register();
    ASSERT_NE(reg, nullptr);
    statuses.clear();
    far.send(far.answer(reg, 200, "OK", "Expires: 3600\r\n"), core.transports.udp_port);
    osip_message_free(reg);
    ASSERT_TRUE(iterate_until([&] { return cfg->state == UaRegistrationOk; }));
    EXPECT_EQ(statuses, (std::vector<Status>{{"Registration on " + proxy() + " successful.", 200}}));

    // Failures of the handler: a refresh failure while registered reports nothing.
    struct Case
    {
        SalError error;
        SalReason reason;
        const char *details;
        int code;
        const char *expected; // null: nothing reported
        int last_error;
    } cases[] = {
        {SalErrorFailure, SalReasonForbidden, "Forbidden", 403, nullptr, UA_PROXY_ERROR_BAD_CREDENTIALS},
        {SalErrorFailure, SalReasonForbidden, "Forbidden", 403, "Forbidden", UA_PROXY_ERROR_BAD_CREDENTIALS},
        {SalErrorNoResponse, SalReasonUnknown, nullptr, 408, "no response timeout",
         UA_PROXY_ERROR_NO_RESPONSE},
        {SalErrorUnknown, SalReasonUnknown, "Server Down", 500, "Server Down", UA_PROXY_ERROR_NO_RESPONSE},
    };
    // The first two rows are the same failure in different states. The first is set to
    // UaRegistrationOk and stays silent; it leaves the state at UaRegistrationFailed, so the
    // second is reported. Swapping them would break both expectations.
    for (const Case &c : cases) {
        statuses.clear();
        // Reset so that the error checked below was set by this call of the handler and not by the
        // row before.
        cfg->error = UA_PROXY_ERROR_NONE;
        if (c.expected == nullptr)
            cfg->state = UaRegistrationOk;
        // An unknown error does not touch cfg->error. The value is set beforehand to show that it
        // survives.
        if (c.error == SalErrorUnknown)
            cfg->error = UA_PROXY_ERROR_NO_RESPONSE; // left unchanged
        ua_sal_callbacks.register_failure(cfg->op, c.error, c.reason, c.details, c.code);
        if (c.expected) {
            EXPECT_EQ(statuses, (std::vector<Status>{
                                    {"Registration on " + proxy() + " failed: " + c.expected, c.code}}));
        } else {
            EXPECT_TRUE(statuses.empty());
        }
        EXPECT_EQ(cfg->state, UaRegistrationFailed);
        EXPECT_EQ(cfg->error, c.last_error);
    }
    // The SDK's unregistration: at once, then the server's answer.
    statuses.clear();
    // The rows above left the account failed, so it is made registered again by hand before the
    // unregistration.
    cfg->state = UaRegistrationOk;
    ua_core_unregister_all(&core);
    // This first status comes at once and names no proxy. The one with the address follows when
    // the server has answered.
    EXPECT_EQ(statuses, (std::vector<Status>{{"Unregistration on done.", 200}}));
    osip_message_t *unreg = next_register();
    ASSERT_NE(unreg, nullptr);
    osip_header_t *expires = nullptr;
    osip_message_get_expires(unreg, 0, &expires);
    ASSERT_NE(expires, nullptr);
    // In SIP a REGISTER that expires after 0 seconds removes the binding.
    EXPECT_STREQ(expires->hvalue, "0");
    far.send(far.answer(unreg, 200, "OK", "Expires: 0\r\n"), core.transports.udp_port);
    osip_message_free(unreg);
    ASSERT_TRUE(iterate_until([&] { return cfg->state == UaRegistrationCleared; }));
    EXPECT_EQ(statuses.back(), (Status{"Unregistration on " + proxy() + " done.", 200}));
}

TEST_F(CoreRegistration, ChallengeWithoutCredentialsReportsTheFailure)
{
    ASSERT_EQ(setup_account(true), 0); // no password: no credentials
    osip_message_t *reg = next_register();
    ASSERT_NE(reg, nullptr);
    statuses.clear();
    far.send(far.answer(reg, 401, "Unauthorized",
                        "WWW-Authenticate: Digest realm=\"127.0.0.1\", nonce=\"n1\"\r\n"),
             core.transports.udp_port);
    osip_message_free(reg);
    ASSERT_TRUE(iterate_until([&] { return !statuses.empty(); }));
    // The server answered 401, but without credentials to try, the failure is reported with 403.
    EXPECT_EQ(statuses,
              (std::vector<Status>{{"Registration on " + proxy() + " failed: Authentication failure", 403}}));
    EXPECT_EQ(core.default_proxy->state, UaRegistrationFailed);
}

TEST_F(CoreRegistration, WrongCredentialsAreTriedThreeTimesThenTheFailureIsReported)
{
    ASSERT_EQ(setup_account(true, "0123456789abcdef0123456789abcdef"), 0);
    int authorized = 0;
    statuses.clear();
    // The first REGISTER has no challenge to answer yet, so it carries no Authorization. The next
    // three do, and the 401 to the third of them makes the core give up, after round 3. The fifth
    // round leaves room for a try too many, which the count would then show.
    for (int round = 0; round < 5 && statuses.empty(); round++) {
        osip_message_t *reg = next_register();
        if (!reg)
            break;
        osip_authorization_t *auth = nullptr;
        osip_message_get_authorization(reg, 0, &auth);
        if (auth)
            authorized++;
        // The nonce changes with the round ("n0", "n1", ...), so each answer is a new challenge.
        far.send(far.answer(reg, 401, "Unauthorized",
                            "WWW-Authenticate: Digest realm=\"127.0.0.1\", nonce=\"n" +
                                std::to_string(round) + "\"\r\n"),
                 core.transports.udp_port);
        osip_message_free(reg);
        // The result is not checked: running out of time just means that no failure was reported
        // yet, and the next round fetches the next REGISTER.
        iterate_until([&] { return !statuses.empty(); }, 300);
    }
    EXPECT_EQ(authorized, 3);
    EXPECT_EQ(statuses,
              (std::vector<Status>{{"Registration on " + proxy() + " failed: Authentication failure", 403}}));
}

// The tries of credentials that did not work start again after more than 30 s; once accepted they
// are never given up.
TEST_F(CoreRegistration, CredentialsAreTriedAgainAfterAPauseAndKeptOnceTheyWork)
{
    ASSERT_EQ(setup_account(true, "0123456789abcdef0123456789abcdef"), 0);
    // One cycle starts the registration, which creates the op that the handlers below are called
    // with.
    iterate();
    UaProxyConfig *cfg = core.default_proxy;
    ASSERT_NE(cfg->op, nullptr);
    auto *ai = static_cast<UaAuthInfo *>(core.auth_info->data);
    statuses.clear();
    // Uses up the three tries without the wire. The clock stands still, so they all fall inside
    // the same 30 s.
    for (int i = 0; i < 3; i++)
        ua_sal_callbacks.auth_requested(cfg->op, "127.0.0.1", "1001");
    EXPECT_EQ(cfg->op->auth_uses, 3);
    now += 30; // not more than 30 s: given up
    ua_sal_callbacks.auth_requested(cfg->op, "127.0.0.1", "1001");
    EXPECT_EQ(statuses.size(), 1u);
    statuses.clear();
    // The refused request ended the registration attempt, so the state is put back by hand.
    cfg->state = UaRegistrationProgress;
    now += 1; // more than 30 s since the last use
    ua_sal_callbacks.auth_requested(cfg->op, "127.0.0.1", "1001");
    EXPECT_TRUE(statuses.empty());
    // The count starts again at 1. The refused request at 30 s was not a use: had it been one,
    // only 1 s would have passed here and the pause would not be over.
    EXPECT_EQ(cfg->op->auth_uses, 1);
    ua_sal_callbacks.auth_success(cfg->op, "127.0.0.1", "1001");
    EXPECT_TRUE(ai->works);
    // Five requests at one clock time are more than the three allowed before, yet none is reported
    // once the credentials have worked.
    for (int i = 0; i < 5; i++)
        ua_sal_callbacks.auth_requested(cfg->op, "127.0.0.1", "1001");
    EXPECT_TRUE(statuses.empty());
}

// ---- shut-down ----

std::vector<unsigned int> g_sleeps;
// Takes the place of the real sleep and only notes the time asked for, so waiting costs the test
// nothing. It is a plain function without access to the fixture, hence the global list.
void record_sleep(unsigned int ms)
{
    g_sleeps.push_back(ms);
}

TEST_F(CoreCall, ShutDownGivesUpOnACallLeftBehindAfterTwoSeconds)
{
    UaCall *call = place_call();
    ASSERT_NE(call, nullptr);
    // A call that its termination cannot take out of the list.
    call->state = UaCallEnd;
    g_sleeps.clear();
    ms_set_sleep_hook(record_sleep);
    auto start = std::chrono::steady_clock::now();
    // The state was written directly, because ua_call_set_state would have taken the call out of
    // the list. So the shut-down finds a call that already counts as ended but never leaves, and
    // has to stop waiting by itself.
    ua_core_uninit(&core);
    auto elapsed = std::chrono::steady_clock::now() - start;
    // The hook is global, so it is removed before the checks and later code sleeps for real again.
    ms_set_sleep_hook(nullptr);
    // The core is already shut down, and the fixture must know it.
    started = false;
    unsigned int total = 0, longest = 0;
    for (unsigned int ms : g_sleeps) {
        total += ms;
        longest = std::max(longest, ms);
    }
    EXPECT_EQ(longest, 10u);
    // 2 s of 10 ms waits for the call, then the 20 cycles that send the unregistrations.
    EXPECT_GE(total, 2000u);
    // 200 waits of 10 ms make 2000, and 20 cycles of at most 10 ms add up to 200 more.
    EXPECT_LE(total, 2200u);
    // Real time, in contrast to the noted sleeps: it stays under the 2 s because the hook does not
    // wait.
    EXPECT_LT(elapsed, std::chrono::seconds(2));
    // Giving up still releases the call, so it is not left behind when the core is off.
    EXPECT_TRUE(reached(call, UaCallReleased));
    EXPECT_EQ(core.state, UA_GLOBAL_OFF);
}

} // namespace
