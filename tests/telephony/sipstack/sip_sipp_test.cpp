// The stack with its SIP thread against SIPp behind the framing relay on 127.0.0.1: registration with
// digest (SIPp verifies the Authorization), refresh and unregistration, OPTIONS and SUBSCRIBE answered,
// NOTIFY and requests outside dialogs from SIPp answered as the dispatch decides. What SIPp received is
// checked field by field in its message log.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <regex>
#include <string>
#include <vector>

#include "sip_api.h"
#include "sip_auth.h"
#include "sip_context.h"
#include "sip_event.h"
#include "sip_relay_fixture.h"
#include "sipstack.h"

using namespace std::chrono_literals;

namespace {

// Without PL_SOURCE_DIR the path is relative, so the tests must then be run from the top of the
// source tree.
std::string scenario(const char *name)
{
    const char *src = getenv("PL_SOURCE_DIR");
    return std::string(src ? src : ".") + "/tests/telephony/sipstack/scenarios/" + name;
}

// Moves on by one character after each hit, so overlapping hits would count as well. The texts
// searched for here cannot overlap themselves.
size_t count(const std::string &hay, const std::string &needle)
{
    size_t n = 0;
    for (size_t pos = hay.find(needle); pos != std::string::npos; pos = hay.find(needle, pos + 1))
        n++;
    return n;
}

// Here the SIP thread does the work, so tests wait for events where the loopback tests step the
// stack by hand. Requests go from the stack to the relay's client port and on to SIPp, and each
// test starts SIPp with its own scenario.
class SippStack : public ::testing::Test
{
  protected:
    pltest::SipRelay relay;
    pltest::SippPeer sipp;
    int sipp_port = 0;

    void SetUp() override
    {
        ASSERT_EQ(0, sipstack_init());
        sipstack_set_brand_tag("pl");
        sipstack_set_user_agent("windows_q_v1.2.0_pl_1.2.2.0");
        // Port 0 lets the system choose. The port really bound is in udp_transport.port
        // afterwards, so listening has to come before the relay is started with it.
        ASSERT_EQ(0, sipstack_listen_addr(SIPSTACK_PROTO_UDP, "127.0.0.1", 0, SIPSTACK_FAMILY_IPV4, 0));
        // Chosen before SIPp runs, because the relay needs its target now; each test then starts
        // SIPp on this same port.
        sipp_port = pltest::free_udp_port();
        std::string error;
        ASSERT_TRUE(relay.start({.server_port = sipp_port, .client_hint_port = udp_transport.port}, &error))
            << error;
    }

    void TearDown() override
    {
        // The far end and the relay stop first, so that neither passes traffic to the stack while
        // it shuts down.
        sipp.stop();
        relay.stop();
        sipstack_quit();
    }

    // The stack is pointed at the relay and not at SIPp, so this address is also what appears in
    // the request line.
    std::string relay_uri() const { return "sip:127.0.0.1:" + std::to_string(relay.client_port()); }

    // The next event of that kind within the time; the others are freed.
    SipEvent *wait_event(int type, std::chrono::milliseconds timeout = 10s)
    {
        auto end = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < end) {
            // Waits in slices of 50 ms so that the deadline is looked at between them; the whole
            // wait can overrun by about one slice. A null event just means that the slice passed.
            SipEvent *ev = sipstack_event_wait(0, 50);
            if (!ev)
                continue;
            if (ev->type == type)
                return ev;
            // An event dropped here is gone for later calls too, so a test has to wait for its
            // events in the order they arise. The event returned above belongs to the caller, who
            // frees it.
            sipstack_event_free(ev);
        }
        return nullptr;
    }

    // Sends the first REGISTER and returns at once. Nothing is received here, as the outcome comes
    // as an event.
    int start_registration()
    {
        osip_message_t *msg = nullptr;
        SipStackLockGuard lock1;
        int rid = sipstack_register_build_initial_register("sip:10086@127.0.0.1", relay_uri().c_str(),
                                                           nullptr, 3600, &msg);
        EXPECT_EQ(0, sipstack_register_send_register(rid, msg));
        lock1.unlock();
        return rid;
    }

    // The SAL's answer to a failure event: the default action under the stack lock.
    int default_action(SipEvent *ev)
    {
        // The SIP thread runs alongside the test, so the stack's state must not be touched without
        // the lock.
        SipStackLockGuard lock2;
        int rc = sipstack_default_action(ev);
        lock2.unlock();
        return rc;
    }
};

TEST_F(SippStack, RegisterIsChallengedVerifiedRefreshedAndRemoved)
{
    // SIPp ends by itself after one call. All REGISTERs of this test share a Call-ID and so form
    // that one call, and SIPp must be listening before the first is sent.
    ASSERT_TRUE(sipp.start(scenario("uas_registrar_digest.xml"), {"-m", "1"}, sipp_port));
    ASSERT_EQ(0, sipstack_add_authentication_info("10086", "10086", "secret", nullptr, nullptr));
    int rid = start_registration();
    ASSERT_GT(rid, 0);

    SipEvent *ev = wait_event(SIP_EVENT_REGISTRATION_FAILURE);
    ASSERT_NE(nullptr, ev) << sipp.message_log();
    ASSERT_NE(nullptr, ev->response);
    EXPECT_EQ(401, ev->response->status_code);
    // Sends the REGISTER with credentials; the success event below depends on it.
    EXPECT_EQ(0, default_action(ev));
    sipstack_event_free(ev);
    ev = wait_event(SIP_EVENT_REGISTRATION_SUCCESS);
    ASSERT_NE(nullptr, ev) << sipp.message_log();
    sipstack_event_free(ev);

    // The refresh comes once the registration is older than period - period/10.
    {
        SipStackLockGuard guard;
        // With a period of 3600 the limit is 3600 - 360 = 3240, and 3241 is the first full second
        // past it.
        sipstack_age_by(3241);
        sipstack_automatic_refresh();
    }
    ev = wait_event(SIP_EVENT_REGISTRATION_SUCCESS);
    ASSERT_NE(nullptr, ev) << sipp.message_log();
    sipstack_event_free(ev);

    osip_message_t *msg = nullptr;
    {
        SipStackLockGuard guard;
        // An expiry of 0 turns the request into the unregistration, the fourth and last REGISTER
        // of the call.
        ASSERT_EQ(0, sipstack_register_build_register(rid, 0, &msg));
        ASSERT_EQ(0, sipstack_register_send_register(rid, msg));
    }
    ev = wait_event(SIP_EVENT_REGISTRATION_SUCCESS);
    ASSERT_NE(nullptr, ev) << sipp.message_log();
    sipstack_event_free(ev);
    // An exit code of 0 means that SIPp's scenario ran through. The log is read after the exit,
    // when nothing more is added to it.
    ASSERT_EQ(0, sipp.wait_exit(15s)) << sipp.message_log();

    std::string log = sipp.message_log();
    for (int cseq = 1; cseq <= 4; cseq++)
        EXPECT_NE(std::string::npos, log.find("CSeq: " + std::to_string(cseq) + " REGISTER")) << cseq;
    // The four are the first attempt, the one with credentials, the refresh and the
    // unregistration. A further challenge or repeated request would raise the number.
    EXPECT_EQ(4u, count(log, "REGISTER " + relay_uri() + " SIP/2.0"));
    EXPECT_TRUE(std::regex_search(log, std::regex("From: <sip:10086@127\\.0\\.0\\.1>;brand=pl;tag=[0-9]+")));
    // The line end straight after the brand shows a To without a tag.
    EXPECT_TRUE(std::regex_search(log, std::regex("To: <sip:10086@127\\.0\\.0\\.1>;brand=pl\r?\n")));
    // Via and Contact name the port the stack itself listens on, not one of the relay's ports.
    EXPECT_TRUE(std::regex_search(
        log, std::regex("Via: SIP/2\\.0/UDP 127\\.0\\.0\\.1:" + std::to_string(udp_transport.port) +
                        ";rport;branch=z9hG4bK[0-9]+")));
    EXPECT_TRUE(std::regex_search(
        log, std::regex("Contact: <sip:10086@127\\.0\\.0\\.1:" + std::to_string(udp_transport.port) +
                        ";line=[0-9a-f]{15}>")));
    EXPECT_EQ(4u, count(log, "User-Agent: windows_q_v1.2.0_pl_1.2.2.0")) << log;
    EXPECT_TRUE(
        std::regex_search(log, std::regex("Authorization: Digest username=\"10086\", realm=\"pl\\.test\"")));
    // The answer to the challenge used the nonce with count 1; using it again must raise the
    // count, or a registrar could take the request for a replay.
    EXPECT_NE(std::string::npos, log.find("nc=00000002")) << "the refresh reuses the stored challenge";
    EXPECT_NE(std::string::npos, log.find("Expires: 0"));
    EXPECT_EQ(4u, count(log, "Max-Forwards: 70"));
}

TEST_F(SippStack, WrongPasswordEndsInTheFailureEvent)
{
    ASSERT_TRUE(sipp.start(scenario("uas_registrar_digest.xml"), {"-m", "1"}, sipp_port));
    ASSERT_EQ(0, sipstack_add_authentication_info("10086", "10086", "not-the-password", nullptr, nullptr));
    start_registration();
    SipEvent *ev = wait_event(SIP_EVENT_REGISTRATION_FAILURE);
    ASSERT_NE(nullptr, ev);
    // The first failure is the 401 that each new registration meets, so even a wrong password is
    // sent once. The verdict on it comes with the second failure event.
    EXPECT_EQ(0, default_action(ev));
    sipstack_event_free(ev);
    ev = wait_event(SIP_EVENT_REGISTRATION_FAILURE);
    ASSERT_NE(nullptr, ev) << sipp.message_log();
    ASSERT_NE(nullptr, ev->response);
    EXPECT_EQ(403, ev->response->status_code);
    EXPECT_STREQ("Registration failed!", ev->textinfo);
    // The three results differ: 0 means sent again, -1 that the retries are used up, and 1 that
    // this answer calls for no retry.
    EXPECT_EQ(1, default_action(ev)) << "a 403 is not retried";
    sipstack_event_free(ev);
    EXPECT_EQ(0, sipp.wait_exit(15s)) << sipp.message_log();
}

TEST_F(SippStack, OptionsIsAnswered)
{
    ASSERT_TRUE(sipp.start(scenario("uas_answer_options.xml"), {"-m", "1"}, sipp_port));
    osip_message_t *msg = nullptr;
    {
        SipStackLockGuard guard;
        // Building and sending share one hold of the lock; the wait for the answer comes after it
        // is released.
        ASSERT_EQ(0,
                  sipstack_options_build_request(&msg, relay_uri().c_str(), "sip:10086@127.0.0.1", nullptr));
        ASSERT_EQ(0, sipstack_options_send_request(msg));
    }
    SipEvent *ev = wait_event(SIP_EVENT_MESSAGE_ANSWERED);
    ASSERT_NE(nullptr, ev) << sipp.message_log();
    EXPECT_EQ(200, ev->response->status_code);
    sipstack_event_free(ev);
    ASSERT_EQ(0, sipp.wait_exit(15s));
    std::string log = sipp.message_log();
    // The number of a request outside a registration starts at 20, as the SUBSCRIBE test sees too,
    // while a registration starts at 1.
    EXPECT_NE(std::string::npos, log.find("CSeq: 20 OPTIONS"));
    EXPECT_NE(std::string::npos, log.find("Accept: application/sdp"));
    EXPECT_TRUE(std::regex_search(log, std::regex("To: <sip:127\\.0\\.0\\.1:[0-9]+>;brand=pl")));
}

TEST_F(SippStack, SubscribeIsAnsweredAndNotifiesAreAnswered200)
{
    ASSERT_TRUE(sipp.start(scenario("uas_subscribe_notify.xml"), {"-m", "1"}, sipp_port));
    osip_message_t *msg = nullptr;
    SipStackLockGuard lock3;
    ASSERT_EQ(0, sipstack_subscribe_build_initial_request(&msg, relay_uri().c_str(), "sip:10086@127.0.0.1",
                                                          nullptr, "presence", 600));
    int sid = sipstack_subscribe_send_initial_request(msg);
    // Released before the first wait, so that the SIP thread can go on and handle the answer. The
    // id is checked afterwards, so a failed assertion does not leave with the lock held.
    lock3.unlock();
    ASSERT_GT(sid, 0);
    SipEvent *ev = wait_event(SIP_EVENT_SUBSCRIPTION_ANSWERED);
    ASSERT_NE(nullptr, ev) << sipp.message_log();
    EXPECT_EQ(sid, ev->sid);
    sipstack_event_free(ev);
    // Both NOTIFYs bring the same kind of event, so their order tells them apart: the first
    // reports the active state and the second the end.
    ev = wait_event(SIP_EVENT_SUBSCRIPTION_NOTIFY);
    ASSERT_NE(nullptr, ev) << sipp.message_log();
    EXPECT_EQ(SIP_SUBSCRIPTION_ACTIVE, ev->ss_status);
    sipstack_event_free(ev);
    ev = wait_event(SIP_EVENT_SUBSCRIPTION_NOTIFY);
    ASSERT_NE(nullptr, ev) << sipp.message_log();
    EXPECT_EQ(SIP_SUBSCRIPTION_TERMINATED, ev->ss_status);
    sipstack_event_free(ev);
    ASSERT_EQ(0, sipp.wait_exit(15s)) << sipp.message_log();
    std::string log = sipp.message_log();
    EXPECT_NE(std::string::npos, log.find("CSeq: 20 SUBSCRIBE"));
    EXPECT_NE(std::string::npos, log.find("Event: presence"));
    EXPECT_NE(std::string::npos, log.find("Expires: 600"));
    // The closing bracket directly after the port shows that this Contact has no line parameter,
    // unlike that of a REGISTER.
    EXPECT_TRUE(std::regex_search(
        log, std::regex("Contact: <sip:10086@127\\.0\\.0\\.1:" + std::to_string(udp_transport.port) + ">")));
    EXPECT_EQ(2u, count(log, "SIP/2.0 200 OK")) << "both NOTIFYs answered by the stack";
}

TEST_F(SippStack, RequestsOutsideDialogsFromSipp)
{
    // SIPp is the calling side here, so it gets a target: the relay's port on the SIPp side, from
    // where requests reach the stack.
    ASSERT_TRUE(sipp.start(scenario("uac_requests_outside_dialogs.xml"),
                           {"127.0.0.1:" + std::to_string(relay.sip_port()), "-m", "1"}, sipp_port));
    SipEvent *ev = wait_event(SIP_EVENT_MESSAGE_NEW);
    ASSERT_NE(nullptr, ev) << sipp.message_log();
    ASSERT_NE(nullptr, ev->request);
    EXPECT_STREQ("OPTIONS", ev->request->sip_method);
    {
        SipStackLockGuard guard;
        // The stack leaves the answer to OPTIONS to the application, which names the transaction
        // by the id in the event. The event is freed after that.
        EXPECT_EQ(0, sipstack_options_send_answer(ev->tid, 200, nullptr));
    }
    sipstack_event_free(ev);
    ASSERT_EQ(0, sipp.wait_exit(15s)) << sipp.message_log();
    std::string log = sipp.message_log();
    EXPECT_NE(std::string::npos, log.find("SIP/2.0 200 OK"));
    // The test sends no such answer, so the 481 comes from the stack's own dispatch, without the
    // application.
    EXPECT_NE(std::string::npos, log.find("SIP/2.0 481 Call/Transaction Does Not Exist"));
    EXPECT_NE(std::string::npos, log.find("User-Agent: windows_q_v1.2.0_pl_1.2.2.0"));
}

} // namespace
