/*
 * Checks the HTTP client from its parts to whole exchanges. The address splitter and the two
 * header helpers are called directly, without a server. Whole requests then run against a
 * ScriptedServer, which sends exact bytes and shows what arrived, and finally against the bundled
 * local service in its misbehaving modes. Request returns a code and hands the body back through
 * its last argument; a failed exchange must leave that argument empty. Each test starts the server
 * it needs, so the tests share no state and may run in any order.
 */
#include <gtest/gtest.h>

#include "local_service_peer.h"
#include "scripted_server.h"
#include "service/http_client.h"
#include "service/tick.h"

// An address without a port gets "80" and one without a path gets "/". The http scheme is dropped
// in whatever case it is written, and may be missing altogether.
TEST(ParseUrl, SplitsHostPortAndPath)
{
    struct Case
    {
        const char *address, *host, *port, *path;
        int rc;
    } cases[] = {
        {"http://localhost:8080/minisvr/service/x.action?a=1", "localhost", "8080",
         "/minisvr/service/x.action?a=1", 0},
        {"HTTP://127.0.0.1/x", "127.0.0.1", "80", "/x", 0},
        {"localhost", "localhost", "80", "/", 0},
        {"hTtP://127.0.0.1:81", "127.0.0.1", "81", "/", 0},
    };
    for (const Case &c : cases) {
        std::string ip, port, host, path;
        EXPECT_EQ(ParseUrl(c.address, ip, port, host, path), c.rc) << c.address;
        EXPECT_EQ(host, c.host) << c.address;
        EXPECT_EQ(port, c.port) << c.address;
        EXPECT_EQ(path, c.path) << c.address;
        // The rows that name localhost test the look-up as well: they pass only where that name
        // resolves to the IPv4 loopback address.
        EXPECT_EQ(ip, "127.0.0.1") << c.address;
    }
}

TEST(ParseUrl, SecureSchemeIsNotSkipped)
{
    std::string ip, port, host, path;
    EXPECT_NE(ParseUrl("https://127.0.0.1/x", ip, port, host, path), 0);
    EXPECT_EQ(host, "https");
    EXPECT_EQ(port, "");
    EXPECT_EQ(path, "//127.0.0.1/x");
}

TEST(HttpClient, GetAndPostSendExactlyTheirHeaders)
{
    ScriptedServer server("HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nhi");
    CHttpClient get;
    std::string answer;
    ASSERT_EQ(get.Request(false, server.Url("/p?q=1"), {}, answer), 0);
    EXPECT_EQ(answer, "hi");
    CHttpClient post;
    ASSERT_EQ(post.Request(true, server.Url("/p"), "0123456789", answer), 0);
    // The server records a request before it answers, so both are in the list once the two calls
    // have returned.
    auto reqs = server.Requests();
    ASSERT_EQ(reqs.size(), 2u);
    std::string host = "Host: 127.0.0.1:" + std::to_string(server.Port()) + "\r\n";
    EXPECT_EQ(reqs[0], "GET /p?q=1 HTTP/1.0\r\n" + host + "\r\n");
    EXPECT_EQ(reqs[1],
              "POST /p HTTP/1.0\r\n" + host +
                  "Content-Length: 10\r\nContent-Type: application/x-www-form-urlencoded\r\n\r\n0123456789");
}

// The port is written even when it is 80, the default for http. A GET has no Content-Length line,
// whatever body size is passed.
TEST(HttpClient, HostHeaderAlwaysCarriesThePort)
{
    EXPECT_EQ(CHttpClient::BuildRequestHeader(false, "h", "80", "/", 0),
              "GET / HTTP/1.0\r\nHost: h:80\r\n\r\n");
}

// The code comes back in upper case and empty for anything but a success, while the length is the
// raw text after the colon, leading blank included. The two are independent: the 404 row has no
// code but still gives " 5". After "200 OK" a blank may follow, but "200 OKAY" is another word and
// fails.
TEST(HttpClient, AnswerHeaderValues)
{
    struct Case
    {
        const char *header, *code, *length;
    } cases[] = {
        {"HTTP/1.0 200 OK\r\nContent-Length: 1234\r\n\r\n", "200 OK", " 1234"},
        {"HTTP/1.1 200 ok\r\ncontent-length:7\r\n\r\n", "200 OK", "7"},
        {"HTTP/1.0 404 Not Found\r\nContent-Length: 5\r\n\r\n", "", " 5"},
        // "200 OK" outside the status line, Content-Length inside another line: neither counts
        {"HTTP/1.0 500 Error\r\nX-Note: 200 OK\r\nX-Content-Length: 9\r\n\r\n", "", ""},
        {"HTTP/1.0 200 OK\r\n\r\n", "200 OK", ""},
        {"HTTP/1.1 200 OK please\r\n\r\n", "200 OK PLEASE", ""},
        // only a well-formed status line whose code is 200 is a success
        {"HTTP/1.0 404 200 OK\r\n\r\n", "", ""},
        {"HTTP/1.0 200 OKAY\r\n\r\n", "", ""},
        {"HTTP/1.0 2000 OK\r\n\r\n", "", ""},
        {"HTTP/1.0  200 OK\r\n\r\n", "", ""},
        {"HTTP/x.0 200 OK\r\n\r\n", "", ""},
        {"HTTP/1. 200 OK\r\n\r\n", "", ""},
        {"XHTTP/1.0 200 OK\r\n\r\n", "", ""},
        {"200 OK\r\n\r\n", "", ""},
        {"HTTP/1.0 500 Error 200 OK\r\n\r\n", "", ""},
    };
    for (const Case &c : cases) {
        std::string code, length;
        CHttpClient::ParseAnswerHeader(c.header, code, length);
        EXPECT_EQ(code, c.code) << c.header;
        EXPECT_EQ(length, c.length) << c.header;
    }
}

// Request reports whether the exchange worked, not whether the server was content: a 404 still
// gives 0 and its page as the answer. A caller that cares must look at ResponseCode, which is
// empty here. An unknown header name gives an empty string too.
TEST(HttpClient, ErrorPageComesBackAsAnswer)
{
    ScriptedServer server("HTTP/1.0 404 Not Found\r\n\r\n<html>gone</html>");
    CHttpClient c;
    std::string answer;
    EXPECT_EQ(c.Request(false, server.Url(), {}, answer), 0);
    EXPECT_EQ(answer, "<html>gone</html>");
    EXPECT_EQ(c.GetHeader("ResponseCode"), "");
    EXPECT_EQ(c.GetHeader("Other"), "");
}

TEST(HttpClient, BodyIsCutAtItsFirstZeroByte)
{
    // The length has to be given, because a string built from the literal alone would stop at the
    // zero byte: 19 bytes of header and 5 of body make 24.
    ScriptedServer server(std::string("HTTP/1.0 200 OK\r\n\r\nab\0cd", 24));
    CHttpClient c;
    std::string answer;
    EXPECT_EQ(c.Request(false, server.Url(), {}, answer), 0);
    EXPECT_EQ(answer, "ab");
}

TEST(HttpClient, FailuresGiveTheirCodes)
{
    // refused: a port nobody listens on
    int port;
    {
        // The server lives only in this block, so its port has just been closed when the client
        // tries it.
        ScriptedServer s("");
        port = s.Port();
    }
    CHttpClient c;
    // Starts non-empty to show that a failed request clears what an earlier one left behind.
    std::string answer = "stale";
    EXPECT_EQ(c.Request(false, "http://127.0.0.1:" + std::to_string(port) + "/", {}, answer),
              HTTP_NO_CONNECTION);
    EXPECT_EQ(answer, "");
    // A host that cannot be resolved (refused before any look-up, so that nothing leaves this machine).
    EXPECT_EQ(c.Request(false, "http://no such host/", {}, answer), HTTP_BAD_ADDRESS);
    EXPECT_EQ(c.Request(false, "http://127.0.0.1:99999/", {}, answer), HTTP_BAD_ADDRESS);

    // The connection closes before the blank line that ends a header.
    ScriptedServer half("HTTP/1.0 200 OK\r\nContent-");
    EXPECT_EQ(c.Request(false, half.Url(), {}, answer), HTTP_NO_HEADER);

    // Here the blank line does come, but only after more header than the client accepts, so the
    // result is the same.
    ScriptedServer huge("HTTP/1.0 200 OK\r\nX: " + std::string(20000, 'a') + "\r\n\r\n");
    EXPECT_EQ(c.Request(false, huge.Url(), {}, answer), HTTP_NO_HEADER);
}

TEST(HttpClient, AddressesThatWouldBreakTheRequestAreNotSent)
{
    // The service supplies some addresses (the update's download address): a blank or a control byte
    // would end the request line early or add header lines of its own.
    ScriptedServer s("HTTP/1.0 200 OK\r\n\r\nanswer");
    const std::string base = "http://127.0.0.1:" + std::to_string(s.Port());
    const char *tails[] = {"/p q", "/p\r\nX-Injected: 1", "/p\n", "/\tp", "/p\x7f", " /p"};
    CHttpClient c;
    std::string answer;
    for (const char *tail : tails)
        EXPECT_EQ(c.Request(false, base + tail, {}, answer), HTTP_BAD_ADDRESS)
            << ::testing::PrintToString(tail);
    // A bad address has to be refused before connecting: not one of the six may have reached the
    // server, not even as an empty connection.
    EXPECT_TRUE(s.Requests().empty());
    // Percent escapes are ordinary characters on the request line, so an escaped blank or carriage
    // return goes through.
    EXPECT_EQ(c.Request(false, base + "/p%20q?a=%0D", {}, answer), HTTP_OK);
    EXPECT_EQ(answer, "answer");
}

TEST(HttpClient, AnswerBeyondTheCapFails)
{
    ScriptedServer server("HTTP/1.0 200 OK\r\n\r\n" + std::string(5000, 'x'));
    HttpLimits limits;
    // The body has 5000 bytes, 904 more than allowed. The part already received must not be handed
    // out as if it were the answer.
    limits.maxAnswer = 4096;
    CHttpClient c(limits);
    std::string answer;
    EXPECT_EQ(c.Request(false, server.Url(), {}, answer), HTTP_ANSWER_TOO_LONG);
    EXPECT_EQ(answer, "");
}

// The local service misbehaving: each case ends with its code within the time-outs.
TEST(HttpClient, MisbehavingServiceEndsWithinTheLimits)
{
    LocalServicePeer peer;
    ASSERT_GT(peer.Port(), 0);
    HttpLimits limits;
    limits.connectMs = 2000;
    limits.ioMs = 1500;
    // The limit for the exchange as a whole. The limit on a single wait cannot end an answer that
    // keeps arriving in small pieces, since each piece comes in time.
    limits.totalMs = 2500;
    limits.maxAnswer = 1 << 16;
    struct Case
    {
        const char *mode;
        int rc;
    } cases[] = {
        {"close-mid-header", HTTP_NO_HEADER},
        {"never-answer", HTTP_NO_HEADER},
        {"trickle", HTTP_NO_HEADER},
        {"flood", HTTP_ANSWER_TOO_LONG},
    };
    std::string address = peer.Base() + "/minisvr/service/sysmsg.action?brandid=pl&uid=10001";
    for (const Case &c : cases) {
        peer.SetMode(c.mode, 200);
        CHttpClient client(limits);
        std::string answer;
        std::int64_t start = MonotonicMs();
        EXPECT_EQ(client.Request(false, address, {}, answer), c.rc) << c.mode;
        // Allows 2500 ms on top of the total limit, 5000 ms in all, so that a slow machine does
        // not fail the test while a hang still does.
        EXPECT_LT(MonotonicMs() - start, limits.totalMs + 2500) << c.mode;
        EXPECT_EQ(answer, "") << c.mode;
    }
    // The same service must answer properly afterwards, which shows that the failures above came
    // from its modes and not from a service that had died.
    peer.SetMode("normal");
    CHttpClient client(limits);
    std::string answer;
    EXPECT_EQ(client.Request(false, address, {}, answer), 0);
    EXPECT_NE(answer.find("sysmsglist"), std::string::npos);
}
