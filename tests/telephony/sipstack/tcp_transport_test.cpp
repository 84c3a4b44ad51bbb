// TCP stream framing and the TCP transport on loopback.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "sipstack.h"
#include "sipstack_log.h"
#include "sipstack_net.h"
#include "tcp_transport_state.h"
#include "test_sockets.h"

namespace {

// Checks how a TCP byte stream is cut into SIP messages, first on plain strings, then through the
// transport on loopback sockets. The framer hands each complete message to a callback, here
// collect(), whose ctx is the vector to fill, and returns how many bytes it has finished with, or
// -1 when the stream cannot go on. Bytes of an incomplete message stay for the next call. The
// socket tests run no SIP thread: read_pass() does the transport's reading, and capture() stands
// in as the handler that takes the messages.
void collect(void *ctx, const char *text, size_t len)
{
    static_cast<std::vector<std::string> *>(ctx)->push_back(std::string(text, len));
}

struct Framed
{
    // Bytes the caller may drop from the front of the stream, keep-alives included; -1 for a
    // stream that must be given up.
    long consumed;
    std::vector<std::string> messages;
};

Framed frame(const std::string &stream)
{
    Framed f;
    f.consumed = tcp_frame_messages(stream.data(), stream.size(), collect, &f.messages);
    return f;
}

const std::string kOptions = "OPTIONS sip:a@h SIP/2.0\r\nCall-ID: 1\r\nContent-Length: 0\r\n\r\n";

TEST(SipstackTcpFraming, MessagesBodiesAndKeepAlives)
{
    // "l" is the compact form of Content-Length, and "hello world!" is exactly 12 bytes.
    std::string with_body = "MESSAGE sip:a@h SIP/2.0\r\nl: 12\r\n\r\nhello world!";
    struct
    {
        const char *what;
        std::string stream;
        // Without a length header a message ends at its blank line: 16 + 8 + 2 = 26 bytes, and
        // "BYE" stays as the start of the next one. Four bare line ends are 8 bytes consumed with
        // no message. With three body bytes missing, only the complete message before it is
        // consumed.
        long consumed;
        std::vector<std::string> messages;
    } cases[] = {
        {"two in one segment", kOptions + kOptions, long(2 * kOptions.size()), {kOptions, kOptions}},
        {"body not complete",
         kOptions + with_body.substr(0, with_body.size() - 3),
         long(kOptions.size()),
         {kOptions}},
        {"compact length 12", with_body, long(with_body.size()), {with_body}},
        {"leading keep-alive", "\r\n\r\n" + kOptions, long(kOptions.size() + 4), {kOptions}},
        {"keep-alive alone", "\r\n\r\n\r\n\r\n", 8, {}},
        {"no header end yet", "OPTIONS sip:a@h SIP/2.0\r\nCall", 0, {}},
        {"no length header: no body",
         "SIP/2.0 200 OK\r\nVia: x\r\n\r\nBYE",
         26,
         {"SIP/2.0 200 OK\r\nVia: x\r\n\r\n"}},
        {"spelled with a blank",
         "X sip:a SIP/2.0\r\nContent-Length : 2\r\n\r\nab",
         41,
         {"X sip:a SIP/2.0\r\nContent-Length : 2\r\n\r\nab"}},
        {"upper case",
         "X sip:a SIP/2.0\r\nCONTENT-LENGTH: 1\r\n\r\nz",
         39,
         {"X sip:a SIP/2.0\r\nCONTENT-LENGTH: 1\r\n\r\nz"}},
    };
    for (const auto &c : cases) {
        Framed f = frame(c.stream);
        EXPECT_EQ(c.consumed, f.consumed) << c.what;
        EXPECT_EQ(c.messages, f.messages) << c.what;
    }
}

// A stream fed in pieces the way the transport receives it: the buffer grows by a piece, the framing
// resumes with what it learnt of the first message, and the bytes it consumed leave the buffer.
std::vector<std::string> frame_in_pieces(const std::string &stream, size_t piece)
{
    std::vector<std::string> messages;
    std::string buffer;
    // All zero means nothing is known yet of the first message. It must outlive the loop body,
    // since each call goes on from what the last one found.
    TcpFrameScan scan = {0, 0};
    for (size_t at = 0; at < stream.size(); at += piece) {
        buffer += stream.substr(at, piece);
        long used = tcp_frame_messages_resume(buffer.data(), buffer.size(), &scan, collect, &messages);
        EXPECT_GE(used, 0);
        // A -1 turned into size_t would ask erase() for a huge count and empty the buffer.
        if (used < 0)
            break;
        // The buffer must again begin at the first unfinished message, the one scan describes.
        buffer.erase(0, size_t(used));
    }
    // The streams fed in end with a complete message, so no byte may be left over.
    EXPECT_EQ("", buffer) << "piece " << piece;
    return messages;
}

TEST(SipstackTcpFraming, PiecesOfAnySizeGiveTheSameMessages)
{
    // A body that holds a header end of its own, keep-alives between messages, a compact length.
    const std::string with_body = "MESSAGE sip:a@h SIP/2.0\r\nSubject: " + std::string(300, 's') +
                                  "\r\nContent-Length: 14\r\n\r\nab\r\n\r\ncd\r\n\r\nef";
    const std::string compact = "INFO sip:a@h SIP/2.0\r\nl: 3\r\n\r\nxyz";
    const std::string stream = "\r\n\r\n" + with_body + kOptions + "\r\n\r\n" + compact + with_body;
    const std::vector<std::string> expected = {with_body, kOptions, compact, with_body};
    // Confirms the expected list on the whole stream first, so a failure below can only come from
    // the cutting.
    ASSERT_EQ(expected, frame(stream).messages);
    // Pieces of 1 to 3 bytes split the four-byte header end; 64 spreads the 300-character Subject
    // over several calls.
    for (size_t piece : {1, 2, 3, 5, 64})
        EXPECT_EQ(expected, frame_in_pieces(stream, piece)) << "piece " << piece;
}

TEST(SipstackTcpFraming, BadOrHugeLengthsStopTheStream)
{
    // Negative, not a number, a number with letters behind it, empty, too large for 64 bits, and a
    // plain number above 64 KiB. "12abc" must not pass as 12: with a wrong length, the start of
    // the next message would be lost.
    const char *bad[] = {"-50", "abc", "12abc", "", "99999999999999999999", "70000"};
    for (const char *v : bad) {
        std::string s = std::string("X sip:a SIP/2.0\r\nContent-Length: ") + v + "\r\n\r\n";
        EXPECT_EQ(-1, frame(s).consumed) << v;
    }
    // The limit holds for the header as well, even when its end is present.
    std::string big_head = "X sip:a SIP/2.0\r\nSubject: " + std::string(70000, 'a') + "\r\n\r\n";
    EXPECT_EQ(-1, frame(big_head).consumed);
}

int connect_to(int port)
{
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = loopback_address(port);
    // Succeeds before the transport has accepted anything, because the kernel completes the
    // connection for a listening socket. The caller closes the returned socket.
    EXPECT_EQ(0, connect(s, reinterpret_cast<sockaddr *>(&a), sizeof a));
    return s;
}

// Global because the handler has no context argument; SetUp() empties it for each test.
std::vector<std::string> g_received;
int capture(const char *text, size_t len, int, const char *host, int)
{
    EXPECT_STREQ("127.0.0.1", host);
    // The handler is promised a terminated text, although in the stream the next message may
    // follow directly.
    EXPECT_EQ('\0', text[len]);
    g_received.push_back(std::string(text, len));
    return 0;
}

class SipstackTcp : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        ASSERT_EQ(0, sipstack_init());
        g_received.clear();
        sipstack_set_incoming_handler(capture);
        // Port 0 asks for a free port; after open() the field holds the real one, which the tests
        // connect to.
        tcp_transport.port = 0;
        strcpy(tcp_transport.interface, "127.0.0.1");
        ASSERT_EQ(0, tcp_transport.open());
    }
    void TearDown() override
    {
        // Taken out before the quit, so the stack does not keep capture() beyond this test.
        sipstack_set_incoming_handler(nullptr);
        sipstack_quit();
    }
    // One read pass of the transport after the data is there.
    void read_pass()
    {
        // Several rounds, because a connection accepted in one can only be waited on in the next.
        // The set is rebuilt each time, as select() overwrites it.
        for (int round = 0; round < 3; round++) {
            SipFdSet set;
            sip_fdset_zero(&set);
            int highest = -1;
            ASSERT_EQ(0, tcp_transport_set_fdset(&set, nullptr, &highest));
            // The first round allows up to 1 s for data to arrive; later ones wait 30 ms, just
            // enough to notice that nothing more is there.
            struct timeval tv = {round == 0 ? 1 : 0, round == 0 ? 0 : 30000};
            if (select(highest + 1, &set.set, nullptr, nullptr, &tv) <= 0)
                return;
            tcp_transport_read_message(&set);
        }
    }
};

TEST_F(SipstackTcp, AcceptsAndFramesAcrossSegments)
{
    int c = connect_to(tcp_transport.port);
    std::string with_body = "MESSAGE sip:a@h SIP/2.0\r\nContent-Length: 5\r\n\r\nhello";
    std::string stream = "\r\n\r\n" + kOptions + with_body;
    // The last three bytes are held back, so the second message arrives as far as "he" of its
    // body.
    ASSERT_EQ(ssize_t(stream.size() - 3), send(c, stream.data(), stream.size() - 3, 0));
    read_pass();
    EXPECT_EQ(std::vector<std::string>({kOptions}), g_received);
    send(c, stream.data() + stream.size() - 3, 3, 0);
    // The new bytes must join the kept part of the same connection to complete the message.
    read_pass();
    EXPECT_EQ(std::vector<std::string>({kOptions, with_body}), g_received);
    close(c);
}

TEST_F(SipstackTcp, UnreadableLengthClosesTheConnection)
{
    int c = connect_to(tcp_transport.port);
    std::string bad = "X sip:a SIP/2.0\r\nContent-Length: -50\r\n\r\n";
    send(c, bad.data(), bad.size(), 0);
    read_pass();
    EXPECT_TRUE(g_received.empty());
    char b;
    pollfd p = {c, POLLIN, 0};
    // A closed connection counts as readable, and recv() then returns 0; one left open would run
    // into the timeout.
    ASSERT_EQ(1, poll(&p, 1, 2000));
    EXPECT_EQ(0, recv(c, &b, 1, 0)) << "the transport closed its end";
    close(c);
}

std::vector<std::string> g_log;
void capture_log(const char *line)
{
    g_log.push_back(line);
}

TEST_F(SipstackTcp, EndlessHeaderClosesTheConnectionAt64KiB)
{
    g_log.clear();
    sipstack_set_log_handler(capture_log);
    int c = connect_to(tcp_transport.port);
    // No blank line ever comes, so the size limit alone can end the reading.
    std::string endless = "X sip:a SIP/2.0\r\nSubject: " + std::string(70000, 'a');
    size_t sent = 0;
    for (int i = 0; i < 1000 && g_log.empty(); i++) {
        if (sent < endless.size()) {
            // Must not block: this thread is also the reader, so waiting on full socket buffers
            // would never end.
            ssize_t n = send(c, endless.data() + sent, endless.size() - sent, MSG_DONTWAIT);
            if (n > 0)
                sent += size_t(n);
        }
        read_pass();
    }
    // Removed before the checks, because a failing ASSERT leaves the test at once.
    sipstack_set_log_handler(nullptr);
    EXPECT_TRUE(g_received.empty());
    ASSERT_EQ(1u, g_log.size());
    EXPECT_NE(std::string::npos, g_log[0].find("64 KiB")) << g_log[0];
    close(c);
}

TEST_F(SipstackTcp, SendConnectsAndKeepAliveFollows)
{
    int server = bind_loopback(SOCK_STREAM);
    ASSERT_GE(server, 0);
    listen(server, 4);
    int port = local_port(server);
    osip_message_t *m = nullptr;
    osip_message_init(&m);
    ASSERT_EQ(0, osip_message_parse(m, kOptions.data(), kOptions.size()));
    int rc = tcp_transport_send_message(nullptr, m, "127.0.0.1", port, -1);
    int tries = 0;
    // 1 means the connection is not ready yet and the same message has to be offered again; 100
    // tries of 10 ms give it about a second.
    while (rc == 1 && tries++ < 100) {
        poll(nullptr, 0, 10);
        rc = tcp_transport_send_message(nullptr, m, "127.0.0.1", port, -1);
    }
    ASSERT_EQ(0, rc);
    int peer = accept(server, nullptr, nullptr);
    ASSERT_GE(peer, 0);
    std::string got;
    char buf[4096];
    // TCP may deliver the message in parts, so reading goes on to the end of the header.
    while (got.find("\r\n\r\n") == std::string::npos) {
        ssize_t n = recv(peer, buf, sizeof buf, 0);
        if (n <= 0)
            break;
        got.append(buf, size_t(n));
    }
    EXPECT_EQ(0u, got.find("OPTIONS sip:a@h SIP/2.0\r\n"));
    EXPECT_EQ(0, tcp_transport_keepalive());
    // Whatever was read beyond the message counts towards the four keep-alive bytes.
    std::string rest = got.substr(got.find("\r\n\r\n") + 4);
    while (rest.size() < 4) {
        ssize_t n = recv(peer, buf, sizeof buf, 0);
        if (n <= 0)
            break;
        rest.append(buf, size_t(n));
    }
    EXPECT_EQ("\r\n\r\n", rest);
    osip_message_free(m);
    close(peer);
    close(server);
}

TEST_F(SipstackTcp, FullTableReplacesEntryZeroAndRefusesConnects)
{
    TcpTransportState &t = tcp_state();
    for (TcpConnection &c : t.connections) {
        // Fills each entry with a datagram socket, a type the transport would not put there, so a
        // replaced entry can be told apart by its socket type.
        c.socket = socket(AF_INET, SOCK_DGRAM, 0);
        strcpy(c.remote_host, "192.0.2.1");
    }
    int client = connect_to(tcp_transport.port);
    SipFdSet set;
    sip_fdset_zero(&set);
    int highest = -1;
    // Only the listener is in the set, so this pass accepts and does not try to read from the
    // filler sockets.
    sip_fdset_add(&set, tcp_transport_socket(), &highest);
    pollfd p = {tcp_transport_socket(), POLLIN, 0};
    ASSERT_EQ(1, poll(&p, 1, 2000));
    {
        SipStackLockGuard guard;
        tcp_transport_read_message(&set);
        // The full table treats the two directions differently: an incoming connection pushes out
        // entry 0, an outgoing one is refused.
        EXPECT_EQ(-1, tcp_connect("127.0.0.1", tcp_transport.port)) << "no free entry";
    }
    EXPECT_STREQ("127.0.0.1", t.connections[0].remote_host);
    // The entry's remote port is the client's own port, which shows that it holds this very
    // connection.
    EXPECT_EQ(local_port(client), t.connections[0].remote_port);
    int type = 0;
    socklen_t len = sizeof type;
    getsockopt(t.connections[0].socket, SOL_SOCKET, SO_TYPE, &type, &len);
    EXPECT_EQ(SOCK_STREAM, type) << "entry 0 now holds the accepted connection";
    close(client);
}

TEST_F(SipstackTcp, NothingToConnectToFails)
{
    osip_message_t *m = nullptr;
    osip_message_init(&m);
    ASSERT_EQ(0, osip_message_parse(m, kOptions.data(), kOptions.size()));
    // The empty label between the dots makes the name invalid, so it fails to resolve and no
    // connect is tried.
    EXPECT_EQ(-1, tcp_transport_send_message(nullptr, m, "bad..name", 5060, -1));
    osip_message_free(m);
    // Once the transport is freed, both the keep-alive and the filling of the descriptor set
    // report -1.
    tcp_transport.free();
    EXPECT_EQ(-1, tcp_transport_keepalive());
    SipFdSet set;
    sip_fdset_zero(&set);
    int highest = -1;
    EXPECT_EQ(-1, tcp_transport_set_fdset(&set, nullptr, &highest));
    EXPECT_EQ(-1, tls_set_client_context(nullptr));
    EXPECT_EQ(-1, tls_set_verify_certificate(1));
}

} // namespace
