// The UDP transport on loopback: binding, what a send puts on the wire, what a receive hands on, and
// the NAT rewrites.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <string.h>
#include <unistd.h>

#include <mutex>
#include <string>
#include <vector>

#include "sipstack.h"
#include "sipstack_net.h"
#include "test_rc4.h"
#include "test_sockets.h"

namespace {

// Drives the process-wide UDP transport against a plain loopback socket, in both directions. For a
// send, the fixture reads the datagram at the peer and deciphers it with the tests' own RC4, so
// the product's cipher is not checked against itself. For a receive, the peer sends to the
// transport's port, the fixture has the transport read once, and the incoming handler stores the
// result in g_delivered. The transport and the stack's options are globals, so each test starts
// from a fresh init and open and ends with a quit.
struct Delivered
{
    std::string text;
    std::string host;
    int port;
};
std::mutex g_mutex;
std::vector<Delivered> g_delivered;

// Builds the string from the length, so the text needs no terminating zero, and copies text and
// host before returning, so neither buffer has to outlive the call.
int capture(const char *text, size_t len, int, const char *host, int port)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    g_delivered.push_back({std::string(text, len), host, port});
    return 0;
}

int udp_socket(int port = 0)
{
    return bind_loopback(SOCK_DGRAM, port);
}

// Waits at most two seconds. A timeout, a failed recv and a datagram without payload all come back
// as an empty vector. The buffer is larger than the largest UDP payload over IPv4 (65507 bytes),
// so nothing is cut off.
std::vector<uint8_t> receive(int s)
{
    pollfd p = {s, POLLIN, 0};
    if (poll(&p, 1, 2000) != 1)
        return {};
    std::vector<uint8_t> buf(70000);
    ssize_t n = recv(s, buf.data(), buf.size(), 0);
    buf.resize(n < 0 ? 0 : size_t(n));
    return buf;
}

// The first 13 bytes of a datagram are the key and the last byte is not part of the text. A
// datagram of 20 bytes thus holds 6 bytes of text, at offsets 13 to 18; one of exactly 14 gives an
// empty string.
std::string decipher(const std::vector<uint8_t> &d)
{
    if (d.size() < 14)
        return "(short)";
    std::vector<uint8_t> plain = test_rc4(d.data(), 13, d.data() + 13, d.size() - 14);
    return std::string(plain.begin(), plain.end());
}

// A parse failure is recorded but does not stop the test, and the message is returned all the
// same. The caller frees it with osip_message_free.
osip_message_t *parse(const std::string &text)
{
    osip_message_t *m = nullptr;
    osip_message_init(&m);
    EXPECT_EQ(0, osip_message_parse(m, text.data(), text.size())) << text;
    return m;
}

// The tests rely on details here: To has no tag, Contact holds an address other than loopback, and
// only the To line ends in ";brand=pl", because From goes on with its tag.
const char kRegister[] = "REGISTER sip:127.0.0.1 SIP/2.0\r\n"
                         "Via: SIP/2.0/UDP 127.0.0.1:5060;rport;branch=z9hG4bK776\r\n"
                         "From: <sip:10086@127.0.0.1>;brand=pl;tag=49583\r\n"
                         "To: <sip:10086@127.0.0.1>;brand=pl\r\n"
                         "Call-ID: 1234567\r\n"
                         "CSeq: 1 REGISTER\r\n"
                         "Contact: <sip:10086@10.0.0.1:5060>\r\n"
                         "Max-Forwards: 70\r\n"
                         "Expires: 3600\r\n"
                         "Content-Length: 0\r\n\r\n";

class SipstackUdp : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        ASSERT_EQ(0, sipstack_init());
        sipstack_set_incoming_handler(capture);
        // The list is a global and outlives the fixture object, so deliveries of the previous test
        // would otherwise be counted.
        g_delivered.clear();
        // Zero asks for a free port. After open() the field holds the port really bound, which
        // send_to_transport uses as its target.
        udp_transport.port = 0;
        strcpy(udp_transport.interface, "127.0.0.1");
        udp_transport.family = SIPSTACK_FAMILY_IPV4;
        ASSERT_EQ(0, udp_transport.open());
        peer_ = udp_socket();
        ASSERT_GE(peer_, 0);
    }
    void TearDown() override
    {
        close(peer_);
        sipstack_set_incoming_handler(nullptr);
        sipstack_quit();
    }
    // Sends to the peer and returns the deciphered text. The size check covers the 13 key bytes
    // and the one trailing byte; if nothing arrives, "(short)" gives 7 + 14 = 21 against 0, so the
    // check fails as well.
    std::string sent_text(osip_message_t *m, const char *host = "127.0.0.1")
    {
        EXPECT_EQ(0, udp_transport_send_message(nullptr, m, host, local_port(peer_), -1));
        std::vector<uint8_t> d = receive(peer_);
        std::string text = decipher(d);
        EXPECT_EQ(text.size() + 14, d.size());
        return text;
    }
    // Sends one datagram and has the transport read it before returning, so deliveries keep the
    // order of the calls. Polling first makes sure the datagram is waiting when the set is handed
    // over. A failed ASSERT leaves only this helper, not the calling test.
    void send_to_transport(const void *data, size_t len)
    {
        sockaddr_in a = loopback_address(udp_transport.port);
        ASSERT_EQ(ssize_t(len), sendto(peer_, data, len, 0, reinterpret_cast<sockaddr *>(&a), sizeof a));
        pollfd p = {udp_transport_socket(), POLLIN, 0};
        ASSERT_EQ(1, poll(&p, 1, 2000));
        SipFdSet set;
        sip_fdset_zero(&set);
        int highest = -1;
        sip_fdset_add(&set, udp_transport_socket(), &highest);
        EXPECT_EQ(0, udp_transport_read_message(&set));
    }
    int peer_ = -1;
};

TEST_F(SipstackUdp, SendPutsOneEncipheredDatagramOnTheWire)
{
    osip_message_t *m = parse(kRegister);
    std::string text = sent_text(m);
    EXPECT_EQ(0u, text.find("REGISTER sip:127.0.0.1 SIP/2.0\r\n"));
    EXPECT_NE(std::string::npos, text.find("Call-ID: 1234567\r\n"));
    // The message is serialised after the send, so the wire text is compared with the message as
    // the send left it.
    char *expected = nullptr;
    size_t expected_len = 0;
    osip_message_to_str(m, &expected, &expected_len);
    EXPECT_EQ(std::string(expected, expected_len), text);
    osip_free(expected);
    osip_message_free(m);
}

TEST_F(SipstackUdp, FirstRouteLeftOutWhileToHasNoTag)
{
    std::string with_route = kRegister;
    with_route.insert(with_route.find("Call-ID"),
                      "Route: <sip:127.0.0.2;lr>\r\nRoute: <sip:127.0.0.3;lr>\r\n");
    osip_message_t *m = parse(with_route);
    std::string text = sent_text(m);
    EXPECT_EQ(std::string::npos, text.find("127.0.0.2"));
    EXPECT_NE(std::string::npos, text.find("127.0.0.3"));
    osip_route_t *r = nullptr;
    ASSERT_GE(osip_message_get_route(m, 0, &r), 0);
    EXPECT_STREQ("127.0.0.2", r->url->host) << "the message keeps its first Route";
    osip_message_free(m);

    std::string in_dialog = with_route;
    // The first match is in the To line. The 11 characters replaced are the nine of ";brand=pl"
    // and the line end, and the new tag makes the request one inside a dialog, which keeps both
    // Routes.
    in_dialog.replace(in_dialog.find(";brand=pl\r\n"), 11, ";tag=77\r\n");
    m = parse(in_dialog);
    EXPECT_NE(std::string::npos, sent_text(m).find("127.0.0.2"));
    osip_message_free(m);
}

TEST_F(SipstackUdp, RegisterToANamedHostFillsTheDnsCacheAndTheTransaction)
{
    osip_message_t *m = parse(kRegister);
    osip_transaction_t *tr = nullptr;
    ASSERT_EQ(0, osip_transaction_init(&tr, NICT, g_sipstack.osip, m));
    EXPECT_EQ(0, udp_transport_send_message(tr, m, "localhost", local_port(peer_), -1));
    EXPECT_FALSE(receive(peer_).empty());
    // Here the option works as a query: the entry goes in with only a host and comes back with the
    // cached address. The upper-case name shows that the lookup ignores case.
    DnsCacheEntry e = {};
    strcpy(e.host, "LOCALHOST");
    ASSERT_EQ(0, sipstack_set_option(SIPSTACK_OPT_DNS_CACHE, &e));
    EXPECT_STREQ("127.0.0.1", e.address);
    ASSERT_NE(nullptr, tr->nict_context);
    EXPECT_STREQ("127.0.0.1", tr->nict_context->destination);
    EXPECT_EQ(local_port(peer_), tr->nict_context->port);
    osip_transaction_free(tr);
    osip_message_free(m);
}

TEST_F(SipstackUdp, SendWithoutHostGoesToTheRequestUri)
{
    std::string text = kRegister;
    // With a null host and port 0 the destination must come from the request URI, so the peer's
    // port is written there. The first match is the request line, as the From and To URIs have a
    // user part before the host.
    std::string uri = "sip:127.0.0.1:" + std::to_string(local_port(peer_));
    text.replace(text.find("sip:127.0.0.1"), strlen("sip:127.0.0.1"), uri);
    osip_message_t *m = parse(text);
    EXPECT_EQ(0, udp_transport_send_message(nullptr, m, nullptr, 0, -1));
    EXPECT_EQ(0u, decipher(receive(peer_)).find("REGISTER " + uri));
    osip_message_free(m);
}

TEST_F(SipstackUdp, SendFailuresReportMinusOne)
{
    osip_message_t *m = parse(kRegister);
    // The empty label between the two dots makes this an invalid host name, so the send fails
    // while the socket is still open. After free() a valid address fails too.
    EXPECT_EQ(-1, udp_transport_send_message(nullptr, m, "bad..name", 5060, -1));
    udp_transport.free();
    EXPECT_EQ(-1, udp_transport_send_message(nullptr, m, "127.0.0.1", 5060, -1));
    EXPECT_EQ(-1, udp_transport_keepalive());
    osip_message_free(m);
}

// Five datagrams go in and four come out: 5 bytes are dropped, while 6 bytes are the shortest size
// shown to pass. Plain text arrives unchanged.
TEST_F(SipstackUdp, ReceiveHandsOnDecipheredPlainAndDropsTinyDatagrams)
{
    std::string text = "OPTIONS sip:a@127.0.0.1 SIP/2.0\r\nContent-Length: 0\r\n\r\n";
    size_t n = 0;
    unsigned char *d = sip_datagram_scramble(text.data(), text.size(), &n);
    send_to_transport(d, n);
    free(d);
    send_to_transport("SIP/2.0 200 OK\r\n\r\n", 18);
    send_to_transport("12345", 5);
    send_to_transport("123456", 6);
    std::string big(1500, 'B');
    send_to_transport(big.data(), big.size());
    // This must be an ASSERT, because the checks below index the list up to 3.
    ASSERT_EQ(4u, g_delivered.size());
    EXPECT_EQ(text, g_delivered[0].text);
    EXPECT_EQ("127.0.0.1", g_delivered[0].host);
    EXPECT_EQ(local_port(peer_), g_delivered[0].port);
    EXPECT_EQ("SIP/2.0 200 OK\r\n\r\n", g_delivered[1].text);
    EXPECT_EQ("123456", g_delivered[2].text);
    EXPECT_EQ(big, g_delivered[3].text);
}

TEST_F(SipstackUdp, TakenPortFallsBackToTheRandomBands)
{
    udp_transport.free();
    int blocker = udp_socket(5060); // may fail when another test holds 5060: it is taken either way
    int also = socket(AF_INET, SOCK_DGRAM, 0);
    udp_transport.port = 5060;
    ASSERT_EQ(0, udp_transport.open());
    int port = udp_transport.port;
    EXPECT_GE(port, 1024);
    EXPECT_LE(port, 4607);
    // A clear bit 0x200 leaves four bands of 512 ports: 1024 to 1535, 2048 to 2559, 3072 to 3583
    // and 4096 to 4607. Port 1600, for example, has offset 576, which has the bit set, and would
    // fail.
    EXPECT_EQ(0, (port - 1024) & 0x200) << port;
    EXPECT_EQ(port, local_port(udp_transport_socket()));
    char addr[64], cport[16];
    udp_transport_get_masquerade_contact(addr, sizeof addr, cport, sizeof cport);
    EXPECT_STREQ("", addr);
    EXPECT_EQ(std::to_string(port), cport);
    if (blocker >= 0)
        close(blocker);
    close(also);
}

TEST_F(SipstackUdp, Ipv6SocketIsV6OnlyAndMarkedWithTheDscp)
{
    udp_transport.free();
    sipstack_enable_ipv6(1);
    udp_transport.port = 0;
    strcpy(udp_transport.interface, "::1");
    udp_transport.family = SIPSTACK_FAMILY_IPV6;
    ASSERT_EQ(0, udp_transport.open());
    sipstack_enable_ipv6(0);
    int s = udp_transport_socket();
    int v = 0;
    socklen_t len = sizeof v;
    getsockopt(s, IPPROTO_IPV6, IPV6_V6ONLY, &v, &len);
    EXPECT_EQ(1, v);
    getsockopt(s, IPPROTO_IPV6, IPV6_TCLASS, &v, &len);
    // The DSCP takes the upper six bits of the traffic class byte, so 26 shifted left by two gives
    // 104.
    EXPECT_EQ(104, v) << "DSCP 26 in the traffic class";
    EXPECT_GT(udp_transport.port, 0);
}

TEST_F(SipstackUdp, ContactRewriteWithMasqueradeAndAccountInformation)
{
    osip_message_t *m = parse(kRegister);
    EXPECT_EQ(0, update_local_target(m));
    osip_contact_t *c = nullptr;
    osip_message_get_contact(m, 0, &c);
    EXPECT_STREQ("5060", c->url->port) << "no masquerade: nothing changes";

    // The masquerade changes only the port of the Contact; its host stays until an account entry
    // supplies a NAT address.
    udp_transport_masquerade_contact("203.0.113.9", 7000);
    EXPECT_EQ(0, update_local_target(m));
    EXPECT_STREQ("7000", c->url->port);
    EXPECT_STREQ("10.0.0.1", c->url->host);

    // The entry's proxy is the host used in the REGISTER's URIs. The masquerade port 7000 is still
    // set at this point, so the results below also show that the account entry goes before it.
    AccountInfoEntry a = {};
    strcpy(a.proxy, "127.0.0.1");
    strcpy(a.nat_address, "198.51.100.7");
    a.nat_port = 5060;
    ASSERT_EQ(0, sipstack_set_option(SIPSTACK_OPT_ACCOUNT_INFO, &a));
    // The URL owns its port string, so it is released with osip_free and the pointer cleared
    // before the next rewrite looks at it.
    osip_free(c->url->port);
    c->url->port = nullptr;
    EXPECT_EQ(0, update_local_target(m));
    EXPECT_EQ(nullptr, c->url->port) << "no port and NAT port 5060: still no port";
    EXPECT_STREQ("198.51.100.7", c->url->host);
    a.nat_port = 4000;
    sipstack_set_option(SIPSTACK_OPT_ACCOUNT_INFO, &a);
    EXPECT_EQ(0, update_local_target(m));
    EXPECT_STREQ("4000", c->url->port);

    // A null address and port 0 take the masquerade away, and the getter falls back to an empty
    // address and the transport's own port.
    udp_transport_masquerade_contact(nullptr, 0);
    char addr[64], port[16];
    udp_transport_get_masquerade_contact(addr, sizeof addr, port, sizeof port);
    EXPECT_STREQ("", addr);
    EXPECT_EQ(std::to_string(udp_transport.port), port);
    osip_message_free(m);
}

TEST_F(SipstackUdp, PortLearntFromViaOnlyWhenAskedFor)
{
    const char *response =
        "SIP/2.0 200 OK\r\n"
        "Via: SIP/2.0/UDP 127.0.0.1:5060;rport=4242;received=198.51.100.7;branch=z9hG4bK776\r\n"
        "From: <sip:10086@sip.example.com>;tag=49583\r\nTo: <sip:10086@sip.example.com>;tag=9\r\n"
        "Call-ID: 1234567\r\nCSeq: 1 REGISTER\r\nContent-Length: 0\r\n\r\n";
    osip_message_t *m = parse(response);
    char addr[64], port[16];
    // The option is still off, so this call must leave the port alone; the same message is learnt
    // from once it is on.
    learn_port_from_via(m);
    udp_transport_get_masquerade_contact(addr, sizeof addr, port, sizeof port);
    EXPECT_NE(std::string("4242"), port);
    int on = 1;
    sipstack_set_option(SIPSTACK_OPT_LEARN_PORT, &on);
    learn_port_from_via(m);
    udp_transport_get_masquerade_contact(addr, sizeof addr, port, sizeof port);
    EXPECT_STREQ("4242", port);
    // The proxy is the host of the From and To URIs, the address comes from "received" and the
    // port from "rport". Slot 0 is expected, so no account entry of an earlier test may remain.
    EXPECT_STREQ("sip.example.com", g_sipstack.account_info[0].proxy);
    EXPECT_STREQ("198.51.100.7", g_sipstack.account_info[0].nat_address);
    EXPECT_EQ(4242, g_sipstack.account_info[0].nat_port);
    osip_message_free(m);
}

} // namespace
