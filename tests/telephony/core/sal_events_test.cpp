// The SAL's event processing with fabricated stack events: failure mapping, registration failures,
// credential requests, unknown events.
#include <gtest/gtest.h>

#include <osipparser2/osip_parser.h>

#include <string>
#include <vector>

#include "sal.h"
#include "sal_events.h"
#include "sip_event.h"

// The SDP module is linked when present; these stand in for it otherwise.
extern "C" {
// C linkage keeps the name unmangled, so a strong definition of the same name in a linked object
// replaces this weak one without a duplicate symbol error.
__attribute__((weak)) sdp_message_t *media_description_to_sdp(const SalMediaDescription *)
{
    return nullptr;
}
__attribute__((weak)) int sdp_to_media_description(sdp_message_t *, SalMediaDescription *)
{
    return 0;
}
__attribute__((weak)) int offer_answer_initiate_incoming(const SalMediaDescription *,
                                                         const SalMediaDescription *, SalMediaDescription *,
                                                         bool)
{
    return 0;
}
__attribute__((weak)) int offer_answer_initiate_outgoing(const SalMediaDescription *,
                                                         const SalMediaDescription *, SalMediaDescription *)
{
    return 0;
}
}

namespace {

// One failure as the core would see it. The text is copied into a std::string, so it can still be
// checked after process() has freed the event it may have come from.
struct Failure
{
    SalError error;
    SalReason reason;
    std::string text;
    int code;
};
std::vector<Failure> g_failures;
std::vector<std::string> g_auth;

// Serves as both the call and the registration failure callback, so a test tells the two apart by
// the event it sent. A null text is stored as an empty string, because building a std::string from
// null is undefined.
void on_failure(SalOp *, SalError e, SalReason r, const char *text, int code)
{
    g_failures.push_back({e, r, text ? text : "", code});
}
// Joins realm and user with a slash so that one comparison covers both, with a null part left
// empty.
void on_auth(SalOp *, const char *realm, const char *user)
{
    g_auth.push_back(std::string(realm ? realm : "") + "/" + (user ? user : ""));
}

// Builds an answer as text and parses it, so the SAL gets a message shaped like one from the
// network. The extra argument must be whole header lines, each ending in CRLF, because
// Content-Length follows it directly. The caller owns the result and normally passes it on to
// event(). The user 1001 in From is the one the challenge test expects to be asked for.
osip_message_t *answer(int code, const char *phrase, const char *extra = "")
{
    std::string text = "SIP/2.0 " + std::to_string(code) + " " + phrase +
                       "\r\nVia: SIP/2.0/UDP 127.0.0.1:5070;branch=z9hG4bK1\r\n"
                       "From: <sip:1001@127.0.0.1>;tag=a\r\nTo: <sip:2002@127.0.0.1>;tag=b\r\n"
                       "Call-ID: c1@127.0.0.1\r\nCSeq: 20 INVITE\r\n" +
                       extra + "Content-Length: 0\r\n\r\n";
    osip_message_t *msg = nullptr;
    osip_message_init(&msg);
    EXPECT_EQ(osip_message_parse(msg, text.c_str(), text.size()), 0);
    return msg;
}

// Runs the SAL without a stack: a test gives op a call or registration id, puts it in the matching
// list of sal, and sends an event with the same id through process(). The callbacks leave what
// they were told in g_failures and g_auth, which are globals because the callbacks are plain
// functions.
class SalEvents : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        // libosip2 needs its header tables set up before answer() can parse anything.
        parser_init();
        g_failures.clear();
        g_auth.clear();
        // The zeroed memory gives empty lists and null fields to start from.
        sal = static_cast<Sal *>(calloc(1, sizeof(Sal)));
        SalCallbacks cb{};
        cb.call_failure = on_failure;
        cb.register_failure = on_failure;
        cb.auth_requested = on_auth;
        sal_set_callbacks(sal, &cb);
        op = sal_op_new(sal);
    }
    void TearDown() override
    {
        // The op goes first, while sal and its lists still exist; then the remaining list cells
        // are freed, and sal itself last.
        sal_op_release(op);
        ms_list_free(sal->calls);
        ms_list_free(sal->registers);
        free(sal);
    }
    // The response becomes part of the event and goes with it, so a message must not be given to
    // two events. Null stands for a request that got no answer.
    SipEvent *event(int type, osip_message_t *response)
    {
        SipEvent *ev = nullptr;
        EXPECT_EQ(sipstack_event_init(&ev, type), 0);
        ev->response = response;
        return ev;
    }
    // Processes the event and frees it unless the SAL kept it.
    int process(SipEvent *ev)
    {
        // Zero means that the SAL has kept the event and owns it from then on. After any other
        // result ev is freed here, and the caller must not touch it again.
        int rc = sal_process_event(sal, ev);
        if (rc != 0)
            sipstack_event_free(ev);
        return rc;
    }
    Sal *sal = nullptr;
    SalOp *op = nullptr;
};

// The expected result depends on more than the status. A 403 whose phrase or Reason header says
// that the balance is not enough is reported as 402, while a plain 403 stays 403. In the same way
// 487 becomes 503 for "User Invalid" but stays 487 for "Request Terminated".
TEST_F(SalEvents, CallFailuresReachTheCoreWithTheServiceCodes)
{
    struct Case
    {
        // The status in the fabricated answer, as opposed to code below, which is what the
        // callback and op->status_code must show: 440 goes in and 530 comes out.
        int status;
        const char *phrase;
        const char *extra;
        SalError error;
        SalReason reason;
        int code;
    } cases[] = {
        {403, "Forbidden balance is not enough", "", SalErrorFailure, SalReasonBalanceNotEnough, 402},
        {403, "Forbidden", "Reason: Q.850;text=\"balance is not enough\"\r\n", SalErrorFailure,
         SalReasonBalanceNotEnough, 402},
        {403, "Forbidden", "", SalErrorFailure, SalReasonProxyAuthRefused, 403},
        {503, "Service Unavailable", "", SalErrorFailure, SalReasonServerUnreachable, 530},
        {440, "Whatever", "", SalErrorFailure, SalReasonServerUnreachable, 530},
        {487, "Terminated", "Reason: Q.850;text=\"User Invalid\"\r\n", SalErrorFailure,
         SalReasonAccountExpired, 503},
        {487, "Inconpetncia", "", SalErrorFailure, SalReasonAccountExpired, 503},
        {487, "Request Terminated", "", SalErrorFailure, SalReasonUnknown, 487},
        {488, "User Freeze", "", SalErrorFailure, SalReasonAccountFrozen, 502},
        {499, "Other", "", SalErrorFailure, SalReasonServerText, 499},
        {400, "Bad Request", "", SalErrorUnknown, SalReasonUnknown, 400},
        {404, "Not Found", "", SalErrorFailure, SalReasonNotFound, 404},
        {415, "Unsupported", "", SalErrorFailure, SalReasonMedia, 415},
        {480, "Unavailable", "", SalErrorFailure, SalReasonTemporarilyUnavailable, 480},
        {486, "Busy Here", "", SalErrorFailure, SalReasonBusy, 486},
        {600, "Busy Everywhere", "", SalErrorFailure, SalReasonDoNotDisturb, 600},
        {603, "Decline", "", SalErrorFailure, SalReasonDeclined, 603},
        {500, "Server Error", "", SalErrorFailure, SalReasonUnknown, 500},
    };
    // The value 7 is arbitrary; it has to equal the cid set on each event, since that is how the
    // event finds this op.
    op->cid = 7;
    sal->calls = ms_list_append(sal->calls, op);
    for (const Case &c : cases) {
        g_failures.clear();
        // The same op serves all cases, so the flag is cleared to make the later check prove that
        // this case set it.
        op->terminated = false;
        // The stack has a separate event type per status class: 603 gives a global failure, 503 a
        // server failure and 403 a request failure.
        int type = c.status >= 600   ? SIP_EVENT_CALL_GLOBALFAILURE
                   : c.status >= 500 ? SIP_EVENT_CALL_SERVERFAILURE
                                     : SIP_EVENT_CALL_REQUESTFAILURE;
        SipEvent *ev = event(type, answer(c.status, c.phrase, c.extra));
        ev->cid = 7;
        EXPECT_EQ(process(ev), 1);
        ASSERT_EQ(g_failures.size(), 1u) << c.status << " " << c.phrase;
        EXPECT_EQ(g_failures[0].error, c.error) << c.status << " " << c.phrase;
        EXPECT_EQ(g_failures[0].reason, c.reason) << c.status << " " << c.phrase;
        EXPECT_EQ(g_failures[0].code, c.code) << c.status << " " << c.phrase;
        EXPECT_TRUE(op->terminated);
        EXPECT_EQ(op->status_code, c.code);
    }
    // No answer at all.
    g_failures.clear();
    // The op is still marked terminated from the last case, and the failure is reported all the
    // same, with code 0 as there is no status to pass on.
    SipEvent *ev = event(SIP_EVENT_CALL_NOANSWER, nullptr);
    ev->cid = 7;
    process(ev);
    ASSERT_EQ(g_failures.size(), 1u);
    EXPECT_EQ(g_failures[0].error, SalErrorNoResponse);
    EXPECT_EQ(g_failures[0].code, 0);
}

// The header's value is added after one space, without the header's name.
TEST_F(SalEvents, ReasonHeaderIsAppendedToThePhrase)
{
    op->cid = 3;
    sal->calls = ms_list_append(sal->calls, op);
    SipEvent *ev =
        event(SIP_EVENT_CALL_REQUESTFAILURE, answer(486, "Busy Here", "Reason: SIP;cause=486\r\n"));
    ev->cid = 3;
    process(ev);
    ASSERT_EQ(g_failures.size(), 1u);
    EXPECT_EQ(g_failures[0].text, "Busy Here SIP;cause=486");
}

// A 401 or 407 is not a failure yet: the core is asked for credentials and the event is kept,
// since its challenge is needed to answer. Ownership therefore moves to the SAL, which shows in
// the return value 0 and in op->pending_auth.
TEST_F(SalEvents, ChallengeIsKeptUntilTheOpIsReleased)
{
    op->cid = 4;
    sal->calls = ms_list_append(sal->calls, op);
    SipEvent *ev = event(SIP_EVENT_CALL_REQUESTFAILURE,
                         answer(407, "Proxy Authentication Required",
                                "Proxy-Authenticate: Digest realm=\"127.0.0.1\", nonce=\"abc\"\r\n"));
    ev->cid = 4;
    EXPECT_EQ(process(ev), 0);
    EXPECT_TRUE(g_failures.empty());
    ASSERT_EQ(g_auth.size(), 1u);
    // The realm keeps the quotes it has in the header; the user comes from the From address.
    EXPECT_EQ(g_auth[0], "\"127.0.0.1\"/1001");
    EXPECT_EQ(op->pending_auth, ev);
    EXPECT_EQ(ms_list_size(sal->pending_auths), 1);
    const char *realm = nullptr, *user = nullptr;
    EXPECT_EQ(sal_op_get_auth_requested(op, &realm, &user), 0);
    EXPECT_STREQ(user, "1001");
    // A second challenge replaces the first.
    SipEvent *again =
        event(SIP_EVENT_CALL_REQUESTFAILURE,
              answer(401, "Unauthorized", "WWW-Authenticate: Digest realm=\"r2\", nonce=\"x\"\r\n"));
    // Once this event is processed, the first one is no longer the op's, so ev must not be used
    // below. The pending list still holds one entry, not two.
    again->cid = 4;
    EXPECT_EQ(process(again), 0);
    EXPECT_EQ(op->pending_auth, again);
    EXPECT_EQ(ms_list_size(sal->pending_auths), 1);
    // Cancelling gives the failure to the core.
    sal_op_cancel_authentication(op);
    ASSERT_EQ(g_failures.size(), 1u);
    // The core gets 403 with a fixed text here, not the 401 of the kept answer.
    EXPECT_EQ(g_failures[0].code, 403);
    EXPECT_EQ(g_failures[0].text, "Authentication failure");
    // TearDown releases the op with its kept event (checked by the sanitizer build).
}

// Registrations are matched by rid in sal->registers. Unlike a call without an answer, which
// reports code 0, a registration without one reports 408.
TEST_F(SalEvents, RegistrationFailures)
{
    op->rid = 2;
    sal->registers = ms_list_append(sal->registers, op);
    struct Case
    {
        // Each message is used by one event and freed with it, so the table can be walked just
        // once.
        osip_message_t *response;
        SalError error;
        SalReason reason;
        int code;
    } cases[] = {
        {answer(403, "Forbidden"), SalErrorFailure, SalReasonForbidden, 403},
        {nullptr, SalErrorNoResponse, SalReasonUnknown, 408},
        {answer(500, "Server Error"), SalErrorUnknown, SalReasonUnknown, 500},
        {answer(606, "Not Acceptable"), SalErrorUnknown, SalReasonUnknown, 606},
    };
    for (const Case &c : cases) {
        g_failures.clear();
        SipEvent *ev = event(SIP_EVENT_REGISTRATION_FAILURE, c.response);
        ev->rid = 2;
        EXPECT_EQ(process(ev), 1);
        ASSERT_EQ(g_failures.size(), 1u) << c.code;
        EXPECT_EQ(g_failures[0].error, c.error) << c.code;
        EXPECT_EQ(g_failures[0].reason, c.reason) << c.code;
        EXPECT_EQ(g_failures[0].code, c.code);
    }
    EXPECT_TRUE(op->masquerade_via);
    op->rid = -1; // no stack registration to remove
    sal->registers = ms_list_remove(sal->registers, op);
}

// Return value 1 leaves the event to the caller, so an event nobody handles does not leak. The
// last one is a proper 486, but its cid 99 belongs to no op, so no failure is reported.
TEST_F(SalEvents, EventsWithoutOpOrOfUnknownKindAreFreed)
{
    EXPECT_EQ(process(event(3, nullptr)), 1);
    EXPECT_EQ(process(event(36, nullptr)), 1);
    SipEvent *ev = event(SIP_EVENT_CALL_REQUESTFAILURE, answer(486, "Busy Here"));
    ev->cid = 99;
    EXPECT_EQ(process(ev), 1);
    EXPECT_TRUE(g_failures.empty());
}

} // namespace
