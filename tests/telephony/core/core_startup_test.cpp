// The SIP core as the SDK starts it: built-in state, payload types and codecs, the SIP port bands, the
// User-Agent, the status texts of the catalogue, destination interpretation and the dial rules.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "core_fixture.h"
#include "ua_payload_number.h"
#include "ua_payload_usability.h"
#include "ua_status_texts.h"

namespace {

using coretest::CoreFixture;
using coretest::Status;

// Adds nothing to CoreFixture: the class gives these tests their suite name, while the core, the
// recorded statuses and the far end are inherited.
class CoreStartup : public CoreFixture
{
};

// A copy of the compared parts of a PayloadType, so that whole lists can be checked with one
// EXPECT_EQ, order included.
struct Payload
{
    int number;
    std::string mime;
    std::string fmtp;
    bool enabled;
    // The enabled flag counts in the comparison, so a test that does not care about it has to
    // level it first, as the check of the assigned payloads does.
    bool operator==(const Payload &o) const
    {
        return number == o.number && mime == o.mime && fmtp == o.fmtp && enabled == o.enabled;
    }
};
// Lets a failed comparison print readable entries. It has to stay in the namespace of Payload,
// where argument-dependent look-up finds it for the test library.
std::ostream &operator<<(std::ostream &os, const Payload &p)
{
    return os << p.number << " " << p.mime << " [" << p.fmtp << "] " << (p.enabled ? "on" : "off");
}

// Strings are copied, so the result stays valid if the core's list changes later. A null MIME type
// or format becomes an empty string, and a null list gives an empty vector.
std::vector<Payload> payloads(const MsList *list)
{
    std::vector<Payload> out;
    for (const MsList *it = list; it; it = it->next) {
        auto *pt = static_cast<const PayloadType *>(it->data);
        out.push_back({ua_payload_type_get_number(pt), pt->mime_type ? pt->mime_type : "",
                       pt->recv_fmtp ? pt->recv_fmtp : "", (pt->flags & UA_PAYLOAD_TYPE_ENABLED) != 0});
    }
    return out;
}

TEST_F(CoreStartup, BuiltInStateAfterStartUp)
{
    ASSERT_FALSE(statuses.empty());
    // Looks at the first status, not the last: "Ready" has to come before anything else the
    // start-up may report.
    EXPECT_EQ(statuses.front(), (Status{"Ready", 200}));
    EXPECT_EQ(core.state, UA_GLOBAL_ON);
    EXPECT_EQ(core.max_calls, 1); // "max_calls" reads 10 and is replaced
    EXPECT_EQ(core.inc_timeout, 120);
    EXPECT_EQ(core.keepalive_period, 20000);
    EXPECT_EQ(core.audio_rtp_port, 15004);
    EXPECT_EQ(core.presence_status, SalPresenceOnline);
    EXPECT_TRUE(core.network_reachable);
    EXPECT_FALSE(core.auto_net_state_mon_active);
    EXPECT_EQ(core.default_proxy, nullptr);
    EXPECT_EQ(core.proxies, nullptr);
    EXPECT_EQ(core.call_logs, nullptr);

    // The assigned payload types (fixed numbers), and the codec list of an empty configuration with no
    // voice engine: every name counts as supported.
    std::vector<Payload> assigned = payloads(core.assigned_payloads);
    // The flag is levelled because this check is about numbers, names, formats and their order.
    // Which codecs are on is checked on the codec list below.
    for (Payload &p : assigned)
        p.enabled = false;
    EXPECT_EQ(assigned, (std::vector<Payload>{{101, "telephone-event", "0-11", false},
                                              {103, "ISAC", "", false},
                                              {18, "G729", "annexb=no", false}}));
    std::vector<Payload> codecs = payloads(core.codecs);
    std::vector<Payload> enabled;
    for (const Payload &p : codecs)
        if (p.enabled)
            enabled.push_back(p);
    // The order matters as well: ISAC stands before G729. An enabled telephone-event would show up
    // here as an extra entry.
    EXPECT_EQ(enabled, (std::vector<Payload>{{103, "ISAC", "", true}, {18, "G729", "annexb=no", true}}));
    bool dtmf_listed_off = false;
    // Being absent from the enabled list could also mean that telephone-event is missing
    // altogether, so this loop makes sure it is listed and switched off.
    for (const Payload &p : codecs)
        dtmf_listed_off |= p.mime == "telephone-event" && !p.enabled;
    EXPECT_TRUE(dtmf_listed_off);
}

TEST_F(CoreStartup, SipPortLiesInTheFourBandsAndOnlyUdpIsOpened)
{
    // The mask 0xDFF keeps the low nine bits (0 to 511) and the bits worth 1024 and 2048. Added to
    // 1024 this gives four bands starting at 1024, 2048, 3072 and 4096, each 512 ports wide.
    int port = core.transports.udp_port;
    bool in_band = (port >= 1024 && port <= 1535) || (port >= 2048 && port <= 2559) ||
                   (port >= 3072 && port <= 3583) || (port >= 4096 && port <= 4607);
    EXPECT_TRUE(in_band) << port;
    EXPECT_EQ(core.transports.tcp_port, 0);
    EXPECT_EQ(core.transports.tls_port, 0);
    EXPECT_EQ(core.transports.dtls_port, 0);
    // The offset keeps the bit of value 512 clear for every generator value.
    for (int value : {0, 0x1FF, 0x200, 0x5FF, 0xDFF, 0xFFF, 0x7FFFFFFF}) {
        // Repeats the port formula on chosen values instead of starting a core for each. For
        // example 0x200 masks to 0 and gives 1024, 0x5FF gives 2559, and 0xFFF masks to 0xDFF,
        // which is 3583, and gives the top port 4607.
        int p = 1024 + (value & 0xDFF);
        EXPECT_EQ((p - 1024) & 0x200, 0) << value;
        EXPECT_LE(p, 4607);
    }
}

// When the drawn port is taken the transport binds another one: the core must then announce that one.
TEST(CoreSipPort, TakenPortMovesTheCoreAndItsContactToThePortInUse)
{
    // Uses the same formula as the core to know its port beforehand. The prediction holds while
    // the second lasts, so the steps from here to ua_core_init must stay quick.
    int drawn = 1024 + (random_number() & 0xDFF); // what the core draws within this second
    int blocker = socket(AF_INET, SOCK_DGRAM, 0);
    // The address stays zero, which is INADDR_ANY, so the port is taken on all local IPv4
    // addresses.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(drawn));
    // Taken either by this socket or already by another program.
    bool taken = bind(blocker, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0 || errno == EADDRINUSE;
    ASSERT_TRUE(taken) << drawn;
    ua_core_set_user_agent_parts("windows", "q_v1.2.0", "pl", "2.0.1.5", "pl", "pl");
    UaCore core{};
    UaCoreCallbacks vt{};
    ASSERT_EQ(ua_core_init(&core, &vt, "", nullptr, nullptr), 0);
    // The blocker has to stay open until ua_core_init has bound its port: closed earlier, it would
    // leave the drawn port free and the core would have no reason to move.
    close(blocker);
    EXPECT_NE(core.transports.udp_port, drawn);
    coretest::FarEnd far;
    // Handed to the waits below, so that the core keeps cycling while the far end waits for its
    // messages.
    auto pump = [&] { ua_core_iterate(&core); };
    // Written by hand so that the check does not depend on the core's own idea of its port: a 200
    // answer shows that a socket really listens where the core says it does. The empty line at the
    // end closes the message.
    std::string options = "OPTIONS sip:1001@127.0.0.1:" + std::to_string(core.transports.udp_port) +
                          " SIP/2.0\r\nVia: SIP/2.0/UDP " + far.host_port() +
                          ";branch=z9hG4bKopt1;rport\r\nFrom: <sip:3003@" + far.host_port() +
                          ">;tag=o1\r\nTo: <sip:1001@127.0.0.1>\r\nCall-ID: opt1@far\r\nCSeq: 1 OPTIONS\r\n"
                          "Max-Forwards: 70\r\nContent-Length: 0\r\n\r\n";
    far.send(options, core.transports.udp_port);
    osip_message_t *ok = far.response(200, 5000, pump);
    EXPECT_NE(ok, nullptr);
    if (ok)
        osip_message_free(ok);
    // The REGISTER's Contact names the same port.
    std::string server = far.host_port();
    ASSERT_EQ(ua_core_setup_account(&core, ("sip:" + server).c_str(),
                                    ("\"\"<sip:1001@" + server + ">").c_str(), "1001", "", "127.0.0.1", 0, 1),
              0);
    osip_message_t *reg = far.request("REGISTER", 5000, pump);
    ASSERT_NE(reg, nullptr);
    osip_contact_t *contact = nullptr;
    osip_message_get_contact(reg, 0, &contact);
    ASSERT_NE(contact, nullptr);
    // The port is null when a URI does not name one, so this must be known before atoi reads it.
    // The contact belongs to the REGISTER, which is therefore freed after the check.
    ASSERT_NE(contact->url->port, nullptr);
    EXPECT_EQ(atoi(contact->url->port), core.transports.udp_port);
    osip_message_free(reg);
    // No fixture cleans up here, so the test shuts its own core down.
    ua_core_uninit(&core);
}

TEST_F(CoreStartup, UserAgentAndBrandTagsReachTheStack)
{
    // The stack's string is copied while the lock is held, and the lock is released before the
    // call is placed.
    SipStackLockGuard lock1;
    std::string ua = g_sipstack.user_agent ? g_sipstack.user_agent : "";
    lock1.unlock();
    EXPECT_EQ(ua, "windows_q_v1.2.0_pl_2.0.1.5");
    // The INVITE on the wire carries it, and the brand parameter on From and To.
    ASSERT_NE(place_call(), nullptr);
    osip_header_t *h = nullptr;
    // Index 0 asks for the first User-Agent header. The header stays part of the INVITE, so it is
    // not freed here.
    osip_message_get_user_agent(invite, 0, &h);
    ASSERT_NE(h, nullptr);
    EXPECT_STREQ(h->hvalue, "windows_q_v1.2.0_pl_2.0.1.5");
    osip_generic_param_t *brand = nullptr;
    // The cast is needed because the library takes the parameter name as a non-const char pointer,
    // and the literal is not meant to be changed.
    osip_from_param_get_byname(invite->from, const_cast<char *>("brand"), &brand);
    ASSERT_NE(brand, nullptr);
    EXPECT_STREQ(brand->gvalue, "pl");
}

// The catalogue the SDK's mapping is written against holds the system's texts byte for byte.
TEST(CoreStatusTexts, CatalogueHoldsTheSystemTexts)
{
    // The right-hand strings are typed out instead of reusing the macros, so a changed macro fails
    // here. Formats are compared unexpanded, with their %s, and the autoanswer suffix keeps the
    // leading blank that separates it from the text before it.
    const std::pair<const char *, const char *> texts[] = {
        {UA_STATUS_READY, "Ready"},
        {UA_STATUS_REGISTRATION_OK, "Registration on %s successful."},
        {UA_STATUS_UNREGISTRATION_OK, "Unregistration on %s done."},
        {UA_STATUS_UNREGISTER_ALL, "Unregistration on done."},
        {UA_STATUS_REGISTRATION_FAILED, "Registration on %s failed: %s"},
        {UA_STATUS_NO_RESPONSE_TIMEOUT, "no response timeout"},
        {UA_STATUS_CONTACTING, "Contacting"},
        {UA_STATUS_COULD_NOT_CALL, "Could not call"},
        {UA_STATUS_REMOTE_RINGING, "Remote ringing..."},
        {UA_STATUS_EARLY_MEDIA, "Early media."},
        {UA_STATUS_CONNECTED_BY, "Connected. By %s."},
        {UA_STATUS_CONNECTED_ON_HOLD, "Connected. By %s - on hold."},
        {UA_STATUS_CALL_PAUSED_WITH, "Call with %s is paused."},
        {UA_STATUS_CALL_RESUMED, "Call resumed."},
        {UA_STATUS_CALL_ANSWERED, "call answered."},
        {UA_STATUS_CALL_TERMINATED, "Call terminated."},
        {UA_STATUS_CALL_ENDED, "Call ended"},
        {UA_STATUS_CALL_ABORTED, "Call aborted"},
        {UA_STATUS_IS_CONTACTING_YOU, "is contacting you"},
        {UA_STATUS_AUTOANSWER_SUFFIX, " and asked autoanswer."},
        {UA_STATUS_PAUSED_BY_REMOTE, "We are paused by other party."},
        {UA_STATUS_UPDATED_BY_REMOTE, "Call is updated by remote."},
        {UA_STATUS_RESUMED_BY_REMOTE, "We have been resumed."},
        {UA_STATUS_PAUSING, "Pausing the current call..."},
        {UA_STATUS_RESUMING_WITH, "Resuming the call with %s"},
        {UA_STATUS_TRANSFERRED_TO, "We are transferred to %s"},
        {UA_STATUS_LOOKING_FOR_NUMBER, "Looking for telephone number destination..."},
        {UA_STATUS_COULD_NOT_RESOLVE, "Could not resolve this number."},
        {UA_STATUS_NO_RESPONSE, "No response."},
        {UA_STATUS_PROTOCOL_ERROR, "Protocol error."},
        {UA_STATUS_CALL_DECLINED, "Call declined."},
        {UA_STATUS_USER_BUSY, "User is busy."},
        {UA_STATUS_REDIRECTED, "Redirected"},
        {UA_STATUS_TEMPORARILY_UNAVAILABLE, "User is temporarily unavailable."},
        {UA_STATUS_DO_NOT_DISTURB, "User does not want to be disturbed."},
        {UA_STATUS_INCOMPATIBLE_MEDIA, "Incompatible media parameters."},
        {UA_STATUS_ACCOUNT_EXPIRED, "Account has expired"},
        {UA_STATUS_BALANCE_NOT_ENOUGH, "Field's balance is not enough"},
        {UA_STATUS_SERVER_UNREACHABLE, "Server unreachable"},
        {UA_STATUS_ACCOUNT_FROZEN, "Account has frozen"},
        {UA_STATUS_PROXY_AUTH_FALSE, "Proxy Auth false!!"},
        {UA_STATUS_CALL_FAILED, "Call failed."},
    };
    for (const auto &t : texts)
        EXPECT_STREQ(t.first, t.second);
}

TEST(CoreCallStateNames, EveryStateHasItsName)
{
    // The position in this array is the numeric value of the state, from UaCallIdle at 0 to
    // UaCallReleased at 18. A state inserted in the middle would shift all the names after it.
    const char *names[] = {"UaCallIdle",
                           "UaCallIncomingReceived",
                           "UaCallOutgoingInit",
                           "UaCallOutgoingProgress",
                           "UaCallOutgoingRinging",
                           "UaCallOutgoingEarlyMedia",
                           "UaCallConnected",
                           "UaCallStreamsRunning",
                           "UaCallPausing",
                           "UaCallPaused",
                           "UaCallResuming",
                           "UaCallRefered",
                           "UaCallError",
                           "UaCallEnd",
                           "UaCallPausedByRemote",
                           "UaCallUpdatedByRemote",
                           "UaCallIncomingEarlyMedia",
                           "UaCallUpdated",
                           "UaCallReleased"};
    for (int i = 0; i < 19; i++)
        EXPECT_STREQ(ua_call_state_to_string(i), names[i]) << i;
    // One past the last state and one below the first: numbers outside 0 to 18 must give a fixed
    // text and not read past the table.
    EXPECT_STREQ(ua_call_state_to_string(19), "undefined state");
    EXPECT_STREQ(ua_call_state_to_string(-1), "undefined state");
}

// ---- destinations ----

class CoreDestination : public CoreFixture
{
  protected:
    // Turns the outcome into a string so that success and failure can be compared alike, "(null)"
    // standing for no address. Both the address and its text belong to the caller and are released
    // here.
    std::string interpret(const char *text)
    {
        UaAddress *addr = ua_core_interpret_url(&core, text);
        if (!addr)
            return "(null)";
        char *s = ua_address_as_string_uri_only(addr);
        std::string out = s;
        free(s);
        ua_address_destroy(addr);
        return out;
    }
};

TEST_F(CoreDestination, DestinationsWithoutAccount)
{
    // Removes what the start-up reported, "Ready" among it, so that the empty check below speaks
    // for the three interpretations alone.
    statuses.clear();
    // A text with a user and a domain needs no account: it just gets "sip:" put in front.
    EXPECT_EQ(interpret("12345@example.net"), "sip:12345@example.net");
    EXPECT_EQ(interpret("sip:2002@example.net:5070"), "sip:2002@example.net:5070");
    EXPECT_EQ(interpret("2002"), "(null)"); // a plain number and no account
    EXPECT_TRUE(statuses.empty());
    {
        LogCapture log;
        // A user with no host after the "@" does not parse. That is told through the warning
        // callback, not through a status.
        EXPECT_EQ(interpret("sip:a@"), "(null)");
    }
    ASSERT_FALSE(warnings.empty());
    EXPECT_EQ(warnings.back(),
              "Could not parse given sip address. A sip url usually looks like sip:user@domain");
    // "sip:" and a telephone number: the number look-up finds nothing.
    EXPECT_EQ(interpret("sip:8601012345"), "(null)");
    EXPECT_EQ(statuses, (std::vector<Status>{{"Looking for telephone number destination...", 0},
                                             {"Could not resolve this number.", 0}}));
}

TEST_F(CoreDestination, PlainNumberGoesToTheAccountsDomainWithItsDialRules)
{
    ASSERT_EQ(setup_account(false), 0);
    // The account's domain includes the port, so the expected addresses below carry it too.
    std::string domain = far.host_port();
    EXPECT_EQ(interpret("013800000000"), "sip:013800000000@" + domain); // display name dropped
    // Brackets, blanks and hyphens are dropped before the domain is added: "(010) 123-45" becomes
    // 01012345.
    EXPECT_EQ(interpret("(010) 123-45"), "sip:01012345@" + domain);
    // With this rule on, a leading "+" is written as "00", so +12345 becomes 0012345.
    ua_proxy_config_set_dial_escape_plus(core.default_proxy, 1);
    EXPECT_EQ(interpret("+12345"), "sip:0012345@" + domain);
    // The text brings its own domain, so neither the account's domain nor its dial rules are
    // applied.
    EXPECT_EQ(interpret("alice@example.net"), "sip:alice@example.net");
}

TEST(CoreDialRules, NormalisationTable)
{
    // Each row is one run of the rules, with a null prefix meaning that none is set. With prefix
    // 9, ten digits lose their first before the prefix is added, so 0123456789 gives 9123456789.
    // With prefix 00 and size 4, 12345 would become 0012345 but is cut to three characters, 001.
    struct Case
    {
        const char *number;
        const char *prefix;
        bool escape_plus;
        size_t size;
        const char *expected;
    } cases[] = {
        {"+12345", nullptr, true, 128, "0012345"},
        {"+12345", nullptr, false, 128, "+12345"},
        {"0123456789", "9", false, 128, "9123456789"}, // 10 digits lose the first
        {"123456789", "9", false, 128, "9123456789"},
        {"12345678901", "9", false, 128, "12345678901"}, // 11 digits: no prefix
        {"+123456789", "9", false, 128, "+123456789"},   // '+' numbers get no prefix
        {"(010) 123-45", nullptr, false, 128, "01012345"},
        {"12ab", "9", true, 128, "12ab"}, // not a phone number
        {"12345", "00", true, 4, "001"},  // cut to size - 1
        {"+1", nullptr, true, 2, "+"},    // no room for "00"
        {"+12345", "9", true, 128, "0012345"},
    };
    for (const Case &c : cases) {
        // A new account for every row, so that a prefix set by one cannot reach the next.
        UaProxyConfig *cfg = ua_proxy_config_new();
        if (c.prefix)
            ua_proxy_config_set_dial_prefix(cfg, c.prefix);
        ua_proxy_config_set_dial_escape_plus(cfg, c.escape_plus);
        char out[128];
        // The buffer starts full of "x", so a result without its closing zero would run on into
        // them and fail the comparison.
        memset(out, 'x', sizeof out);
        ua_proxy_config_normalize_number(cfg, c.number, out, c.size);
        EXPECT_STREQ(out, c.expected)
            << c.number << " prefix " << (c.prefix ? c.prefix : "-") << " size " << c.size;
        ua_proxy_config_destroy(cfg);
    }
}

// ---- the SDK's account ----

class CoreAccount : public CoreFixture
{
};

TEST_F(CoreAccount, AccountThatCannotBeAddedGivesMinusOneAndLeavesNothing)
{
    std::string server = far.host_port();
    struct Case
    {
        // Every row spoils one of the two values and keeps the other usable, so a failure points
        // at the part that was accepted wrongly.
        std::string proxy;
        std::string identity;
    } cases[] = {
        {"", "\"\"<sip:1001@" + server + ">"},
        {"sip:" + server, ""},
        {"sip:" + server, "\"\"<sip:@" + server + ">"}, // no user part
        {"sip:" + server, "not an address"},
        {"sip:a@", "\"\"<sip:1001@" + server + ">"}, // a server that does not parse
    };
    for (const Case &c : cases) {
        // A user and a password are passed as well, so credentials stored before the account was
        // refused would show up in auth_info.
        EXPECT_EQ(ua_core_setup_account(&core, c.proxy.c_str(), c.identity.c_str(), "1001", "digest",
                                        "127.0.0.1", 0, 1),
                  -1)
            << c.proxy << " " << c.identity;
        EXPECT_EQ(core.proxies, nullptr);
        // A refused account must not wait for its delayed destruction either: it was never added,
        // so there is nothing to take away later.
        EXPECT_EQ(core.removed_proxies, nullptr);
        EXPECT_EQ(core.default_proxy, nullptr);
        EXPECT_EQ(core.auth_info, nullptr) << c.proxy << " " << c.identity;
    }
}

TEST_F(CoreAccount, AccountIsAddedWithItsCredentialsAndRegistersOnTheNextCycle)
{
    ASSERT_EQ(setup_account(true, "0123456789abcdef0123456789abcdef"), 0);
    ASSERT_NE(core.default_proxy, nullptr);
    UaProxyConfig *cfg = core.default_proxy;
    std::string server = far.host_port();
    EXPECT_STREQ(cfg->reg_proxy, ("sip:" + server).c_str());
    EXPECT_STREQ(cfg->reg_identity, ("\"\"<sip:1001@" + server + ">").c_str());
    EXPECT_EQ(cfg->expires, 3600);
    EXPECT_EQ(cfg->reg_route, nullptr);
    // Adding the account sends nothing yet. The state moves to UaRegistrationProgress in the core
    // cycle further down.
    EXPECT_EQ(cfg->state, UaRegistrationNone);
    ASSERT_EQ(ms_list_size(core.auth_info), 1);
    auto *ai = static_cast<const UaAuthInfo *>(core.auth_info->data);
    EXPECT_STREQ(ai->username, "1001");
    EXPECT_STREQ(ai->userid, "1001@127.0.0.1");
    // The value is kept as the password exactly as given, and ha1 stays null although the text has
    // the length of an MD5 hash in hex.
    EXPECT_STREQ(ai->passwd, "0123456789abcdef0123456789abcdef");
    // The realm is stored with its quotation marks as part of the text.
    EXPECT_STREQ(ai->realm, "\"127.0.0.1\"");
    EXPECT_EQ(ai->ha1, nullptr);

    iterate();
    EXPECT_EQ(cfg->state, UaRegistrationProgress);
    osip_message_t *reg = far.request("REGISTER");
    ASSERT_NE(reg, nullptr);
    osip_header_t *expires = nullptr;
    osip_message_get_expires(reg, 0, &expires);
    ASSERT_NE(expires, nullptr);
    // The header must agree with the account's expires value of 3600 checked above.
    EXPECT_STREQ(expires->hvalue, "3600");
    osip_message_free(reg);
}

// The REGISTER goes through the server (its loose Route) to the registrar of the identity's host and port.
TEST_F(CoreAccount, RegisterIsAddressedToTheIdentitysHostThroughTheServer)
{
    // A second far end, named by the identity alone. The account's server stays "far", so the
    // address a REGISTER names and the place it is sent to can be told apart.
    coretest::FarEnd registrar;
    struct Case
    {
        std::string identity;
        std::string request_uri;
    } cases[] = {
        {"\"\"<sip:1001@" + registrar.host_port() + ">", "sip:" + registrar.host_port()},
        {"\"\"<sip:1001@127.0.0.1>", "sip:127.0.0.1:5060"}, // the port is written out
    };
    for (const Case &c : cases) {
        ASSERT_EQ(ua_core_setup_account(&core, ("sip:" + far.host_port()).c_str(), c.identity.c_str(), "1001",
                                        "", "127.0.0.1", 0, 1),
                  0);
        iterate();
        osip_message_t *reg = far.request("REGISTER");
        ASSERT_NE(reg, nullptr) << c.identity;
        char *uri = nullptr;
        osip_uri_to_str(reg->req_uri, &uri);
        // The request URI takes host and port from the identity, not from the server. An identity
        // without a port gives 5060.
        EXPECT_STREQ(uri, c.request_uri.c_str());
        osip_free(uri);
        osip_message_free(reg);
    }
    // Nothing may arrive here even though the first REGISTER names this registrar: both were
    // received by "far". The wait is short because silence is the expected outcome.
    EXPECT_EQ(registrar.request("REGISTER", 200), nullptr);
}

TEST_F(CoreAccount, ReplacedAccountIsDestroyedSixWholeSecondsAfterItsRemoval)
{
    ASSERT_EQ(setup_account(false), 0);
    UaProxyConfig *first = core.default_proxy;
    // The replacement uses another server, so the log line at the end can be matched to the old
    // account by its address.
    coretest::FarEnd other;
    std::string server = other.host_port();
    ASSERT_EQ(ua_core_setup_account(&core, ("sip:" + server).c_str(),
                                    ("\"\"<sip:1001@" + server + ">").c_str(), "1001", "", "127.0.0.1", 0, 0),
              0);
    EXPECT_NE(core.default_proxy, first);
    EXPECT_EQ(ms_list_size(core.proxies), 1);
    // The replaced account is not freed at once: it moves from the active list to the removed one,
    // and later cycles decide when it goes.
    ASSERT_EQ(ms_list_size(core.removed_proxies), 1);
    LogCapture log;
    // The test moves the fixture's clock instead of waiting. After five seconds a cycle must still
    // keep the old account, and one second more, six in all, must clear it.
    now += 5;
    iterate();
    EXPECT_EQ(ms_list_size(core.removed_proxies), 1);
    now += 1;
    iterate();
    EXPECT_EQ(core.removed_proxies, nullptr);
    EXPECT_TRUE(log.contains("clearing proxy config for [sip:" + far.host_port() + "]"));
}

TEST_F(CoreAccount, UnregisterAllReportsAtOnceEvenWithoutAccount)
{
    statuses.clear();
    // No cycle follows: the status and the new state have to be there as soon as the call returns,
    // and with no account there is no server name to put in the text.
    ua_core_unregister_all(&core);
    EXPECT_EQ(statuses, (std::vector<Status>{{"Unregistration on done.", 200}}));
    EXPECT_EQ(core.state, UA_GLOBAL_SHUTDOWN);
}

} // namespace
