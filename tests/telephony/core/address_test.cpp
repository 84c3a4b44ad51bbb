/*
 * Checks how SIP addresses are parsed, printed, edited, cloned and compared, then the transport
 * names and the login record of the sal_ layer. Addresses come from parse(), whose smart pointer
 * destroys them when the test ends, and printed forms go through text_of(), which frees the
 * returned text. The sal_ calls take the same address object as the ua_ ones, so tests mix the
 * two. Where a message is expected, a LogCapture is set up before the call that logs it.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "sal_auth_info.h"
#include "telephony/core/log_capture.h"
#include "ua_address.h"

namespace {

struct AddressDeleter
{
    void operator()(UaAddress *a) const { ua_address_destroy(a); }
};
using AddressPtr = std::unique_ptr<UaAddress, AddressDeleter>;

AddressPtr parse(const char *text)
{
    return AddressPtr(ua_address_new(text));
}

// Takes over a text that a printing call allocated: copies it, then frees it. Null becomes
// "(null)", because a std::string must not be built from a null pointer; free() accepts null.
std::string text_of(char *owned)
{
    std::string out = owned != nullptr ? owned : "(null)";
    free(owned);
    return out;
}

// For the getters, whose text stays with the address, so nothing is freed here. Null reads as
// "(null)", which lets a table row expect a missing part.
std::string str(const char *text)
{
    return text != nullptr ? text : "(null)";
}

} // namespace

TEST(UaAddress, ParsesNameAddressesAndUris)
{
    // A missing port reads as 5060 but is not added in print, while a written :5060 is kept.
    // Parameters inside the angle brackets belong to the URI and show in both printed forms; those
    // after the bracket, such as ;tag=abc, show only in the whole address. An empty quoted name
    // reads as null yet still prints as a pair of quotes.
    const struct
    {
        const char *text;
        const char *display, *user, *domain;
        int port;
        const char *printed;
        const char *uri;
    } cases[] = {
        {"sip:alice@example.org", "(null)", "alice", "example.org", 5060, "<sip:alice@example.org>",
         "sip:alice@example.org"},
        {"  <sip:100@1.2.3.4:5061>", "(null)", "100", "1.2.3.4", 5061, "<sip:100@1.2.3.4:5061>",
         "sip:100@1.2.3.4:5061"},
        {"\"Alice B\" <sip:alice@h;transport=tcp>;tag=abc", "Alice B", "alice", "h", 5060,
         "\"Alice B\" <sip:alice@h;transport=tcp>;tag=abc", "sip:alice@h;transport=tcp"},
        {"Bob <sip:bob@h:5080>", "Bob", "bob", "h", 5080, "\"Bob\" <sip:bob@h:5080>", "sip:bob@h:5080"},
        {"\"\"<sip:100@1.2.3.4:5060>", "(null)", "100", "1.2.3.4", 5060, "\"\" <sip:100@1.2.3.4:5060>",
         "sip:100@1.2.3.4:5060"},
        {"sip:1.2.3.4", "(null)", "(null)", "1.2.3.4", 5060, "<sip:1.2.3.4>", "sip:1.2.3.4"},
    };
    for (const auto &c : cases) {
        AddressPtr a = parse(c.text);
        ASSERT_NE(a, nullptr) << c.text;
        EXPECT_EQ(str(ua_address_get_display_name(a.get())), c.display) << c.text;
        EXPECT_EQ(str(ua_address_get_username(a.get())), c.user) << c.text;
        EXPECT_EQ(str(ua_address_get_domain(a.get())), c.domain) << c.text;
        EXPECT_EQ(ua_address_get_port_int(a.get()), c.port) << c.text;
        EXPECT_EQ(text_of(ua_address_as_string(a.get())), c.printed) << c.text;
        EXPECT_EQ(text_of(ua_address_as_string_uri_only(a.get())), c.uri) << c.text;
    }
}

TEST(UaAddress, BadTextsGiveNullAndLog)
{
    LogCapture log;
    // Nothing, only spaces, no URI, a bracket left open and a quote left open. The message carries
    // the text in square brackets, so each round looks for its own line although one capture
    // serves the whole loop.
    for (const char *text : {"", "   ", "no address", "<sip:alice@h", "\"unterminated <sip:a@h>"}) {
        EXPECT_EQ(parse(text), nullptr) << text;
        EXPECT_TRUE(log.contains(std::string("Cannot create UaAddress, bad uri [") + text + "]")) << text;
    }
    EXPECT_EQ(ua_address_new(nullptr), nullptr);
}

TEST(UaAddress, CleanDropsTagsAndUriParameters)
{
    // Parameters of both kinds go, those of the URI (transport, lr) and those behind the bracket
    // (tag, x); the display name, user, host and port 5070 stay.
    AddressPtr a = parse("\"A\" <sip:alice@h:5070;transport=tcp;lr>;tag=1234;x=y");
    ASSERT_NE(a, nullptr);
    ua_address_clean(a.get());
    EXPECT_EQ(text_of(ua_address_as_string(a.get())), "\"A\" <sip:alice@h:5070>");
}

TEST(UaAddress, SettersReplaceOrClearParts)
{
    AddressPtr a = parse("\"Old\" <sip:alice@h:5070>");
    ASSERT_NE(a, nullptr);
    ua_address_set_username(a.get(), "bob");
    ua_address_set_domain(a.get(), "10.0.0.1");
    ua_address_set_port_int(a.get(), 5061);
    ua_address_set_display_name(a.get(), "New Name");
    EXPECT_EQ(text_of(ua_address_as_string(a.get())), "\"New Name\" <sip:bob@10.0.0.1:5061>");
    ua_address_set_port_int(a.get(), 5060); // the default port is not written
    ua_address_set_display_name(a.get(), nullptr);
    EXPECT_EQ(text_of(ua_address_as_string(a.get())), "<sip:bob@10.0.0.1>");
    // With no port in the text any more, the getter still answers with the default.
    EXPECT_EQ(ua_address_get_port_int(a.get()), 5060);
    // An empty name counts as none: it reads back as null, not as "".
    sal_address_set_display_name(a.get(), "");
    EXPECT_EQ(ua_address_get_display_name(a.get()), nullptr);
    // Without a user the "@" goes too, leaving only the host.
    ua_address_set_username(a.get(), nullptr);
    EXPECT_EQ(text_of(ua_address_as_string_uri_only(a.get())), "sip:10.0.0.1");
}

TEST(UaAddress, CloneIsIndependent)
{
    AddressPtr a = parse("<sip:alice@h>;tag=9");
    // The clone has an owner of its own and is destroyed separately. Only the clone is changed
    // below, so the first address must keep its user and its tag.
    AddressPtr b(ua_address_clone(a.get()));
    ua_address_set_username(b.get(), "carol");
    ua_address_clean(b.get());
    EXPECT_EQ(text_of(ua_address_as_string(a.get())), "<sip:alice@h>;tag=9");
    EXPECT_EQ(text_of(ua_address_as_string(b.get())), "<sip:carol@h>");
}

TEST(UaAddress, WeakEqualComparesUserDomainAndPort)
{
    // Display name, transport and tag do not count, and a missing port equals a written 5060. A
    // missing user equals only another missing user.
    const struct
    {
        const char *a, *b;
        bool equal;
    } cases[] = {
        {"sip:alice@h", "\"Other\" <sip:alice@h;transport=tcp>;tag=1", true},
        {"sip:alice@h", "sip:alice@h:5060", true},
        {"sip:alice@h", "sip:alice@h:5061", false},
        {"sip:alice@h", "sip:bob@h", false},
        {"sip:alice@h", "sip:alice@g", false},
        {"sip:h", "sip:h", true},
        {"sip:h", "sip:alice@h", false},
    };
    for (const auto &c : cases) {
        AddressPtr a = parse(c.a), b = parse(c.b);
        ASSERT_NE(a, nullptr);
        ASSERT_NE(b, nullptr);
        // Compared in both orders, since the answer must not depend on which address comes first.
        EXPECT_EQ(ua_address_weak_equal(a.get(), b.get()) != 0, c.equal) << c.a << " / " << c.b;
        EXPECT_EQ(ua_address_weak_equal(b.get(), a.get()) != 0, c.equal) << c.b << " / " << c.a;
    }
}

TEST(SalAddress, TransportAndParameters)
{
    LogCapture log;
    AddressPtr a = parse("sip:alice@h");
    // No transport parameter means UDP.
    EXPECT_EQ(sal_address_get_transport(a.get()), SAL_TRANSPORT_UDP);
    sal_address_set_transport(a.get(), SAL_TRANSPORT_TLS);
    EXPECT_EQ(sal_address_get_transport(a.get()), SAL_TRANSPORT_TLS);
    sal_address_set_transport(a.get(), SAL_TRANSPORT_TCP);
    // A null value writes the bare name, as in ";lr". Setting "line" again replaces its value
    // instead of adding a second one, just as TCP has replaced TLS in the transport parameter.
    sal_address_set_param(a.get(), "lr", nullptr);
    sal_address_set_param(a.get(), "line", "abc");
    sal_address_set_param(a.get(), "line", "def");
    EXPECT_EQ(text_of(sal_address_as_string_uri_only(a.get())), "sip:alice@h;transport=tcp;lr;line=def");
    sal_address_set_port(a.get(), "5062");
    EXPECT_STREQ(sal_address_get_port(a.get()), "5062");

    // Upper and lower case are both accepted. An unknown name gives UDP as well, so only the
    // warning checked after the loop tells "sctp" from a real "udp".
    const struct
    {
        const char *text;
        SalTransport transport;
    } parsed[] = {{"udp", SAL_TRANSPORT_UDP},
                  {"TCP", SAL_TRANSPORT_TCP},
                  {"TLS", SAL_TRANSPORT_TLS},
                  {"dtls", SAL_TRANSPORT_DTLS},
                  {"sctp", SAL_TRANSPORT_UDP}};
    for (const auto &p : parsed)
        EXPECT_EQ(sal_transport_parse(p.text), p.transport) << p.text;
    EXPECT_TRUE(log.contains("Unknown transport type[sctp], returning UDP", UA_LOG_WARNING));
    EXPECT_STREQ(sal_transport_to_string(SAL_TRANSPORT_DTLS), "dtls");
    // A value without a name gives null and logs an error; there is no fallback to UDP in this
    // direction.
    EXPECT_EQ(sal_transport_to_string(static_cast<SalTransport>(7)), nullptr);
    EXPECT_TRUE(log.contains("Unexpected transport [7]", UA_LOG_ERROR));
}

TEST(SalAuthInfo, CloneCopiesPresentTexts)
{
    SalAuthInfo *info = sal_auth_info_new();
    EXPECT_EQ(info->username, nullptr);
    // The texts are put on the heap with strdup because the test leaves their release to
    // sal_auth_info_delete.
    info->username = strdup("100");
    info->realm = strdup("\"1.2.3.4\"");
    SalAuthInfo *copy = sal_auth_info_clone(info);
    EXPECT_STREQ(copy->username, "100");
    // Different pointers show that the text itself was copied, so the two records can be deleted
    // one after the other. Fields never set stay null in the copy.
    EXPECT_NE(copy->username, info->username);
    EXPECT_STREQ(copy->realm, "\"1.2.3.4\"");
    EXPECT_EQ(copy->userid, nullptr);
    EXPECT_EQ(copy->password, nullptr);
    sal_auth_info_delete(copy);
    sal_auth_info_delete(info);
}
