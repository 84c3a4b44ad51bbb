// Address text, resolution through the DNS cache, the local-address guess, formatted text and the SRV
// hooks.
#include <arpa/inet.h>
#include <errno.h>
#include <gtest/gtest.h>
#include <netdb.h>
#include <netinet/in.h>
#include <string.h>

#include <string>

#include "sipstack.h"
#include "sipstack_net.h"

namespace {

// Checks the stack's network helpers: binary addresses to text and back, host resolution with its
// cache and loopback switch, the guess of the local address, formatted strings and the SRV hooks.
// This helper parses an address with the system's inet_pton and formats it with address_to_text,
// so the tests can compare plain strings. The SipstackNet tests need a running stack, which the
// fixture starts before and stops after each one; the other tests run without it, and the SRV
// lookup test only prepares the parser.
std::string v6_text(const char *addr)
{
    in6_addr a;
    EXPECT_EQ(1, inet_pton(AF_INET6, addr, &a)) << addr;
    char buf[64];
    const char *r = address_to_text(SIPSTACK_FAMILY_IPV6, &a, buf, sizeof buf);
    return r ? r : "(none)";
}

TEST(SipstackAddressText, Ipv6FormsMatchTheSystemFormatter)
{
    const char *cases[] = {"2001:db8:0:0:1:0:0:1",
                           "::ffff:192.0.2.1",
                           "::c000:201",
                           "::1",
                           "::",
                           "1::",
                           "fe80::1:2",
                           "2001:db8::",
                           "1:0:0:2:0:0:0:3",
                           "0:0:1::",
                           "::1:0:0:0:0:0",
                           "::0.0.1.0",
                           "1:2:3:4:5:6:7:8",
                           "abcd:ef01::ffff:0:1"};
    for (const char *c : cases) {
        in6_addr a;
        ASSERT_EQ(1, inet_pton(AF_INET6, c, &a));
        char want[64];
        inet_ntop(AF_INET6, &a, want, sizeof want);
        EXPECT_EQ(want, v6_text(c)) << c;
    }
    // The loop above only requires agreement with the system; these three pin the text itself.
    // Here two zero runs are equally long and the left one is shortened.
    EXPECT_EQ("2001:db8::1:0:0:1", v6_text("2001:db8:0:0:1:0:0:1"));
    EXPECT_EQ("::ffff:192.0.2.1", v6_text("::ffff:192.0.2.1"));
    // 0xc000 and 0x0201 are the bytes 192, 0, 2 and 1, shown as a dotted address because only the
    // last 32 bits are set.
    EXPECT_EQ("::192.0.2.1", v6_text("::c000:201"));
}

TEST(SipstackAddressText, Ipv4TooSmallAndUnknownFamily)
{
    unsigned char a[4] = {10, 0, 0, 5};
    char buf[16];
    EXPECT_STREQ("10.0.0.5", address_to_text(SIPSTACK_FAMILY_IPV4, a, buf, sizeof buf));
    char small[8];
    errno = 0;
    EXPECT_EQ(nullptr, address_to_text(SIPSTACK_FAMILY_IPV4, a, small, sizeof small));
    EXPECT_EQ(ENOSPC, errno);
    errno = 0;
    EXPECT_EQ(nullptr, address_to_text(7, a, buf, sizeof buf));
    EXPECT_EQ(EAFNOSUPPORT, errno);
}

class SipstackNet : public ::testing::Test
{
  protected:
    void SetUp() override { ASSERT_EQ(0, sipstack_init()); }
    void TearDown() override
    {
        // Done here and not in the tests, because TearDown also runs when an ASSERT ends a test
        // early.
        sipstack_enable_ipv6(0);
        sipstack_quit();
    }
};

std::string first_address(struct addrinfo *list)
{
    char text[64];
    sockaddr_to_text(list->ai_addr, text, sizeof text);
    return text;
}

TEST_F(SipstackNet, ResolveErrorsAndNumericHosts)
{
    struct addrinfo *list = nullptr;
    // The last argument is the IP protocol number, 17 for UDP and 6 for TCP; it decides the socket
    // type checked below. A missing host, a bad port and a name that does not resolve each have
    // their own error code.
    EXPECT_EQ(-2, sip_getaddrinfo(&list, nullptr, 5060, 17));
    EXPECT_EQ(-1, sip_getaddrinfo(&list, "127.0.0.1", -1, 17));
    EXPECT_EQ(-12, sip_getaddrinfo(&list, "bad..name", 5060, 17));
    ASSERT_EQ(0, sip_getaddrinfo(&list, "127.0.0.1", 5070, 17));
    EXPECT_EQ("127.0.0.1", first_address(list));
    EXPECT_EQ(5070, sockaddr_port(list->ai_addr));
    EXPECT_EQ(SOCK_DGRAM, list->ai_socktype);
    freeaddrinfo(list);
    ASSERT_EQ(0, sip_getaddrinfo(&list, "127.0.0.1", 5070, 6));
    EXPECT_EQ(SOCK_STREAM, list->ai_socktype);
    freeaddrinfo(list);
    sipstack_enable_ipv6(1);
    ASSERT_EQ(0, sip_getaddrinfo(&list, "::1", 5070, 17));
    EXPECT_EQ(AF_INET6, list->ai_family);
    freeaddrinfo(list);
}

TEST_F(SipstackNet, CachedHostResolvesWithoutQuery)
{
    // Names under .invalid are reserved and never exist in DNS, so an address can only come from
    // this entry. The look-up below uses other letter case to show that the cache ignores it.
    DnsCacheEntry e = {};
    strcpy(e.host, "sip.invalid");
    strcpy(e.address, "10.0.0.5");
    ASSERT_EQ(0, sipstack_set_option(SIPSTACK_OPT_DNS_CACHE, &e));
    struct addrinfo *list = nullptr;
    ASSERT_EQ(0, sip_getaddrinfo(&list, "SIP.invalid", 5060, 17));
    EXPECT_EQ("10.0.0.5", first_address(list));
    freeaddrinfo(list);
}

TEST_F(SipstackNet, LoopbackSwitchResolvesOnlyLoopbackAndAsksNoNameService)
{
    DnsCacheEntry e = {};
    strcpy(e.host, "cached.invalid");
    strcpy(e.address, "127.0.0.8");
    ASSERT_EQ(0, sipstack_set_option(SIPSTACK_OPT_DNS_CACHE, &e));
    // The same struct is filled again for a second entry. The first must still resolve below, so
    // the option call has to copy what it is given.
    strcpy(e.host, "elsewhere.invalid");
    strcpy(e.address, "192.0.2.6");
    ASSERT_EQ(0, sipstack_set_option(SIPSTACK_OPT_DNS_CACHE, &e));
    const struct
    {
        const char *host;
        int ipv6;
        int rc;
    } cases[] = {
        {"127.0.0.1", 0, 0},     {"127.3.4.5", 0, 0},           {"cached.invalid", 0, 0},
        {"::1", 1, 0},           {"::ffff:127.0.0.1", 1, 0},    {"192.0.2.7", 0, -12},
        {"19.0.0.11", 0, -12},   {"elsewhere.invalid", 0, -12}, {"localhost", 0, -12},
        {"2001:db8::1", 1, -12}, {"::ffff:192.0.2.7", 1, -12},
    };
    sipstack_set_loopback_only(1);
    for (const auto &c : cases) {
        sipstack_enable_ipv6(c.ipv6);
        for (int protocol : {SIPSTACK_PROTO_UDP, SIPSTACK_PROTO_TCP}) {
            struct addrinfo *list = nullptr;
            EXPECT_EQ(c.rc, sip_getaddrinfo(&list, c.host, 5060, protocol)) << c.host;
            // A refused look-up must also leave the list null, so there is nothing to free.
            EXPECT_EQ(c.rc == 0, list != nullptr) << c.host;
            if (list)
                freeaddrinfo(list);
        }
    }
    // Checks after the switch is set are EXPECTs, which do not leave the test, so this line is
    // reached even when a case fails.
    sipstack_set_loopback_only(0);
}

TEST_F(SipstackNet, GuessLocalAddressAndFallBack)
{
    char buf[64];
    EXPECT_EQ(0, guess_local_ip(SIPSTACK_FAMILY_IPV4, buf, sizeof buf)); // the probe is 127.0.0.1 in tests
    EXPECT_STREQ("127.0.0.1", buf);
    EXPECT_EQ(0, sipstack_guess_localip(SIPSTACK_FAMILY_IPV6, buf, sizeof buf));
    EXPECT_STREQ("::1", buf);
    ASSERT_EQ(0, sipstack_set_option(SIPSTACK_OPT_IPV4_PROBE, "bad..name"));
    EXPECT_EQ(-10, guess_local_ip(SIPSTACK_FAMILY_IPV4, buf, sizeof buf));
    // A failed probe returns -10 but still fills the buffer with a fixed fallback, so the text
    // alone does not tell a guess from a fallback.
    EXPECT_STREQ("192.168.1.1", buf);
    ASSERT_EQ(0, sipstack_set_option(SIPSTACK_OPT_IPV6_PROBE, ""));
    EXPECT_EQ(-10, guess_local_ip(SIPSTACK_FAMILY_IPV6, buf, sizeof buf));
    // The fallback is the same text as the successful answer above; only the return code differs.
    EXPECT_STREQ("::1", buf);
}

TEST(SipstackStrdupPrintf, LongResultIsWhole)
{
    std::string want(500, 'z');
    char *t = strdup_printf("%s", want.c_str());
    ASSERT_NE(nullptr, t);
    EXPECT_EQ(want, t);
    osip_free(t);
    t = strdup_printf("%d-%s", 7, "x");
    EXPECT_STREQ("7-x", t);
    osip_free(t);
}

// The caller owns the message and frees it with osip_message_free. A parse error marks the test as
// failed but still returns the message.
osip_message_t *parse(const char *text)
{
    osip_message_t *m = nullptr;
    osip_message_init(&m);
    EXPECT_EQ(0, osip_message_parse(m, text, strlen(text))) << text;
    return m;
}

TEST(SipstackSrv, LookupDecidesTargetAndFindsNothing)
{
    // The initialiser of a static runs once per process, so the parser is not set up again when
    // the test is repeated.
    static bool inited = [] {
        parser_init();
        return true;
    }();
    (void)inited;
    // The result is 0 when the next hop is a host name without a port, and -1 when it is a numeric
    // address or has a port. For a request, a Route goes before the request URI: the fourth case
    // has a numeric URI but gives 0 because of proxy.example. For a response the Via decides, and
    // an rport or a received address there gives -1.
    struct
    {
        const char *text;
        int result;
    } cases[] = {
        {"REGISTER sip:sip.example.com SIP/2.0\r\nVia: SIP/2.0/UDP 1.2.3.4:5060;branch=z9hG4bK1\r\n"
         "From: <sip:1@sip.example.com>;tag=1\r\nTo: <sip:1@sip.example.com>\r\nCall-ID: 1\r\nCSeq: 1 "
         "REGISTER\r\n\r\n",
         0},
        {"REGISTER sip:10.0.0.5 SIP/2.0\r\nVia: SIP/2.0/UDP 1.2.3.4;branch=z9hG4bK1\r\n"
         "From: <sip:1@h>;tag=1\r\nTo: <sip:1@h>\r\nCall-ID: 1\r\nCSeq: 1 REGISTER\r\n\r\n",
         -1},
        {"OPTIONS sip:sip.example.com:5070 SIP/2.0\r\nVia: SIP/2.0/UDP 1.2.3.4;branch=z9hG4bK1\r\n"
         "From: <sip:1@h>;tag=1\r\nTo: <sip:1@h>\r\nCall-ID: 1\r\nCSeq: 1 OPTIONS\r\n\r\n",
         -1},
        {"OPTIONS sip:10.0.0.5 SIP/2.0\r\nVia: SIP/2.0/UDP 1.2.3.4;branch=z9hG4bK1\r\nRoute: "
         "<sip:proxy.example;lr>\r\n"
         "From: <sip:1@h>;tag=1\r\nTo: <sip:1@h>\r\nCall-ID: 1\r\nCSeq: 1 OPTIONS\r\n\r\n",
         0},
        {"SIP/2.0 200 OK\r\nVia: SIP/2.0/UDP host.example;branch=z9hG4bK1\r\n"
         "From: <sip:1@h>;tag=1\r\nTo: <sip:1@h>\r\nCall-ID: 1\r\nCSeq: 1 OPTIONS\r\n\r\n",
         0},
        {"SIP/2.0 200 OK\r\nVia: SIP/2.0/UDP host.example;rport=5;branch=z9hG4bK1\r\n"
         "From: <sip:1@h>;tag=1\r\nTo: <sip:1@h>\r\nCall-ID: 1\r\nCSeq: 1 OPTIONS\r\n\r\n",
         -1},
        {"SIP/2.0 200 OK\r\nVia: SIP/2.0/UDP host.example;received=[::1];branch=z9hG4bK1\r\n"
         "From: <sip:1@h>;tag=1\r\nTo: <sip:1@h>\r\nCall-ID: 1\r\nCSeq: 1 OPTIONS\r\n\r\n",
         -1},
    };
    for (const auto &c : cases) {
        osip_message_t *m = parse(c.text);
        osip_srv_record_t record;
        EXPECT_EQ(c.result, srv_lookup(m, &record)) << c.text;
        // Even after a result of 0 the record holds no target to move to.
        EXPECT_EQ(-1, srv_rotate(&record));
        osip_message_free(m);
    }
    osip_message_t *no_via = nullptr;
    osip_message_init(&no_via);
    EXPECT_EQ(-2, srv_lookup(no_via, nullptr));
    osip_message_free(no_via);
    EXPECT_EQ(nullptr, naptr_query("h", "sip", "UDP", 0));
    EXPECT_EQ(-1, naptr_process(nullptr, 0));
}

TEST(SipstackSrv, RotateWalksTargets)
{
    static osip_srv_record_t record;
    // The record is static and keeps its index between repeated runs; clearing it makes the walk
    // start at 0 again.
    memset(&record, 0, sizeof record);
    strcpy(record.srventry[0].srv, "a");
    strcpy(record.srventry[1].srv, "b");
    strcpy(record.srventry[2].srv, "c");
    EXPECT_EQ(2, srv_rotate(&record));
    EXPECT_EQ(1, record.index);
    srv_rotate(&record);
    srv_rotate(&record);
    // The index has gone 0, 1, 2 and back to 0: it wraps after the last filled entry and does not
    // walk on into the empty ones.
    EXPECT_EQ(0, record.index);
}

} // namespace
