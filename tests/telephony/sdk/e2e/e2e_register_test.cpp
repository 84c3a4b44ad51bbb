// Start-up and registration through the SP_ functions against SIPp behind the framing relay: the Ready
// event, the version, the SIP port bands, digest registration, refresh, keep-alive, unregistration, and
// the registration failures as the SDK reports them.
#include <gtest/gtest.h>

#include <regex>

#include "e2e_fixture.h"
#include "phone_sdk.h"

using namespace e2e;

namespace {

// The registrar's view of the client's REGISTERs, in order.
std::vector<std::string> registers(const Service &service)
{
    return messages_starting(service.log(), "REGISTER ");
}

int contact_port(const std::string &message)
{
    std::smatch m;
    if (!std::regex_search(message, m,
                           std::regex("Contact: <sip:10086@127\\.0\\.0\\.1:([0-9]+);line=[0-9a-f]+>")))
        return -1;
    return std::stoi(m[1]);
}

TEST(SdkRegistration, ReadyThenRegisteredRefreshedKeptAliveAndUnregistered)
{
    voice_without_devices();
    install_stack_clock();
    Service service;
    std::string error;
    ASSERT_TRUE(service.start({}, &error)) << error;

    char version[32] = {};
    EXPECT_EQ(0, SP_get_version(version)) << "before SP_init too";
    EXPECT_STREQ("q_v1.2.0", version);
    ASSERT_TRUE(start_sdk());
    memset(version, 0, sizeof version);
    EXPECT_EQ(0, SP_get_version(version));
    EXPECT_STREQ("q_v1.2.0", version);

    const std::string proxy = "sip:" + service.server_text();
    std::optional<SdkEvent> reg = register_account(service.server_text());
    ASSERT_TRUE(reg) << service.log();
    EXPECT_EQ(describe({1, 1, "Registration on " + proxy + " successful.", 200}), describe(*reg));

    // A refresh falls due once the registration is older than nine tenths of its period; it is answered 200
    // and reported as a registration again.
    age_sip_stack(3241);
    std::optional<SdkEvent> refreshed = events().wait_for(SP_EV_REGISTER, -1, 10s);
    ASSERT_TRUE(refreshed) << service.log();
    EXPECT_EQ(describe({1, 1, "Registration on " + proxy + " successful.", 200}), describe(*refreshed));

    // The registrar gets one 13-byte keep-alive per 20 s period, carrying the account number.
    for (int period = 0; period < 3 && service.relay.keepalives().empty(); period++) {
        advance_stack_clock(20001);
        service.relay.wait_for_keepalives(1, 5s);
    }
    std::vector<pltest::KeepAliveRecord> keepalives = service.relay.keepalives();
    ASSERT_FALSE(keepalives.empty());
    EXPECT_EQ(10086, keepalives[0].account);
    EXPECT_EQ(26u, keepalives[0].hex.size());

    EXPECT_EQ(0, SP_unregister());
    std::optional<SdkEvent> unreg = events().next(5s);
    ASSERT_TRUE(unreg);
    EXPECT_EQ(describe({2, 0, "Unregistration on done.", 200}), describe(*unreg)) << "reported at once";
    std::optional<SdkEvent> answered = events().next(5s);
    ASSERT_TRUE(answered) << service.log();
    EXPECT_EQ(describe({2, 0, "Unregistration on " + proxy + " done.", 200}), describe(*answered))
        << "and again when the registrar has answered";
    ASSERT_EQ(0, service.wait_exit(10s)) << service.log();
    EXPECT_EQ(0, SP_destroy());

    std::vector<std::string> sent = registers(service);
    ASSERT_EQ(4u, sent.size()) << service.log();
    for (size_t i = 0; i < sent.size(); i++) {
        const std::string &r = sent[i];
        SCOPED_TRACE(r);
        EXPECT_EQ(0u, r.find("REGISTER " + proxy + " SIP/2.0\r\n"));
        EXPECT_NE(std::string::npos, r.find("CSeq: " + std::to_string(i + 1) + " REGISTER\r\n"));
        EXPECT_TRUE(std::regex_search(r, std::regex("From: (\"\" )?<sip:10086@" + service.server_text() +
                                                    ">;brand=pl;tag=[0-9]+\r\n")));
        EXPECT_TRUE(std::regex_search(
            r, std::regex("To: (\"\" )?<sip:10086@" + service.server_text() + ">;brand=pl\r\n")));
        EXPECT_NE(std::string::npos, r.find("User-Agent: windows_q_v1.2.0_pl_1.2.2.0\r\n"));
        EXPECT_NE(std::string::npos, r.find(i + 1 < sent.size() ? "Expires: 3600\r\n" : "Expires: 0\r\n"));
        // The SIP UDP port lies in one of the four 512-port bands from 1024 on.
        int port = contact_port(r);
        EXPECT_GE(port, 1024);
        EXPECT_LE(port, 4607);
        EXPECT_EQ(0, (port - 1024) & 512) << port;
        if (i == 1) {
            // The digest answer (user id, realm of the challenge, the password digest as secret) that SIPp
            // verified before it answered 200. Refreshes go without (stored challenges are not reused).
            EXPECT_TRUE(
                std::regex_search(r, std::regex("Authorization: Digest username=\"10086@127\\.0\\.0\\.1\", "
                                                "realm=\"127\\.0\\.0\\.1\", nonce=\"[^\"]+\", uri=\"" +
                                                proxy + "\", response=\"[0-9a-f]{32}\"")));
        }
    }
    EXPECT_EQ(std::string::npos, sent[0].find("Authorization:"));
    if (!keepalives.empty() && !sent.empty()) {
        EXPECT_EQ("127.0.0.1:" + std::to_string(contact_port(sent[0])), keepalives[0].from);
    }
}

// A registrar that challenges the unregistration (at SP_unregister, when SP_destroy ends the client, or
// both at once as a client does that unregisters on its way out) gets it again with the account's
// credentials, as the first REGISTER did, and answers 200.
enum class Unregistration
{
    kUnregister,
    kExit,
    kUnregisterThenExit
};

class SdkUnregistrationChallenged : public ::testing::TestWithParam<Unregistration>
{
};

TEST_P(SdkUnregistrationChallenged, IsAnsweredWithTheCredentials)
{
    const Unregistration how = GetParam();
    voice_without_devices();
    Service service;
    ASSERT_TRUE(start_registered(service, {.unregister_part = "unregister_challenge.xml"}));
    const std::string proxy = "sip:" + service.server_text();
    if (how != Unregistration::kExit) {
        EXPECT_EQ(0, SP_unregister());
    }
    if (how == Unregistration::kUnregister) {
        std::optional<SdkEvent> answered = events().wait_for(SP_EV_UNREGISTER, -1, 10s);
        ASSERT_TRUE(answered);
        EXPECT_EQ(describe({2, 0, "Unregistration on done.", 200}), describe(*answered))
            << "reported at once";
        answered = events().wait_for(SP_EV_UNREGISTER, -1, 10s);
        ASSERT_TRUE(answered) << service.log();
        EXPECT_EQ(describe({2, 0, "Unregistration on " + proxy + " done.", 200}), describe(*answered));
    }
    if (how != Unregistration::kUnregister) {
        EXPECT_EQ(0, SP_destroy());
    }
    ASSERT_EQ(0, service.wait_exit(10s)) << service.log();
    if (how == Unregistration::kUnregister) {
        EXPECT_EQ(0, SP_destroy());
    }
    std::vector<std::string> sent = registers(service);
    ASSERT_EQ(4u, sent.size()) << service.log();
    EXPECT_NE(std::string::npos, sent[2].find("Expires: 0\r\n"));
    EXPECT_NE(std::string::npos, sent[3].find("Expires: 0\r\n"));
    EXPECT_TRUE(
        std::regex_search(sent[3], std::regex("Authorization: Digest username=\"10086@127\\.0\\.0\\.1\", "
                                              "realm=\"127\\.0\\.0\\.1\", nonce=\"[0-9]+unreg[0-9]+\"")))
        << sent[3];
    EXPECT_TRUE(messages_starting(service.log(), "SIP/2.0 403").empty()) << service.log();
}

INSTANTIATE_TEST_SUITE_P(When, SdkUnregistrationChallenged,
                         ::testing::Values(Unregistration::kUnregister, Unregistration::kExit,
                                           Unregistration::kUnregisterThenExit),
                         [](const ::testing::TestParamInfo<Unregistration> &info) {
                             return info.param == Unregistration::kUnregister ? "AtUnregister"
                                    : info.param == Unregistration::kExit     ? "AtExit"
                                                                              : "AtUnregisterThenExit";
                         });

// Registrations the registrar refuses: (1, 0, text, code), with 503 for the server's own failure texts.
struct Refusal
{
    const char *name;
    const char *status_line;
    const char *reason;
    int code;
};

void PrintTo(const Refusal &row, std::ostream *os)
{
    *os << row.status_line;
}

class SdkRegistrationRefused : public ::testing::TestWithParam<Refusal>
{
};

TEST_P(SdkRegistrationRefused, ReportsTheFailureEvent)
{
    const Refusal &row = GetParam();
    voice_without_devices();
    Service service;
    std::string error;
    ASSERT_TRUE(
        service.start({.password = "not-the-subscriber's-digest", .refusal = row.status_line}, &error))
        << error;
    ASSERT_TRUE(start_sdk());
    std::optional<SdkEvent> reg = register_account(service.server_text());
    ASSERT_TRUE(reg) << service.log();
    EXPECT_EQ(
        describe({1, 0, "Registration on sip:" + service.server_text() + " failed: " + row.reason, row.code}),
        describe(*reg));
    EXPECT_EQ(0, service.wait_exit(10s)) << service.log();
    EXPECT_EQ(2u, registers(service).size()) << "a refused REGISTER is not sent again";
    EXPECT_EQ(describe_all({}), describe_all(events().drain(300ms)));
    EXPECT_EQ(0, SP_destroy());
}

INSTANTIATE_TEST_SUITE_P(Registrar, SdkRegistrationRefused,
                         ::testing::Values(Refusal{"WrongDigest", "403 Forbidden", "Forbidden", 403},
                                           Refusal{"ServerDown", "403 Server Down", "Server Down", 503}),
                         [](const ::testing::TestParamInfo<Refusal> &info) { return info.param.name; });

} // namespace
