// The core with its SIP setup providers and the ENUM path of the destination interpretation.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "core_harness.h"
#include "enum_lookup.h"
#include "log_capture.h"
#include "sip_setup.h"
#include "ua_friend.h"
#include "ua_proxy_config.h"

namespace {

using Statuses = std::vector<std::pair<std::string, int>>;

// The braces end the harness's life before the second look-up, so the same registry is seen first
// with a core running and then after its shut-down. The look-up ignores case here: "siplogin"
// finds the provider named "SipLogin".
TEST(CoreSipSetup, StartUpRegistersSipLoginAndShutDownEmptiesTheRegistry)
{
    {
        CoreHarness h;
        SipSetup *ss = sip_setup_lookup("siplogin");
        ASSERT_NE(ss, nullptr);
        EXPECT_STREQ(ss->name, "SipLogin");
        EXPECT_EQ(ss->capabilities, unsigned(SIP_SETUP_CAP_LOGIN));
        EXPECT_EQ(ss->initialized, 1);
        EXPECT_EQ(ss->login_account != nullptr && ss->init_instance != nullptr &&
                      ss->logout_account != nullptr,
                  true);
        EXPECT_EQ(ss->get_proxy, nullptr);
        EXPECT_EQ(ss->buddy_lookup_funcs, nullptr);
    }
    // The capture starts after the harness is gone, so the warning checked below comes from the
    // failed look-up and not from start-up or shut-down.
    LogCapture log;
    EXPECT_EQ(sip_setup_lookup("SipLogin"), nullptr);
    EXPECT_TRUE(log.contains("no SipLogin setup manager declared.", UA_LOG_WARNING));
}

TEST(CoreSipSetup, BuiltInAccountNamesNoProvider)
{
    CoreHarness h;
    ASSERT_EQ(ua_core_setup_account(&h.core, "sip:127.0.0.1:5999", "\"10086\"<sip:10086@127.0.0.1:5999>",
                                    "10086", "digest", "127.0.0.1:5999", 0, 1),
              0);
    // A provider's context comes into being in the core cycle, as the next test shows, so one
    // cycle has to pass before the null checks mean anything.
    ua_core_iterate(&h.core);
    UaProxyConfig *cfg = h.core.default_proxy;
    ASSERT_NE(cfg, nullptr);
    EXPECT_EQ(cfg->type, nullptr);
    EXPECT_EQ(ua_proxy_config_get_sip_setup_context(cfg), nullptr);
    EXPECT_EQ(h.core.bl_reqs, nullptr); // buddy look-ups stay inert
}

TEST(CoreSipSetup, SipLoginLogsTheAccountInAndOut)
{
    CoreHarness h;
    UaProxyConfig *cfg = ua_proxy_config_new();
    ua_proxy_config_set_identity(cfg, "sip:someone@127.0.0.1");
    ua_proxy_config_set_sip_setup(cfg, "siplogin");
    // Registration is switched on first so that finding it off after the cycle proves that
    // creating the context did it.
    ua_proxy_config_enable_register(cfg, 1);
    ASSERT_EQ(ua_core_add_proxy_config(&h.core, cfg), 0);
    ua_core_iterate(&h.core);
    SipSetupContext *ctx = ua_proxy_config_get_sip_setup_context(cfg);
    ASSERT_NE(ctx, nullptr);
    EXPECT_STREQ(ctx->funcs->name, "SipLogin");
    EXPECT_FALSE(ua_proxy_config_register_enabled(cfg)) << "the context turns registration off";
    EXPECT_STREQ(ua_proxy_config_get_addr(cfg), "sip:undefined");

    LogCapture log;
    // An address that does not parse must fail before anything changes: the identity, the
    // credentials and the registration switch are then checked to be as they were.
    EXPECT_EQ(sip_setup_context_login_account(ctx, "not an address", "pw"), -1);
    EXPECT_STREQ(ua_proxy_config_get_identity(cfg), "sip:someone@127.0.0.1");
    EXPECT_EQ(h.core.auth_info, nullptr);
    EXPECT_FALSE(ua_proxy_config_register_enabled(cfg));

    // The display name "x" is replaced by one made from the user part: "john.smith.x" gives "John
    // Smith". The address itself, with its host "h", is kept.
    EXPECT_EQ(sip_setup_context_login_account(ctx, "\"x\" <sip:john.smith.x@h>", "pw"), 0);
    EXPECT_TRUE(log.contains("SipLogin: done"));
    EXPECT_STREQ(ua_proxy_config_get_identity(cfg), "\"John Smith\" <sip:john.smith.x@h>");
    // The look-up passes no realm and finds the entry by user name alone. The entry has neither a
    // realm nor a separate user id.
    const UaAuthInfo *ai = ua_core_find_auth_info(&h.core, nullptr, "john.smith.x");
    ASSERT_NE(ai, nullptr);
    EXPECT_STREQ(ai->passwd, "pw");
    EXPECT_EQ(ai->userid, nullptr);
    EXPECT_EQ(ai->realm, nullptr);
    EXPECT_TRUE(ua_proxy_config_register_enabled(cfg));
    EXPECT_TRUE(cfg->commit) << "the account is applied";

    // Without a display name the name stays unset; without a password no credentials are added.
    EXPECT_EQ(sip_setup_context_login_account(ctx, "sip:jane.doe@h", nullptr), 0);
    EXPECT_STREQ(ua_proxy_config_get_identity(cfg), "<sip:jane.doe@h>");
    EXPECT_EQ(ua_core_find_auth_info(&h.core, nullptr, "jane.doe"), nullptr);

    EXPECT_EQ(sip_setup_context_logout(ctx), 0);
    EXPECT_FALSE(ua_proxy_config_register_enabled(cfg));
}

// A provider that looks buddies up: requests are kept until the test finishes them.
BuddyLookupRequest *g_submitted = nullptr;
// Counts the calls of buddy_free, so the test can tell that the core gave its finished request
// back exactly once.
int g_freed = 0;
// Zeroed memory leaves key and results null, so buddy_free can release a request that never got
// either. It comes from calloc because buddy_free uses free.
BuddyLookupRequest *buddy_create(SipSetupContext *)
{
    return static_cast<BuddyLookupRequest *>(calloc(1, sizeof(BuddyLookupRequest)));
}
// Nothing is looked up here: the pointer is kept so that the test can fill in the results and the
// status later, as a slow provider would.
int buddy_submit(SipSetupContext *, BuddyLookupRequest *req)
{
    g_submitted = req;
    return 0;
}
// The data of the results goes first, then the list nodes, then the key and the request itself,
// since the list can no longer be reached once the request is freed.
int buddy_free(SipSetupContext *, BuddyLookupRequest *req)
{
    for (MsList *it = req->results; it; it = it->next)
        free(it->data);
    ms_list_free(req->results);
    free(req->key);
    free(req);
    ++g_freed;
    return 0;
}

TEST(CoreSipSetup, ProviderLooksUpBuddiesOfTheDefaultAccount)
{
    CoreHarness h;
    // The account keeps its context until the core shuts down, after this test body.
    static BuddyLookupFuncs funcs{buddy_create, buddy_submit, buddy_free};
    // Every callback is null and the look-up table comes last. With no way to supply a proxy,
    // activation logs the error checked below but still creates the context.
    static SipSetup buddies{"Buddies", SIP_SETUP_CAP_PROXY_PROVIDER,
                            0,         nullptr,
                            nullptr,   nullptr,
                            nullptr,   nullptr,
                            nullptr,   nullptr,
                            &funcs};
    sip_setup_register(&buddies);
    UaProxyConfig *cfg = ua_proxy_config_new();
    ua_proxy_config_set_identity(cfg, "sip:me@buddies.test");
    ua_proxy_config_set_sip_setup(cfg, "buddies");
    ASSERT_EQ(ua_core_add_proxy_config(&h.core, cfg), 0);
    // Look-ups are made for the default account, so the provider's account has to be the default
    // before the friends are added.
    ua_core_set_default_proxy(&h.core, cfg);
    LogCapture log;
    ua_core_iterate(&h.core); // activates the provider (no proxy to give: the server stays)
    EXPECT_TRUE(log.contains("Could not retrieve proxy uri !", UA_LOG_ERROR));
    ASSERT_NE(ua_proxy_config_get_sip_setup_context(cfg), nullptr);

    UaFriend *carol = ua_friend_new_with_address("sip:carol@buddies.test");
    UaFriend *elsewhere = ua_friend_new_with_address("sip:dave@127.0.0.1");
    carol->subscribe = elsewhere->subscribe = false;
    ua_core_add_friend(&h.core, carol);
    ua_core_add_friend(&h.core, elsewhere);
    ua_core_iterate(&h.core);
    ASSERT_NE(g_submitted, nullptr) << "one request, for the friend served by the default account";
    EXPECT_STREQ(g_submitted->key, "sip:carol@buddies.test");
    EXPECT_EQ(g_submitted->status, BuddyLookupConnecting);
    EXPECT_EQ(ms_list_size(h.core.bl_reqs), 1);
    EXPECT_EQ(h.core.bl_refresh, 0);

    // From here the test plays the provider: it attaches a result, then marks the request done,
    // and the next cycle hands the result to the friend and frees the request.
    auto *info = static_cast<BuddyInfo *>(calloc(1, sizeof(BuddyInfo)));
    snprintf(info->sip_uri, sizeof info->sip_uri, "sip:Carol@buddies.test");
    g_submitted->results = ms_list_append(nullptr, info);
    g_submitted->status = BuddyLookupDone;
    ua_core_iterate(&h.core);
    EXPECT_EQ(carol->info, info);
    EXPECT_EQ(g_freed, 1);
    EXPECT_EQ(h.core.bl_reqs, nullptr);
    EXPECT_EQ(log.count_containing("sip:Carol@buddies.test has a BuddyInfo assigned"), 1);
    // This drops the test's own provider along with the built-in ones, so the built-in ones have
    // to be registered again before the harness shuts the core down.
    sip_setup_unregister_all();
    sip_setup_register_all(); // as the core left it
}

TEST(CoreSipSetup, DisplayNameOfADottedUserName)
{
    // The first two dotted parts are capitalised and joined by a blank, and later parts are
    // dropped: "a.b.c.d" gives "A B". An empty second part still leaves the blank, as in "John ".
    const char *rows[][2] = {
        {"john.smith.x", "John Smith"},
        {"john", "John"},
        {"john.", "John "},
        {"a.b.c.d", "A B"},
        {"", ""},
        {"9.x", "9 X"},
    };
    for (auto &row : rows) {
        char name[128];
        sip_login_display_name(row[0], name, sizeof name);
        EXPECT_STREQ(name, row[1]) << row[0];
    }
}

TEST(CoreDestination, TelephoneNumbersGoThroughEnum)
{
    CoreHarness h;
    LogCapture log;
    // The digits are reversed and dotted in front of e164.arpa, so 12345 becomes
    // 5.4.3.2.1.e164.arpa. The look-up command cannot be started here, which ends in a null
    // address and the second status.
    EXPECT_EQ(ua_core_interpret_url(&h.core, "sip:12345"), nullptr);
    EXPECT_EQ(h.statuses, (Statuses{{"Looking for telephone number destination...", 0},
                                    {"Could not resolve this number.", 0}}));
    EXPECT_TRUE(log.contains("enum domain for 12345 is 5.4.3.2.1.e164.arpa"));
    EXPECT_TRUE(log.contains("Could not spawn the 'host' command.", UA_LOG_WARNING));

    // Not ENUM (a blank between digits, a letter, a '+', a domain): parsed as addresses, without status.
    for (const char *text : {"sip:1 23", "sip:123a", "sip:+123", "sip:123@127.0.0.1"}) {
        // Cleared for every text, so that a status left by one row cannot be blamed on the next.
        h.statuses.clear();
        UaAddress *addr = ua_core_interpret_url(&h.core, text);
        EXPECT_TRUE(h.statuses.empty()) << text;
        if (addr)
            ua_address_destroy(addr);
    }
    h.statuses.clear();
    EXPECT_EQ(ua_core_interpret_url(&h.core, "<sip:42  "), nullptr) << "trailing blanks are still ENUM";
    EXPECT_EQ(h.statuses.size(), 2u);
}

TEST(CoreDestination, LookUpRefusesDomainsACommandLineCouldSplit)
{
    LogCapture log;
    // The rows cover a semicolon, a blank with a substitution, a leading dash that would read as
    // an option, an empty name and backticks. Five rows must give five refusals in the log, with
    // the result pointer left null.
    for (const char *domain : {"1.e164.arpa;reboot", "1.e164.arpa $(id)", "-x", "", "a`b`"}) {
        EnumLookupResult *res = nullptr;
        EXPECT_EQ(enum_lookup(domain, &res), -1) << domain;
        EXPECT_EQ(res, nullptr);
    }
    EXPECT_EQ(log.count_containing("Not an ENUM domain"), 5);
    EXPECT_EQ(log.count_containing("Cannot run"), 0) << "nothing reaches the spawn helper";
}

} // namespace
