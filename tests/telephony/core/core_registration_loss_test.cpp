// Registration with the right credentials on a line that loses datagrams: challenges that answer the
// stack's retransmissions, and the last unregistration of the previous account crossing the new account's
// registration, are not taken for wrong credentials; wrong credentials still end after three tries.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core_fixture.h"
#include "sip_osip_util.h"

namespace {

using coretest::CoreFixture;
using coretest::Status;

const char kPassword[] = "0123456789abcdef0123456789abcdef";

class LossyRegistration : public CoreFixture
{
  protected:
    void SetUp() override
    {
        sipstack_set_t1_ms(100); // retransmissions 100, 300, ... ms after a request; given up after 6.4 s
        CoreFixture::SetUp();
    }
    void TearDown() override
    {
        CoreFixture::TearDown();
        sipstack_set_t1_ms(0);
    }

    // The next REGISTER the far end receives (a new one or a retransmission); null after 5 s.
    osip_message_t *next_register() { return far.request("REGISTER", 5000, pump()); }
    // The next REGISTER whose branch differs from `seen` (retransmissions of it are skipped).
    osip_message_t *next_new_register(const std::vector<std::string> &seen)
    {
        for (;;) {
            osip_message_t *reg = next_register();
            if (!reg)
                return nullptr;
            bool old = false;
            for (const std::string &b : seen)
                old = old || b == branch(reg);
            if (!old)
                return reg;
            osip_message_free(reg);
        }
    }
    static std::string branch(const osip_message_t *m)
    {
        osip_via_t *via = static_cast<osip_via_t *>(osip_list_get(&m->vias, 0));
        osip_generic_param_t *p = nullptr;
        osip_via_param_get_byname(via, const_cast<char *>("branch"), &p);
        return p && p->gvalue ? p->gvalue : "";
    }
    static bool carries_credentials(const osip_message_t *m)
    {
        osip_authorization_t *auth = nullptr;
        osip_message_get_authorization(m, 0, &auth);
        return auth != nullptr;
    }
    static bool unregisters(const osip_message_t *m)
    {
        osip_header_t *expires = nullptr;
        osip_message_get_expires(m, 0, &expires);
        return expires && expires->hvalue && std::string(expires->hvalue) == "0";
    }
    void challenge(const osip_message_t *reg, const std::string &nonce)
    {
        far.send(far.answer(reg, 401, "Unauthorized",
                            "WWW-Authenticate: Digest realm=\"127.0.0.1\", nonce=\"" + nonce +
                                "\", qop=\"auth\", algorithm=MD5\r\n"),
                 core.transports.udp_port);
    }
    void accept(const osip_message_t *reg)
    {
        far.send(far.answer(reg, 200, "OK", unregisters(reg) ? "Expires: 0\r\n" : "Expires: 3600\r\n"),
                 core.transports.udp_port);
    }
    bool failed() const { return has_status_containing("failed"); }
    std::vector<std::string> seen; // branches of the REGISTERs already taken
    // The next REGISTER not taken yet (its branch is then taken); null after 5 s.
    osip_message_t *next_unseen()
    {
        osip_message_t *m = next_new_register(seen);
        if (m)
            seen.push_back(branch(m));
        return m;
    }
    // The first account registers (challenged once).
    void register_first_account()
    {
        ASSERT_EQ(setup_account(true, kPassword), 0);
        osip_message_t *reg = next_unseen();
        ASSERT_NE(reg, nullptr);
        challenge(reg, "n1");
        osip_message_free(reg);
        osip_message_t *with = next_unseen();
        ASSERT_NE(with, nullptr);
        accept(with);
        osip_message_free(with);
        ASSERT_TRUE(iterate_until([&] { return core.default_proxy->state == UaRegistrationOk; }));
    }
    std::string proxy() const { return "sip:" + far.host_port(); }
};

// The server's first challenge is lost: the REGISTER is sent again, and the server challenges both copies.
TEST_F(LossyRegistration, RegisterAndItsRetransmissionBothChallengedEndsRegistered)
{
    ASSERT_EQ(setup_account(true, kPassword), 0);
    osip_message_t *first = next_register();
    ASSERT_NE(first, nullptr);
    osip_message_t *again = next_register();
    ASSERT_NE(again, nullptr);
    ASSERT_EQ(branch(first), branch(again)) << "the stack's retransmission";
    challenge(first, "n1");
    challenge(again, "n2");
    osip_message_t *with = next_new_register({branch(first)});
    ASSERT_NE(with, nullptr);
    EXPECT_TRUE(carries_credentials(with));
    accept(with);
    UaProxyConfig *cfg = core.default_proxy;
    EXPECT_TRUE(iterate_until([&] { return cfg->state == UaRegistrationOk; }));
    EXPECT_FALSE(failed()) << statuses.back().text;
    for (osip_message_t *m : {first, again, with})
        osip_message_free(m);
}

// The last unregistration was challenged and sent again with credentials, and still waits for its answer
// when the next log-in adds the same user's fresh credentials, which are handed to it too; then both
// operations draw one challenge more.
TEST_F(LossyRegistration, FreshCredentialsHandedToAWaitingUnregistrationLeaveTheNewAccountItsTries)
{
    ASSERT_NO_FATAL_FAILURE(register_first_account());
    ua_core_unregister_all(&core);
    osip_message_t *unreg = next_unseen();
    ASSERT_NE(unreg, nullptr);
    challenge(unreg, "n2");
    osip_message_t *unreg2 = next_unseen();
    ASSERT_NE(unreg2, nullptr);
    ASSERT_TRUE(unregisters(unreg2) && carries_credentials(unreg2)); // left waiting

    ASSERT_EQ(setup_account(true, kPassword), 0);
    UaProxyConfig *cfg = core.default_proxy;
    osip_message_t *rereg = next_unseen();
    ASSERT_NE(rereg, nullptr);
    ASSERT_FALSE(unregisters(rereg));
    statuses.clear();
    challenge(rereg, "n3");
    osip_message_t *rereg2 = next_unseen();
    ASSERT_NE(rereg2, nullptr);
    challenge(unreg2, "n4");
    osip_message_t *unreg3 = next_unseen();
    ASSERT_NE(unreg3, nullptr);
    ASSERT_TRUE(unregisters(unreg3));
    challenge(rereg2, "n5");
    osip_message_t *rereg3 = next_unseen();
    ASSERT_NE(rereg3, nullptr) << (statuses.empty() ? std::string("no status") : statuses.back().text);
    EXPECT_TRUE(carries_credentials(rereg3));
    accept(unreg3);
    accept(rereg3);
    EXPECT_TRUE(iterate_until([&] { return cfg->state == UaRegistrationOk || failed(); }));
    EXPECT_EQ(cfg->state, UaRegistrationOk);
    EXPECT_FALSE(failed()) << statuses.back().text;
    for (osip_message_t *m : {unreg, unreg2, rereg, rereg2, unreg3, rereg3})
        osip_message_free(m);
}

// One register-and-unregister cycle ends and the next begins at once (as the SDK's log-in after a log-out
// does): the first account is registered, unregistered (its un-REGISTER is left unanswered) and replaced
// by a new account with fresh credentials, whose first REGISTER has been sent.
class CrossingCycles : public LossyRegistration
{
  protected:
    osip_message_t *unreg = nullptr;
    osip_message_t *rereg = nullptr;

    void SetUp() override
    {
        LossyRegistration::SetUp();
        ASSERT_NO_FATAL_FAILURE(register_first_account());
        ua_core_unregister_all(&core);
        unreg = next_unseen();
        ASSERT_NE(unreg, nullptr);
        ASSERT_TRUE(unregisters(unreg));
        ASSERT_EQ(setup_account(true, kPassword), 0);
        rereg = next_unseen();
        ASSERT_NE(rereg, nullptr);
        ASSERT_FALSE(unregisters(rereg));
        statuses.clear();
    }
    void TearDown() override
    {
        for (osip_message_t *m : {unreg, rereg})
            if (m)
                osip_message_free(m);
        LossyRegistration::TearDown();
    }
};

// Both are challenged; the server's 200 to each of their requests with credentials is lost, so that each
// retransmission is challenged once more (a server that keeps no answers takes the repeated nonce count
// for a replay).
TEST_F(CrossingCycles, ChallengesOfBothAndOfTheirRetransmissionsEndRegistered)
{
    UaProxyConfig *cfg = core.default_proxy;
    challenge(unreg, "n2");
    challenge(rereg, "n3");
    osip_message_t *sent[2] = {next_unseen(), nullptr};
    ASSERT_NE(sent[0], nullptr);
    sent[1] = next_unseen();
    ASSERT_NE(sent[1], nullptr);
    // The unregistration's retransmission is challenged first.
    if (!unregisters(sent[0]))
        std::swap(sent[0], sent[1]);
    ASSERT_TRUE(unregisters(sent[0]) && !unregisters(sent[1]));
    for (osip_message_t *m : sent) {
        EXPECT_TRUE(carries_credentials(m));
        challenge(m, "n4" + branch(m));
    }
    for (int i = 0; i < 2; i++) {
        osip_message_t *m = next_unseen();
        ASSERT_NE(m, nullptr) << "sent again with the new challenge's credentials; "
                              << (statuses.empty() ? std::string("no status") : statuses.back().text);
        EXPECT_TRUE(carries_credentials(m));
        accept(m);
        osip_message_free(m);
    }
    EXPECT_TRUE(iterate_until([&] { return cfg->state == UaRegistrationOk || failed(); }));
    EXPECT_EQ(cfg->state, UaRegistrationOk);
    EXPECT_FALSE(failed()) << statuses.back().text;
    for (osip_message_t *m : sent)
        osip_message_free(m);
}

// A server that refuses every answer (a wrong password): the new account still gives up after its own
// three tries, whatever the old account's unregistration draws meanwhile.
TEST_F(CrossingCycles, WrongCredentialsStillEndAfterThreeTriesOfTheNewAccount)
{
    const std::string failure = "Registration on " + proxy() + " failed: Authentication failure";
    challenge(unreg, "n2");
    challenge(rereg, "n3");
    int tries = 0;
    for (int round = 0; round < 12 && !has_status(failure, 403); round++) {
        osip_message_t *m = next_unseen();
        if (!m)
            break;
        if (!unregisters(m) && carries_credentials(m))
            tries++;
        challenge(m, "n" + std::to_string(10 + round));
        osip_message_free(m);
        iterate_until([&] { return has_status(failure, 403); }, 200);
    }
    EXPECT_TRUE(has_status(failure, 403));
    EXPECT_EQ(tries, 3);
    EXPECT_EQ(core.default_proxy->state, UaRegistrationFailed);
}

} // namespace
