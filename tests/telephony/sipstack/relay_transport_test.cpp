// The UDP transport against a real SIP peer: SIPp behind the framing relay, on 127.0.0.1.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <string.h>

#include <chrono>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "sip_relay_fixture.h"
#include "sipstack.h"
#include "test_sockets.h"

using namespace std::chrono_literals;

namespace {

// Held by capture and wait_parsed around their use of g_parsed, because the handler and the
// polling test can run on different threads.
std::mutex g_mutex;
std::vector<std::string> g_parsed; // what the stack read off the wire, as osip parsed it

// A message that osip cannot parse still adds an entry, "(unparsable)", so wait_parsed counts it
// and the test then fails on the content instead of on a timeout.
int capture(const char *text, size_t len, int, const char *, int)
{
    osip_message_t *m = nullptr;
    osip_message_init(&m);
    int rc = osip_message_parse(m, text, len);
    std::lock_guard<std::mutex> lock(g_mutex);
    g_parsed.push_back(rc == 0 ? std::string(text, len) : "(unparsable)");
    osip_message_free(m);
    return 0;
}

// Looks at the count before the deadline, so even a zero timeout gets one look. The lock's scope
// ends before the sleep, which leaves capture free to append during the 5 ms.
bool wait_parsed(size_t n, std::chrono::milliseconds timeout)
{
    auto end = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(g_mutex);
            if (g_parsed.size() >= n)
                return true;
        }
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(5ms);
    }
}

class SipstackRelay : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        // g_parsed is global and outlives each fixture, so messages from the previous test would
        // otherwise satisfy wait_parsed at once.
        g_parsed.clear();
        ASSERT_EQ(0, sipstack_init());
        // Installed before the socket is opened, so that no datagram can be read without being
        // captured.
        sipstack_set_incoming_handler(capture);
        ASSERT_EQ(0, sipstack_listen_addr(SIPSTACK_PROTO_UDP, "127.0.0.1", 0, SIPSTACK_FAMILY_IPV4, 0));
    }
    void TearDown() override
    {
        sipstack_quit();
        sipstack_set_incoming_handler(nullptr);
    }
    // The relay's port appears only in the request URI, while the Via names the stack's own port.
    // send_message is given no host and port 0, so the URI is what leads the request to the relay.
    std::string options_to(int port)
    {
        return "OPTIONS sip:10086@127.0.0.1:" + std::to_string(port) +
               " SIP/2.0\r\n"
               "Via: SIP/2.0/UDP 127.0.0.1:" +
               std::to_string(udp_transport.port) +
               ";rport;branch=z9hG4bK1234\r\n"
               "From: <sip:10086@127.0.0.1>;brand=pl;tag=5678\r\n"
               "To: <sip:10086@127.0.0.1>;brand=pl\r\n"
               "Call-ID: 987654321\r\n"
               "CSeq: 20 OPTIONS\r\n"
               "Max-Forwards: 70\r\n"
               "User-Agent: windows_q_v1.2.0_pl_1.2.2.0\r\n"
               "Content-Length: 0\r\n\r\n";
    }
};

TEST_F(SipstackRelay, RequestReachesSippAndItsAnswerComesBackDeciphered)
{
    // SIPp goes first here because the relay must be told its port. With "-m 1" SIPp exits after
    // one call, which wait_exit relies on below.
    pltest::SippPeer sipp;
    ASSERT_TRUE(sipp.start(pltest::sipp_scenario("uas_answer_options.xml"), {"-m", "1"}));
    pltest::SipRelay relay;
    std::string error;
    ASSERT_TRUE(relay.start({.server_port = sipp.port()}, &error)) << error;

    osip_message_t *m = nullptr;
    osip_message_init(&m);
    std::string text = options_to(relay.client_port());
    ASSERT_EQ(0, osip_message_parse(m, text.data(), text.size()));
    // Held for the send alone and released before the waits, so the stack is not locked out while
    // it has an answer to read.
    SipStackLockGuard lock1;
    int rc = g_sipstack.transport->send_message(nullptr, m, nullptr, 0, -1);
    lock1.unlock();
    ASSERT_EQ(0, rc);

    ASSERT_EQ(0, sipp.wait_exit(15s)) << sipp.message_log();
    ASSERT_TRUE(wait_parsed(1, 5s));
    // A find result of 0 means the text begins with this status line, so a match further in would
    // not pass.
    EXPECT_EQ(0u, g_parsed[0].find("SIP/2.0 200 OK\r\n")) << g_parsed[0];
    EXPECT_NE(std::string::npos, g_parsed[0].find("987654321"));

    // What SIPp received is the text the stack wrote, field by field.
    std::string log = sipp.message_log();
    EXPECT_NE(std::string::npos,
              log.find("OPTIONS sip:10086@127.0.0.1:" + std::to_string(relay.client_port())));
    EXPECT_NE(std::string::npos, log.find("From: <sip:10086@127.0.0.1>;brand=pl;tag=5678"));
    EXPECT_NE(std::string::npos, log.find("To: <sip:10086@127.0.0.1>;brand=pl"));
    EXPECT_NE(std::string::npos, log.find(";rport;branch=z9hG4bK1234"));
    EXPECT_NE(std::string::npos, log.find("CSeq: 20 OPTIONS"));
    EXPECT_NE(std::string::npos, log.find("User-agent: windows_q_v1.2.0_pl_1.2.2.0"))
        << "libosip2's spelling";

    // The relay checked the framing with its own cipher: one well-formed datagram of L + 14 bytes.
    ASSERT_TRUE(relay.wait_for_wire(2, 2s));
    std::vector<pltest::WireRecord> wire = relay.wire();
    ASSERT_EQ("to_server", wire[0].dir);
    EXPECT_TRUE(wire[0].framed) << wire[0].problem;
    // The wire size is the SIP text plus 14 bytes of framing: a text of 400 bytes must travel as a
    // datagram of 414.
    EXPECT_EQ(wire[0].text.size() + 14, wire[0].size);
    EXPECT_EQ("to_client", wire[1].dir);
    osip_message_free(m);
}

TEST_F(SipstackRelay, RequestFromSippIsReadAndParsed)
{
    pltest::SipRelay relay;
    // The relay needs SIPp's port and SIPp needs the relay's, so SIPp's port is chosen first, the
    // relay is started towards it, and SIPp is then told to use it.
    int sipp_port = pltest::free_udp_port();
    std::string error;
    // The stack sends nothing through this relay before the request arrives, so its port is given
    // here as the place to deliver to.
    ASSERT_TRUE(relay.start({.server_port = sipp_port, .client_hint_port = udp_transport.port}, &error))
        << error;
    pltest::SippPeer sipp;
    ASSERT_TRUE(sipp.start(pltest::sipp_scenario("uac_send_options.xml"),
                           {"127.0.0.1:" + std::to_string(relay.sip_port()), "-m", "1"}, sipp_port));
    ASSERT_TRUE(wait_parsed(1, 10s));
    EXPECT_EQ(0u, g_parsed[0].find("OPTIONS sip:10086@127.0.0.1 SIP/2.0\r\n")) << g_parsed[0];
    EXPECT_NE(std::string::npos, g_parsed[0].find("Subject: relay test"));
    EXPECT_EQ(0, sipp.wait_exit(10s));
}

TEST_F(SipstackRelay, KeepAliveCarriesTheAccount)
{
    pltest::SipRelay relay;
    std::string error;
    ASSERT_TRUE(relay.start({.server_port = pltest::free_udp_port()}, &error)) << error;
    sockaddr_in to = loopback_address(relay.client_port());
    ASSERT_EQ(0, udp_transport_send_keepalive("<sip:10086@127.0.0.1>", reinterpret_cast<sockaddr *>(&to),
                                              sizeof to));
    // An address without a user part is still sent, and carries account 0, as k[1] shows below.
    ASSERT_EQ(0,
              udp_transport_send_keepalive("<sip:127.0.0.1>", reinterpret_cast<sockaddr *>(&to), sizeof to));
    ASSERT_TRUE(relay.wait_for_keepalives(2, 5s));
    std::vector<pltest::KeepAliveRecord> k = relay.keepalives();
    EXPECT_EQ(10086, k[0].account);
    EXPECT_EQ("127.0.0.1:" + std::to_string(udp_transport.port), k[0].from);
    // The 13 bytes are 26 hex digits. Skipping 10 digits passes five bytes and leaves the eight of
    // the account, low byte first: 10086 is 0x2766, hence 66 27 and six zero bytes.
    EXPECT_EQ("6627000000000000", k[0].hex.substr(10));
    EXPECT_EQ(0, k[1].account);
    EXPECT_TRUE(relay.wire().empty()) << "keep-alives are not SIP: nothing went to SIPp";
}

// The ports handed to peers started later: outside the kernel's own range (which any bind(0) or connect()
// may take from meanwhile), four apart, free, and claimed so that another process is not given them.
TEST(PeerPorts, FreePortsAreOutsideTheKernelsRangeAndClaimedFromOtherProcesses)
{
    // The file holds the low and high ends of the range, and only the first number is read. If it
    // cannot be read, low stays 0 and the comparisons below fail.
    std::ifstream range("/proc/sys/net/ipv4/ip_local_port_range");
    int low = 0;
    range >> low;
    std::vector<int> ports;
    for (int i = 0; i < 3; i++)
        ports.push_back(pltest::free_udp_port());
    for (size_t i = 0; i < ports.size(); i++) {
        // The last port of the block of four must also lie below the range: with low at 32768, a
        // block at 32764 ends at 32767 and passes.
        EXPECT_LT(ports[i] + 3, low) << ports[i];
        // Blocks that start on multiples of four cannot overlap unless they are equal, so
        // comparing the first ports below is enough.
        EXPECT_EQ(0, ports[i] % 4) << ports[i];
        for (size_t j = 0; j < i; j++)
            EXPECT_NE(ports[i], ports[j]);
    }
    // Another process choosing the same block finds it claimed (the name of the claim is the fixture's).
    std::string probe = "python3 -c \"import socket,sys; s=socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM); "
                        "s.bind(b'\\0parlo-test-udp-" +
                        std::to_string(ports[0]) + "')\" 2>/dev/null";
    // The leading NUL puts the name in Linux's abstract socket namespace, where a second bind of a
    // name in use fails. Python then exits with a non-zero status, which is the result expected
    // here.
    EXPECT_NE(0, system(probe.c_str())) << "the block of " << ports[0] << " is not claimed";
}

} // namespace
