// Registrations end to end against a loopback far end: the REGISTER on the wire, challenges answered
// with digest credentials, retries bounded, refreshes, 423, unregistration and release.
#include <chrono>
#include <thread>

#include "sip_auth.h"
#include "sip_digest.h"
#include "stack_harness.h"

namespace {

// The realm and the nonce are repeated in expected_response(), so change them together. Offering
// qop "auth" is what makes the client send a cnonce and a nonce count.
const char *kChallenge =
    "WWW-Authenticate: Digest realm=\"pl.test\", nonce=\"4b1c2d\", qop=\"auth\", algorithm=MD5\r\n";

class Registration : public StackHarness
{
  protected:
    // Set by start(); reg() and the later requests find the registration through it.
    int rid = 0;

    void SetUp() override
    {
        StackHarness::SetUp();
        // The credentials must be known before a challenge is handled, since the default action
        // takes them from the stack.
        ASSERT_EQ(0, sipstack_add_authentication_info("10086", "10086", "secret", nullptr, nullptr));
    }

    // Creates the registration, sends its first REGISTER and returns it as the far end got it. The
    // answer is left to the test.
    SipMessagePtr start(int expires = 3600)
    {
        osip_message_t *msg = nullptr;
        {
            SipStackLockGuard guard;
            rid = sipstack_register_build_initial_register("sip:10086@127.0.0.1", peer_uri().c_str(), nullptr,
                                                           expires, &msg);
            EXPECT_GT(rid, 0);
            EXPECT_EQ(0, sipstack_register_send_register(rid, msg));
        }
        return receive();
    }

    // Registers, has it answered 200, then sends the unregistration (Expires 0).
    void register_then_unregister()
    {
        SipMessagePtr req = start();
        deliver(answer(req.get(), "200 OK"));
        step();
        osip_message_t *msg = nullptr;
        SipStackLockGuard lock1;
        // The results are kept and asserted after the unlock. The send is skipped when the build
        // failed, as there is no message then.
        const int built = sipstack_register_build_register(rid, 0, &msg);
        const int sent = built == 0 ? sipstack_register_send_register(rid, msg) : -1;
        lock1.unlock();
        // A fatal assertion leaves this helper alone and not the test, so callers wrap the call in
        // ASSERT_NO_FATAL_FAILURE. The unregistration itself is still waiting to be received when
        // this returns.
        ASSERT_EQ(0, built);
        ASSERT_EQ(0, sent);
    }

    // Gives null once the stack has released the registration, which the release tests rely on. It
    // takes no lock itself.
    SipRegistration *reg()
    {
        SipRegistration *r = nullptr;
        registration_find(rid, &r);
        return r;
    }

    // In these tests 0 means that the request went out again with credentials, and -1 that the
    // retries are used up.
    int default_action(SipEvent *ev)
    {
        SipStackLockGuard lock2;
        int rc = sipstack_default_action(ev);
        lock2.unlock();
        return rc;
    }
};

// Computes the digest anew from the URI, cnonce and nonce count found on the wire, so the test
// does not depend on the random cnonce. The request must carry an Authorization header with these
// fields.
std::string expected_response(const osip_message_t *req, const char *password)
{
    osip_authorization_t *auth = static_cast<osip_authorization_t *>(osip_list_get(&req->authorizations, 0));
    char uri[256], cnonce[64], ha1[33], response[33];
    // The parser keeps the quotes around the value. Starting at the second character and copying
    // length - 2 drops both: a quoted text of 10 characters gives 8.
    snprintf(uri, sizeof uri, "%.*s", int(strlen(auth->uri) - 2), auth->uri + 1);
    snprintf(cnonce, sizeof cnonce, "%.*s", int(strlen(auth->cnonce) - 2), auth->cnonce + 1);
    calc_digest_ha1("MD5", "10086", "pl.test", password, "4b1c2d", cnonce, ha1);
    // The nonce count has no quotes on the wire and is passed as it is. The result gets its quotes
    // back below, so that it compares with the parsed header field.
    calc_digest_response(ha1, "4b1c2d", auth->nonce_count, cnonce, "auth", 0, "REGISTER", uri, "", response);
    return std::string("\"") + response + "\"";
}

TEST_F(Registration, RegisterCarriesTheSystemsHeaders)
{
    SipMessagePtr req = start();
    ASSERT_TRUE(req);
    EXPECT_STREQ("REGISTER", req->sip_method);
    EXPECT_STREQ("1", req->cseq->number);
    EXPECT_STREQ("pl", sip_param(&req->from->gen_params, "brand"));
    EXPECT_NE(nullptr, sip_from_tag(req.get()));
    EXPECT_STREQ("pl", sip_param(&req->to->gen_params, "brand"));
    EXPECT_EQ(nullptr, sip_to_tag(req.get()));
    // The parsed parameters above do not show their order, so the raw text is searched: brand has
    // to stand before the tag.
    EXPECT_NE(std::string::npos, last_text.find(";brand=pl;tag="));
    osip_via_t *via = sip_top_via(req.get());
    EXPECT_STREQ("UDP", via->protocol);
    EXPECT_STREQ("127.0.0.1", via->host);
    EXPECT_TRUE(sip_has_param(&via->via_params, "rport"));
    // These seven characters mark a branch made by the rules of RFC 3261, where it is unique for
    // each transaction.
    EXPECT_EQ(0, strncmp(sip_via_branch(req.get()), "z9hG4bK", 7));
    // The Call-ID is a bare number part without an "@host".
    EXPECT_EQ(nullptr, req->call_id->host);
    osip_contact_t *contact = static_cast<osip_contact_t *>(osip_list_get(&req->contacts, 0));
    ASSERT_NE(nullptr, contact);
    EXPECT_STREQ("10086", contact->url->username);
    EXPECT_EQ(std::to_string(stack_port), contact->url->port);
    const char *line = sip_param(&contact->url->url_params, "line");
    ASSERT_NE(nullptr, line);
    // The line parameter tells the registrations of one stack apart, as the test of the ids below
    // shows for two of the same user.
    EXPECT_EQ(15u, strlen(line));
    EXPECT_EQ("3600", header_value(req.get(), "expires"));
    EXPECT_EQ("70", header_value(req.get(), "max-forwards"));
    EXPECT_EQ("windows_q_v1.2.0_pl_test", header_value(req.get(), "user-agent"));
    EXPECT_NE(std::string::npos, last_text.find("Content-Length: 0"));
}

TEST_F(Registration, ChallengeIsAnsweredWithDigestThenSuccessSetsThePeriod)
{
    SipMessagePtr req = start();
    ASSERT_TRUE(req);
    deliver(answer(req.get(), "401 Unauthorized", kChallenge));
    step();
    SipEvent *ev = event_of(SIP_EVENT_REGISTRATION_FAILURE);
    ASSERT_NE(nullptr, ev);
    EXPECT_EQ(rid, ev->rid);
    EXPECT_EQ(0, ev->tid);
    ASSERT_NE(nullptr, ev->response);
    EXPECT_EQ(401, ev->response->status_code);
    // The default action needs the 401 held in the event, so it has to run before the event is
    // freed.
    EXPECT_EQ(0, default_action(ev));
    sipstack_event_free(ev);

    SipMessagePtr again = receive();
    ASSERT_TRUE(again);
    // The answer to the challenge is a new transaction of the same registration: next number and
    // new branch, but the same Call-ID.
    EXPECT_STREQ("2", again->cseq->number);
    EXPECT_STRNE(sip_via_branch(req.get()), sip_via_branch(again.get()));
    EXPECT_STREQ(req->call_id->number, again->call_id->number);
    osip_authorization_t *auth =
        static_cast<osip_authorization_t *>(osip_list_get(&again->authorizations, 0));
    ASSERT_NE(nullptr, auth);
    EXPECT_STREQ("\"10086\"", auth->username);
    EXPECT_STREQ("\"pl.test\"", auth->realm);
    // This is the first use of the nonce, so the count starts at 1.
    EXPECT_STREQ("00000001", auth->nonce_count);
    EXPECT_EQ(10u, strlen(auth->cnonce)); // eight hexadecimal characters in quotes
    EXPECT_EQ(expected_response(again.get(), "secret"), auth->response);

    deliver(answer(again.get(), "200 OK", "Expires: 600\r\n"));
    step();
    ev = event_of(SIP_EVENT_REGISTRATION_SUCCESS);
    ASSERT_NE(nullptr, ev);
    EXPECT_STREQ("User is successfully registred!", ev->textinfo);
    sipstack_event_free(ev);
    // The registrar granted 600 although 3600 was asked, and the granted value is what later
    // refreshes go by.
    EXPECT_EQ(600, reg()->period);
    // Success clears the count, so a later challenge has all its retries again.
    EXPECT_EQ(0, reg()->retry_count);
}

TEST_F(Registration, CredentialRetriesStopAfterThree)
{
    SipMessagePtr req = start();
    // Three challenges are answered, which with the first request makes four REGISTERs. The fourth
    // 401 finds the retries used up.
    for (int i = 0; i < 3; i++) {
        ASSERT_TRUE(req);
        deliver(answer(req.get(), "401 Unauthorized", kChallenge));
        step();
        SipEvent *ev = event_of(SIP_EVENT_REGISTRATION_FAILURE);
        ASSERT_NE(nullptr, ev);
        EXPECT_EQ(0, default_action(ev)) << i;
        sipstack_event_free(ev);
        // The next 401 has to answer the newest request, whose transaction is the one still
        // running.
        req = receive();
    }
    ASSERT_TRUE(req);
    deliver(answer(req.get(), "401 Unauthorized", kChallenge));
    step();
    SipEvent *ev = event_of(SIP_EVENT_REGISTRATION_FAILURE);
    ASSERT_NE(nullptr, ev);
    EXPECT_EQ(-1, default_action(ev));
    sipstack_event_free(ev);
    EXPECT_TRUE(silent());
}

TEST_F(Registration, RefreshIsSentBeforeThePeriodEnds)
{
    SipMessagePtr req = start();
    deliver(answer(req.get(), "200 OK", "Expires: 3600\r\n"));
    step();
    {
        SipStackLockGuard guard;
        sipstack_age_by(3200);
        // The limit is 3600 - 3600/10 = 3240. At 3200 no refresh is due; 41 s more give 3241, and
        // one is.
        EXPECT_EQ(0, sipstack_registration_refresh_due());
        sipstack_automatic_refresh();
        sipstack_age_by(41);
        EXPECT_EQ(1, sipstack_registration_refresh_due());
    }
    // Covers both calls above: the refresh before its time sent nothing, and asking how many are
    // due does not send either.
    EXPECT_TRUE(silent());
    {
        SipStackLockGuard guard;
        sipstack_automatic_refresh();
    }
    SipMessagePtr refresh = receive();
    ASSERT_TRUE(refresh);
    EXPECT_STREQ("2", refresh->cseq->number);
    EXPECT_EQ("3600", header_value(refresh.get(), "expires"));
}

TEST_F(Registration, FailedRegistrationIsTriedAgainEvery1200Seconds)
{
    SipMessagePtr req = start(600);
    deliver(answer(req.get(), "403 Forbidden"));
    step();
    {
        SipStackLockGuard guard;
        // A period of 600 would make the ordinary refresh due after 540 s and hide the rule under
        // test. With 3600 its limit is 3240, well above 1201.
        reg()->period = 3600; // so that only the failure rule applies
        sipstack_age_by(1201);
        sipstack_automatic_refresh();
    }
    SipMessagePtr again = receive();
    ASSERT_TRUE(again);
    deliver(answer(again.get(), "403 Forbidden"));
    step();
    {
        SipStackLockGuard guard;
        // The wait counts from the second attempt. 600 s are too few, and 601 more make 1201, just
        // over 1200.
        sipstack_age_by(600);
        sipstack_automatic_refresh();
    }
    EXPECT_TRUE(silent());
    {
        SipStackLockGuard guard;
        sipstack_age_by(601);
        sipstack_automatic_refresh();
    }
    EXPECT_TRUE(receive());
}

TEST_F(Registration, RefreshExpiryIsClampedAndA423TakesMinExpires)
{
    SipMessagePtr req = start();
    deliver(answer(req.get(), "423 Interval Too Brief", "Min-Expires: 1800\r\n"));
    step();
    osip_message_t *msg = nullptr;
    {
        SipStackLockGuard guard;
        ASSERT_EQ(0, sipstack_register_build_register(rid, 3600, &msg));
    }
    // The caller asked for 3600, but the Min-Expires of the 423 decides what goes out, and the
    // period follows it.
    EXPECT_EQ("1800", header_value(msg, "expires"));
    EXPECT_EQ(1800, reg()->period);
    {
        SipStackLockGuard guard;
        EXPECT_EQ(0, sipstack_register_send_register(rid, msg));
        EXPECT_EQ(-3, sipstack_register_send_register(rid, nullptr)); // the previous one still runs
    }
    SipMessagePtr again = receive();
    ASSERT_TRUE(again);
    deliver(answer(again.get(), "200 OK"));
    step();
    // 7200 is cut to 3600 and 10 is raised to 30, while 0 passes unchanged because it means
    // unregistering. The first row also shows that the 1800 of the 423 no longer holds after a
    // success.
    struct
    {
        int asked, sent;
    } table[] = {{7200, 3600}, {10, 30}, {0, 0}};
    for (auto &row : table) {
        {
            SipStackLockGuard guard;
            ASSERT_EQ(0, sipstack_register_build_register(rid, row.asked, &msg));
        }
        EXPECT_EQ(std::to_string(row.sent), header_value(msg, "expires"));
        {
            SipStackLockGuard guard;
            ASSERT_EQ(0, sipstack_register_send_register(rid, msg));
        }
        SipMessagePtr r = receive();
        ASSERT_TRUE(r);
        // The unregistration comes last and stays unanswered; an answer would release the
        // registration.
        if (row.sent == 0)
            break;
        deliver(answer(r.get(), "200 OK"));
        step();
    }
}

TEST_F(Registration, UnregistrationAnsweredIsReleasedInTheNextCycle)
{
    ASSERT_NO_FATAL_FAILURE(register_then_unregister());
    SipMessagePtr un = receive();
    ASSERT_TRUE(un);
    EXPECT_EQ("0", header_value(un.get(), "expires"));
    // Sending the unregistration does not release anything yet; the registration is kept until the
    // answer is handled.
    EXPECT_NE(nullptr, reg());
    deliver(answer(un.get(), "200 OK"));
    step();
    EXPECT_EQ(nullptr, reg());
}

TEST_F(Registration, UnansweredUnregistrationIsReleasedAfter75Seconds)
{
    ASSERT_NO_FATAL_FAILURE(register_then_unregister());
    {
        SipStackLockGuard guard;
        ASSERT_NE(nullptr, reg());
        // At exactly 75 s the registration is still kept. One second more makes 76 and the next
        // cycle releases it, so the comparison is strict.
        age_to(reg()->last, 75);
    }
    step();
    EXPECT_NE(nullptr, reg());
    {
        SipStackLockGuard guard;
        sipstack_age_by(1);
    }
    step();
    EXPECT_EQ(nullptr, reg());
}

TEST_F(Registration, RegisterWithoutAnswerReportsFailureWhenItsTransactionEnds)
{
    // Set before start() creates the transaction whose timers are to be short.
    sipstack_set_t1_ms(1); // timer F = 64 ms
    SipMessagePtr req = start();
    ASSERT_TRUE(req);
    SipEvent *ev = nullptr;
    // Polls for at most 300 times 5 ms, about 1.5 s, which leaves ample room over the 64 ms of the
    // timer.
    for (int i = 0; i < 300 && !ev; i++) {
        step();
        ev = event_of(SIP_EVENT_REGISTRATION_FAILURE);
        if (!ev)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_NE(nullptr, ev);
    EXPECT_EQ(rid, ev->rid);
    // A missing response tells the listener that nobody answered, unlike a refusal, which brings
    // its status code.
    EXPECT_EQ(nullptr, ev->response);
    sipstack_event_free(ev);
}

TEST_F(Registration, TransactionsRunOnATwoSecondT1)
{
    SipMessagePtr req = start();
    ASSERT_NE(nullptr, reg()->last);
    osip_nict_t *nict = reg()->last->nict_context;
    ASSERT_NE(nullptr, nict);
    // Timer E starts at T1 and timer F is 64 times T1: 64 * 2000 = 128000 ms.
    EXPECT_EQ(2000, nict->timer_e_length);
    EXPECT_EQ(128000, nict->timer_f_length);
}

TEST_F(Registration, RegistrationIdsWrapAfter32767)
{
    // The next id is then 32767 and the one after it 1. 0 is left out, as ids have to be positive.
    registration_set_id_counter(32766);
    osip_message_t *msg = nullptr;
    SipStackLockGuard lock3;
    int a =
        sipstack_register_build_initial_register("sip:1@127.0.0.1", peer_uri().c_str(), nullptr, 3600, &msg);
    // The message was not sent and is freed here; the registration made with it stays in the
    // stack.
    osip_message_free(msg);
    int b =
        sipstack_register_build_initial_register("sip:1@127.0.0.1", peer_uri().c_str(), nullptr, 3600, &msg);
    osip_message_free(msg);
    lock3.unlock();
    EXPECT_EQ(32767, a);
    EXPECT_EQ(1, b);
    SipRegistration *ra = nullptr, *rb = nullptr;
    registration_find(a, &ra);
    registration_find(b, &rb);
    // Both builds name the same user and registrar, yet each makes a registration with a line of
    // its own.
    EXPECT_STRNE(ra->line, rb->line);
}

} // namespace
