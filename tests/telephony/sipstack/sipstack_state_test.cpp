// Start, stop, options and texts of the stack.
#include <gtest/gtest.h>
#include <string.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <vector>
#include <string>

#include "sipstack.h"
#include "sipstack_clock.h"
#include "sipstack_log.h"

namespace {

// Drives the one global stack, g_sipstack, through start, options, listening and stop, and reads
// its fields directly to see the effect. Each fixture test begins with a fresh sipstack_init() and
// ends with sipstack_quit(), so options and cache entries do not carry over. No SIP thread runs
// until sipstack_listen_addr() succeeds; before that, tests turn the run loop by hand with
// sipstack_wakeup() followed by sipstack_execute(). Hooks such as the clock and the log handler
// are set inside a test and taken out again at its end.
class SipstackState : public ::testing::Test
{
  protected:
    void SetUp() override { ASSERT_EQ(0, sipstack_init()); }
    void TearDown() override { sipstack_quit(); }
};

int int_option(int option)
{
    // A value no test expects, so a getter that reports success without writing shows up. The
    // check is EXPECT because ASSERT cannot be used in a function that returns a value.
    int v = -12345;
    EXPECT_EQ(0, sipstack_get_int_option(option, &v));
    return v;
}

TEST_F(SipstackState, DefaultsAfterInit)
{
    // Holds only until the first run-loop cycle, which turns it into 20000 (see
    // KeepAlivePeriodBecomes20000AfterACycle).
    EXPECT_EQ(17000, int_option(SIPSTACK_OPT_KEEPALIVE_PERIOD));
    EXPECT_EQ(0, int_option(SIPSTACK_OPT_LEARN_PORT));
    EXPECT_EQ(0, int_option(SIPSTACK_OPT_NO_101));
    EXPECT_EQ(1, int_option(SIPSTACK_OPT_USE_RPORT));
    EXPECT_EQ(2, int_option(SIPSTACK_OPT_DNS_CAPABILITIES));
    EXPECT_EQ(26, int_option(SIPSTACK_OPT_DSCP));
    EXPECT_STREQ("dialog", g_sipstack.options.event_package);
    EXPECT_STREQ(SIPSTACK_DEFAULT_USER_AGENT, g_sipstack.user_agent);
    EXPECT_EQ(SIPSTACK_RUNNING, g_sipstack.stop.load());
    EXPECT_NE(nullptr, g_sipstack.control_pipe);
    EXPECT_NE(nullptr, g_sipstack.event_pipe);
    EXPECT_EQ(nullptr, g_sipstack.transport);
}

TEST_F(SipstackState, QuitTwiceDoesNothingTheSecondTime)
{
    sipstack_quit();
    EXPECT_EQ(SIPSTACK_NOT_STARTED, g_sipstack.stop.load());
    sipstack_quit();
    EXPECT_EQ(SIPSTACK_NOT_STARTED, g_sipstack.stop.load());
    // Shows that a stack stopped twice can start again, and leaves TearDown a running one to stop.
    ASSERT_EQ(0, sipstack_init());
}

TEST_F(SipstackState, TagsDefaultToUnknow)
{
    sipstack_set_brand_tag("pl");
    // NULL and the empty text both give the fallback, spelled "unknow"; the checks pin that
    // spelling.
    sipstack_set_second_tag(nullptr);
    EXPECT_STREQ("pl", g_sipstack.brand_tag);
    EXPECT_STREQ("unknow", g_sipstack.second_tag);
    sipstack_set_brand_tag(nullptr);
    EXPECT_STREQ("unknow", g_sipstack.brand_tag);
    sipstack_set_brand_tag("");
    EXPECT_STREQ("unknow", g_sipstack.brand_tag) << "an empty brand parameter cannot be parsed back";
    sipstack_set_user_agent("windows_q_v1.2.0_pl_1.2.2.0");
    EXPECT_STREQ("windows_q_v1.2.0_pl_1.2.2.0", g_sipstack.user_agent);
}

TEST_F(SipstackState, OptionNumbersAndTexts)
{
    int v = 1;
    // The pointer is valid here, so the option number alone causes the refusal.
    EXPECT_EQ(-2, sipstack_set_option(0, &v));
    EXPECT_EQ(-2, sipstack_set_option(16, &v));
    // An integer option needs a value to read, while NULL for the text option further down is
    // accepted and empties it.
    EXPECT_EQ(-2, sipstack_set_option(SIPSTACK_OPT_NO_101, nullptr));
    // An overlong text is cut, not refused: of 300 characters the first 255 stay and the call
    // still returns 0.
    std::string long_text(300, 'a');
    EXPECT_EQ(0, sipstack_set_option(SIPSTACK_OPT_EVENT_PACKAGE, long_text.c_str()));
    EXPECT_EQ(std::string(255, 'a'), g_sipstack.options.event_package);
    EXPECT_EQ(0, sipstack_set_option(SIPSTACK_OPT_EVENT_PACKAGE, nullptr));
    EXPECT_STREQ("", g_sipstack.options.event_package);
    EXPECT_EQ(0, sipstack_set_option(SIPSTACK_OPT_RESERVED_TEXT4, "x"));
    EXPECT_STREQ("x", g_sipstack.options.reserved_text4);
    v = 5;
    EXPECT_EQ(0, sipstack_set_option(SIPSTACK_OPT_DSCP, &v));
    EXPECT_EQ(5, int_option(SIPSTACK_OPT_DSCP));
}

DnsCacheEntry dns(const char *host, const char *address)
{
    // Zeroed first, so fields not named here are empty. Both texts must fit the entry's arrays,
    // since strcpy does not check.
    DnsCacheEntry e = {};
    strcpy(e.host, host);
    strcpy(e.address, address);
    return e;
}

TEST_F(SipstackState, DnsCacheAddLookUpDeleteAndLimit)
{
    DnsCacheEntry e = dns("", "10.0.0.1");
    // One option both writes and reads the cache: an entry with an address is stored, one with an
    // empty address is looked up and the result written back into e. An entry without a host is
    // refused in either use.
    EXPECT_EQ(-2, sipstack_set_option(SIPSTACK_OPT_DNS_CACHE, &e));
    EXPECT_EQ(-2, sipstack_set_option(SIPSTACK_OPT_DNS_CACHE, nullptr));
    for (int i = 0; i < 10; i++) {
        e = dns(("host" + std::to_string(i)).c_str(), ("10.0.0." + std::to_string(i)).c_str());
        EXPECT_EQ(0, sipstack_set_option(SIPSTACK_OPT_DNS_CACHE, &e)) << i;
    }
    // Ten entries fill the table; an eleventh host gets -1, distinct from the -2 of a bad
    // argument.
    e = dns("host10", "10.0.0.10");
    EXPECT_EQ(-1, sipstack_set_option(SIPSTACK_OPT_DNS_CACHE, &e));
    // Found although stored as "host3": host names are compared without regard to case.
    e = dns("HOST3", "");
    EXPECT_EQ(0, sipstack_set_option(SIPSTACK_OPT_DNS_CACHE, &e));
    EXPECT_STREQ("10.0.0.3", e.address) << "an empty address looks the host up";
    // Works on the full table because a known host is overwritten in place and needs no free
    // entry.
    e = dns("host3", "10.9.9.9");
    EXPECT_EQ(0, sipstack_set_option(SIPSTACK_OPT_DNS_CACHE, &e));
    e = dns("host3", "");
    sipstack_set_option(SIPSTACK_OPT_DNS_CACHE, &e);
    EXPECT_STREQ("10.9.9.9", e.address);

    e = dns("nobody", "");
    EXPECT_EQ(-1, sipstack_set_option(SIPSTACK_OPT_DNS_CACHE_DELETE, &e));
    e = dns("", "");
    EXPECT_EQ(-2, sipstack_set_option(SIPSTACK_OPT_DNS_CACHE_DELETE, &e));
    // Frees one of the ten entries, leaving nine in use for the next two lookups.
    e = dns("Host3", "");
    EXPECT_EQ(0, sipstack_set_option(SIPSTACK_OPT_DNS_CACHE_DELETE, &e));
    e = dns("127.0.0.1", "");
    EXPECT_EQ(0, sipstack_set_option(SIPSTACK_OPT_DNS_CACHE, &e)) << "a numeric host is not cached";
    // Resolved and then stored: nine entries plus this one give the ten counted below. Had the
    // numeric host been cached, it would have taken the only free place.
    e = dns("localhost", "");
    EXPECT_EQ(0, sipstack_set_option(SIPSTACK_OPT_DNS_CACHE, &e)) << "takes the freed entry";
    EXPECT_STREQ("127.0.0.1", e.address);
    int used = 0;
    // A free entry is recognised by its empty host.
    for (const DnsCacheEntry &c : g_sipstack.dns_cache)
        used += c.host[0] != '\0';
    EXPECT_EQ(10, used);
    e = dns("bad..name", ""); // fails without asking any DNS server
    EXPECT_EQ(-2, sipstack_set_option(SIPSTACK_OPT_DNS_CACHE, &e));
}

AccountInfoEntry account(const char *proxy, const char *address, int port)
{
    AccountInfoEntry a = {};
    strcpy(a.proxy, proxy);
    strcpy(a.nat_address, address);
    // A port of 0 goes with the empty address in the deletion cases below.
    a.nat_port = port;
    return a;
}

TEST_F(SipstackState, AccountInformation)
{
    AccountInfoEntry a = account("", "1.2.3.4", 5);
    EXPECT_EQ(-2, sipstack_set_option(SIPSTACK_OPT_ACCOUNT_INFO, &a));
    // An empty address asks for deletion, and there is no proxy0 yet to delete.
    a = account("proxy0", "", 0);
    EXPECT_EQ(-2, sipstack_set_option(SIPSTACK_OPT_ACCOUNT_INFO, &a)) << "unknown proxy without address";
    for (int i = 0; i < 10; i++) {
        a = account(("proxy" + std::to_string(i)).c_str(), "1.2.3.4", 1000 + i);
        EXPECT_EQ(0, sipstack_set_option(SIPSTACK_OPT_ACCOUNT_INFO, &a));
    }
    a = account("proxy10", "1.2.3.4", 5);
    EXPECT_EQ(-1, sipstack_set_option(SIPSTACK_OPT_ACCOUNT_INFO, &a));
    // Matches "proxy4" despite the case and updates it where it stands, so index 4 still holds it
    // and the full table is no obstacle.
    a = account("PROXY4", "5.6.7.8", 99);
    EXPECT_EQ(0, sipstack_set_option(SIPSTACK_OPT_ACCOUNT_INFO, &a));
    EXPECT_STREQ("5.6.7.8", g_sipstack.account_info[4].nat_address);
    EXPECT_EQ(99, g_sipstack.account_info[4].nat_port);
    a = account("proxy4", "", 0);
    EXPECT_EQ(0, sipstack_set_option(SIPSTACK_OPT_ACCOUNT_INFO, &a));
    EXPECT_STREQ("", g_sipstack.account_info[4].proxy) << "an empty address deletes the entry";
}

TEST_F(SipstackState, ListenRefusesTlsAndASecondTransport)
{
    // The first number is the IP protocol: 17 is UDP, 6 TCP, 132 SCTP. The first two are refused
    // for the last argument, 1; SCTP is refused even with 0.
    EXPECT_EQ(-2, sipstack_listen_addr(17, nullptr, 0, 2, 1));
    EXPECT_EQ(-2, sipstack_listen_addr(6, nullptr, 0, 2, 1));
    EXPECT_EQ(-2, sipstack_listen_addr(132, nullptr, 0, 2, 0));
    // A refused listen must leave neither transport nor socket behind, or the valid call that
    // follows would count as a second one.
    EXPECT_EQ(nullptr, g_sipstack.transport);
    EXPECT_EQ(-1, udp_transport_socket());
    // Port 0 lets the system choose, so tests do not collide over a fixed port.
    ASSERT_EQ(0, sipstack_listen_addr(17, "127.0.0.1", 0, 2, 0));
    EXPECT_STREQ("UDP", g_sipstack.transport_name);
    EXPECT_EQ(&udp_transport, g_sipstack.transport);
    EXPECT_NE(nullptr, g_sipstack.thread);
    EXPECT_GE(udp_transport_socket(), 0);
    // One stack has one transport: once UDP is up, another listen gets -3 for UDP and TCP alike.
    EXPECT_EQ(-3, sipstack_listen_addr(17, "127.0.0.1", 0, 2, 0));
    EXPECT_EQ(-3, sipstack_listen_addr(6, "127.0.0.1", 0, 2, 0));
}

TEST_F(SipstackState, InitWhileRunningIsRefused)
{
    // The refusal does not disturb the running stack, which TearDown then stops as usual.
    EXPECT_EQ(-3, sipstack_init());
}

TEST_F(SipstackState, QuitWakesTheWaitingThreadAtOnce)
{
    ASSERT_EQ(0, sipstack_listen_addr(17, "127.0.0.1", 0, 2, 0));
    auto start = std::chrono::steady_clock::now();
    sipstack_quit(); // the thread sits in a wait of up to 10 s
    // Well under the 10 s wait, so only a wake-up can meet it, yet wide enough for a slow machine.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
    EXPECT_EQ(-1, udp_transport_socket());
    ASSERT_EQ(0, sipstack_init());
}

TEST_F(SipstackState, KeepAlivePeriodBecomes20000AfterACycle)
{
    // One cycle without a transport: the wait is cut short by a wake-up byte.
    sipstack_wakeup();
    // The byte has to be written before the cycle starts, otherwise this single thread would sit
    // out the wait.
    EXPECT_EQ(0, sipstack_execute());
    EXPECT_EQ(20000, int_option(SIPSTACK_OPT_KEEPALIVE_PERIOD));
    // A period set by the caller is replaced as well: 5000 becomes 20000, just as the default
    // 17000 did.
    int v = 5000;
    sipstack_set_option(SIPSTACK_OPT_KEEPALIVE_PERIOD, &v);
    sipstack_wakeup();
    sipstack_execute();
    EXPECT_EQ(20000, int_option(SIPSTACK_OPT_KEEPALIVE_PERIOD));
    v = 0;
    sipstack_set_option(SIPSTACK_OPT_KEEPALIVE_PERIOD, &v);
    sipstack_wakeup();
    sipstack_execute();
    EXPECT_EQ(0, int_option(SIPSTACK_OPT_KEEPALIVE_PERIOD)) << "off stays off";
}

// The time fake_clock() returns, in milliseconds. It is global because the hook is a plain
// function without a context argument.
int64_t g_now_ms = 0;
int64_t fake_clock()
{
    return g_now_ms;
}

TEST_F(SipstackState, KeepAliveTickEveryPeriod)
{
    sipstack_set_clock(fake_clock);
    g_now_ms = 1000000;
    int period = 20000;
    sipstack_set_option(SIPSTACK_OPT_KEEPALIVE_PERIOD, &period);
    // With no deadline yet, a tick only sets one: 1000000 + 20000 = 1020000.
    sipstack_keep_alive_tick();
    EXPECT_EQ(1020000, g_sipstack.keepalive_deadline_ms) << "the first deadline is one period away";
    // One millisecond early: nothing is due and the deadline stays.
    g_now_ms = 1019999;
    sipstack_keep_alive_tick();
    EXPECT_EQ(1020000, g_sipstack.keepalive_deadline_ms);
    // A deadline counts as reached at its exact millisecond, and the next is 1020000 + 20000.
    g_now_ms = 1020000;
    sipstack_keep_alive_tick();
    EXPECT_EQ(1040000, g_sipstack.keepalive_deadline_ms);
    // Five seconds late. The next deadline counts from now, 1045000 + 20000 = 1065000, not from
    // the missed one, which would give 1060000; so a delay is not followed by a burst of ticks.
    g_now_ms = 1045000;
    sipstack_keep_alive_tick();
    EXPECT_EQ(1065000, g_sipstack.keepalive_deadline_ms);
    // Ends the use of the fake clock, which would otherwise stand still for whatever runs next.
    sipstack_set_clock(nullptr);
}

std::vector<std::string> g_log;
void capture_log(const char *line)
{
    g_log.push_back(line);
}

TEST_F(SipstackState, FailedWaitIsLoggedAndTheLoopGoesOn)
{
    sipstack_set_log_handler(capture_log);
    g_log.clear();
    int s = socket(AF_INET, SOCK_DGRAM, 0);
    close(s); // a descriptor that is no longer open
    udp_transport_set_socket(s);
    // Waiting on a closed descriptor fails at once. The result is still 0, so the run loop is not
    // told to end; the failure shows only in the log.
    EXPECT_EQ(0, read_transports(1, 0, 100000));
    // Takes the dead number out again, so the cycle below waits on valid descriptors only.
    udp_transport_set_socket(-1);
    ASSERT_EQ(1u, g_log.size());
    EXPECT_NE(std::string::npos, g_log[0].find("wait failed")) << g_log[0];
    sipstack_wakeup();
    EXPECT_EQ(0, sipstack_execute());
    sipstack_set_log_handler(nullptr);
}

TEST_F(SipstackState, ReceiveErrorReopensTheSocketOnItsPort)
{
    udp_transport.port = 0;
    strcpy(udp_transport.interface, "127.0.0.1");
    ASSERT_EQ(0, udp_transport.open());
    // Opening with port 0 stored the port the system chose; the reopened socket must come back to
    // this one.
    int port = udp_transport.port;
    // Swap in a socket whose receive fails (an unconnected TCP socket), as a broken socket would.
    SipStackLockGuard guard;
    int good = udp_transport_socket();
    int broken = socket(AF_INET, SOCK_STREAM, 0);
    // Closed first so that its port is free when the transport binds it again.
    close(good);
    udp_transport_set_socket(broken);
    SipFdSet set;
    sip_fdset_zero(&set);
    int highest = -1;
    // Marked readable by hand, without a select, so that the read pass tries to receive from it.
    sip_fdset_add(&set, broken, &highest);
    EXPECT_EQ(0, udp_transport_read_message(&set));
    guard.unlock();
    EXPECT_GE(udp_transport_socket(), 0);
    EXPECT_EQ(port, udp_transport.port);
    sockaddr_in a;
    socklen_t len = sizeof a;
    ASSERT_EQ(0, getsockname(udp_transport_socket(), reinterpret_cast<sockaddr *>(&a), &len));
    EXPECT_EQ(port, ntohs(a.sin_port));
    int type = 0;
    // getsockname() used len for the address size, so it is set anew for the int.
    len = sizeof type;
    getsockopt(udp_transport_socket(), SOL_SOCKET, SO_TYPE, &type, &len);
    // A datagram socket here proves that a new one was opened and the swapped-in stream socket is
    // gone.
    EXPECT_EQ(SOCK_DGRAM, type);
}

TEST(SipstackWait, BoundedByTheNextTimerTenSecondsOrOne)
{
    // Up to 10 s the wait is the timer's time plus 10 ms, with carry: 3 s 995000 us + 10000 us = 4
    // s 5000 us. Beyond that it is cut to 10 s, or to 1 s when due is set, so {10, 1} gives 10 or
    // 1 while {10, 0} still gives 10 s 10000 us. A negative time counts as zero.
    struct
    {
        struct timeval next;
        int due;
        long seconds, usec;
    } cases[] = {
        {{0, 0}, 0, 0, 10000},     {{2, 500000}, 0, 2, 510000}, {{3, 995000}, 0, 4, 5000},
        {{10, 0}, 1, 10, 10000},   {{10, 1}, 0, 10, 0},         {{10, 1}, 1, 1, 0},
        {{31536000, 0}, 0, 10, 0}, {{-1, 0}, 0, 0, 10000},
    };
    for (const auto &c : cases) {
        // Start values that no case expects, so an output left unwritten fails the check.
        long s = -5, us = -5;
        sipstack_wait_for(&c.next, c.due, &s, &us);
        EXPECT_EQ(c.seconds, s) << c.next.tv_sec << "." << c.next.tv_usec;
        EXPECT_EQ(c.usec, us) << c.next.tv_sec << "." << c.next.tv_usec;
    }
}

} // namespace
