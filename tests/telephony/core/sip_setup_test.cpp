// The SIP setup registry with its contexts, and the ENUM helpers.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "enum_lookup.h"
#include "log_capture.h"
#include "sip_setup.h"

namespace {

// The callbacks below are plain functions with no user data, so they report through these globals.
// SetUp zeroes the counters before each test; g_login_uri keeps its old text until the next login.
int g_init_calls, g_exit_calls, g_instances, g_logins;
std::string g_login_uri;

// Counts the call and reports success: the counter starts at 0, so the incremented value is above
// 0.
bool count_init()
{
    return ++g_init_calls > 0;
}
void count_exit()
{
    ++g_exit_calls;
}
void instance_up(SipSetupContext *)
{
    ++g_instances;
}
void instance_down(SipSetupContext *)
{
    --g_instances;
}
// Returns 7, neither 0 nor the -1 of the failure paths, so a test can tell that the callback's own
// result came back through the context.
int login(SipSetupContext *, const char *uri, const char *)
{
    ++g_logins;
    g_login_uri = uri;
    return 7;
}

class SipSetupTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        g_init_calls = g_exit_calls = g_instances = g_logins = 0;
        sip_setup_unregister_all();
    }
    void TearDown() override { sip_setup_unregister_all(); }
};

TEST_F(SipSetupTest, LookupIgnoresCaseAndInitialisesOnce)
{
    SipSetup full{"FullSetup", SIP_SETUP_CAP_LOGIN, 0,     count_init, count_exit,
                  instance_up, instance_down,       login, nullptr,    nullptr,
                  nullptr};
    // Capabilities of 0 draw the error logged at lookup. With no init callback either, the lookup
    // must still succeed.
    SipSetup idle{"Idle", 0, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
    sip_setup_register(&full);
    sip_setup_register(&idle);
    LogCapture log;
    EXPECT_EQ(sip_setup_lookup("fullsetup"), &full);
    EXPECT_EQ(sip_setup_lookup("FULLSETUP"), &full);
    EXPECT_EQ(g_init_calls, 1);
    EXPECT_EQ(full.initialized, 1);
    EXPECT_EQ(sip_setup_lookup("foo"), nullptr);
    EXPECT_TRUE(log.contains("no foo setup manager declared.", UA_LOG_WARNING));
    EXPECT_EQ(sip_setup_lookup("idle"), &idle); // still given out
    EXPECT_TRUE(log.contains("Idle SipSetup isn't capable of anything ?", UA_LOG_ERROR));

    // Must run while both setups are alive: they are locals, the registry hands out their
    // addresses, and unregistering writes `initialized` back to 0. Idle has no exit callback, so
    // the one exit counted is FullSetup's.
    sip_setup_unregister_all();
    EXPECT_EQ(g_exit_calls, 1);
    EXPECT_EQ(full.initialized, 0);
    EXPECT_EQ(sip_setup_lookup("fullsetup"), nullptr);
}

TEST_F(SipSetupTest, ContextLoginKeepsDomainAndUser)
{
    SipSetup full{"FullSetup", SIP_SETUP_CAP_LOGIN, 0,     nullptr, nullptr,
                  instance_up, instance_down,       login, nullptr, nullptr,
                  nullptr};
    // Only an address to compare: it points at an int, so nothing called with it may read it as a
    // proxy config.
    UaProxyConfig *account = reinterpret_cast<UaProxyConfig *>(&g_logins);
    SipSetupContext *ctx = sip_setup_context_new(&full, account);
    EXPECT_EQ(g_instances, 1);
    EXPECT_STREQ(ctx->domain, "");
    EXPECT_EQ(sip_setup_context_get_proxy_config(ctx), account);
    EXPECT_EQ(sip_setup_context_get_capabilities(ctx), unsigned(SIP_SETUP_CAP_LOGIN));

    LogCapture log;
    // Parsing comes before everything else: a bad address gives -1 without reaching the login
    // callback and leaves the domain empty.
    EXPECT_EQ(sip_setup_context_login_account(ctx, "not an address", "pw"), -1);
    EXPECT_TRUE(log.contains("Fail to parse not an address", UA_LOG_WARNING));
    EXPECT_EQ(g_logins, 0);
    EXPECT_STREQ(ctx->domain, "");

    // The callback gets the whole address, display name included, while the context keeps just the
    // parts: example.org and alice.
    EXPECT_EQ(sip_setup_context_login_account(ctx, "\"Me\" <sip:alice@example.org>", "pw"), 7);
    EXPECT_EQ(g_login_uri, "\"Me\" <sip:alice@example.org>");
    EXPECT_STREQ(ctx->domain, "example.org");
    EXPECT_STREQ(ctx->username, "alice");

    // Without the optional operations: -1 or null, after the domain and user (cut to 127) are kept.
    SipSetup bare{"Bare",  SIP_SETUP_CAP_PROXY_PROVIDER,
                  0,       nullptr,
                  nullptr, nullptr,
                  nullptr, nullptr,
                  nullptr, nullptr,
                  nullptr};
    SipSetupContext *bare_ctx = sip_setup_context_new(&bare, nullptr);
    const std::string user(200, 'u');
    EXPECT_EQ(sip_setup_context_login_account(bare_ctx, ("sip:" + user + "@h").c_str(), nullptr), -1);
    EXPECT_EQ(std::string(bare_ctx->username), user.substr(0, 127));
    char proxy[64];
    // The declared proxy capability does not stand in for the operation: Bare has the flag but a
    // null callback, and still gets -1.
    EXPECT_EQ(sip_setup_context_get_proxy(bare_ctx, nullptr, proxy, sizeof proxy), -1);
    EXPECT_EQ(sip_setup_context_logout(bare_ctx), -1);
    EXPECT_FALSE(sip_setup_context_can_lookup_buddies(bare_ctx));
    EXPECT_EQ(sip_setup_context_create_buddy_lookup_request(bare_ctx), nullptr);
    EXPECT_EQ(sip_setup_context_buddy_lookup_submit(bare_ctx, nullptr), -1);
    EXPECT_EQ(sip_setup_context_buddy_lookup_free(bare_ctx, nullptr), -1);
    sip_setup_context_free(bare_ctx);

    // Freeing calls instance_down, which takes g_instances from 1 to 0. The setup must outlive its
    // context for this.
    sip_setup_context_free(ctx);
    EXPECT_EQ(g_instances, 0);
}

TEST(Enum, TelephoneNumberTest)
{
    // Accepted texts hold "sip:" followed directly by digits, then at most blanks up to the end;
    // text before "sip:" is allowed. The domain is the digits reversed, a dot after each, then the
    // suffix: "x sip:42  " gives 2.4.e164.arpa. The '>' in "<sip:0>" is enough to refuse it.
    struct Row
    {
        const char *text;
        bool is_enum;
        const char *domain;
    } rows[] = {
        {"sip:12345", true, "5.4.3.2.1.e164.arpa"},
        {"sip:123 ", true, "3.2.1.e164.arpa"},
        {"<sip:0>", false, nullptr},
        {"x sip:42  ", true, "2.4.e164.arpa"},
        {"sip: 123", false, nullptr},
        {"sip:1 23", false, nullptr},
        {"sip:123a", false, nullptr},
        {"sip:123@host", false, nullptr},
        {"sip:+123", false, nullptr},
        {"sip:", false, nullptr},
        {"12345", false, nullptr},
        {"", false, nullptr},
    };
    for (const Row &row : rows) {
        // Reset for each row, so a refused text shows that the output stayed null. An accepted one
        // hands over a string the caller frees.
        char *domain = nullptr;
        EXPECT_EQ(is_enum(row.text, &domain), row.is_enum) << row.text;
        if (row.domain != nullptr) {
            ASSERT_NE(domain, nullptr);
            EXPECT_STREQ(domain, row.domain);
        } else {
            EXPECT_EQ(domain, nullptr) << row.text;
        }
        free(domain);
        // The domain output is optional: the answer must be the same without it.
        EXPECT_EQ(is_enum(row.text, nullptr), row.is_enum);
    }
    EXPECT_FALSE(is_enum(nullptr, nullptr));
}

TEST(Enum, DomainAndLookup)
{
    LogCapture log;
    char *domain = create_enum_domain("1234");
    EXPECT_STREQ(domain, "4.3.2.1.e164.arpa");
    EXPECT_TRUE(log.contains("enum domain for 1234 is 4.3.2.1.e164.arpa"));

    // Starts as a non-null pointer that is never read, so the null check below proves that the
    // failed lookup overwrote it.
    EnumLookupResult *res = reinterpret_cast<EnumLookupResult *>(&log);
    EXPECT_EQ(enum_lookup(domain, &res), -1);
    EXPECT_EQ(res, nullptr);
    EXPECT_TRUE(log.contains("Could not spawn the 'host' command.", UA_LOG_WARNING));
    free(domain);

    // Zeroed slots with only 0 and 9 filled: freeing has to pass over the empty ones between
    // instead of stopping at the first. The strings come from strdup because the result owns them.
    res = static_cast<EnumLookupResult *>(calloc(1, sizeof(EnumLookupResult)));
    res->sip_address[0] = strdup("sip:a@b");
    res->sip_address[9] = strdup("sip:c@d");
    enum_lookup_res_free(res); // leak-free under the sanitizer build
    enum_lookup_res_free(nullptr);
}

} // namespace
