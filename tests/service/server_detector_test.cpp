/*
 * Checks how the best server is found, first by its parts and then as a whole. The choice, the
 * echo packet and the two reply filters are called directly, and the port probe talks to UDP
 * sockets the test opens itself. A whole run takes the servers added, pings them, picks the best,
 * probes its ports and posts one WM_DETECT_DONE, with 0 for success or 1 for failure, to the sink.
 * Tests wait for that notice before they read the server list, the best index and the log. Each
 * notice carries its run, and a later Start or Clear makes it stale.
 */
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <iterator>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <netinet/in.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "fake_sink.h"
#include "local_service_peer.h"
#include "service/server_detector.h"
#include "service/tick.h"

namespace {
// Loopback addresses of this test process alone, so that parallel tests never share a pong port.
std::string Addr(int last)
{
    unsigned pid = static_cast<unsigned>(getpid());
    return "127." + std::to_string(1 + (pid >> 8) % 250) + "." + std::to_string(pid & 0xFF) + "." +
           std::to_string(last);
}

// Fills only the two fields that the choice weighs.
ServerEntry Entry(int replies, int total)
{
    ServerEntry e;
    e.replies = replies;
    e.total = total;
    return e;
}

DetectTiming Fast()
{
    // Loopback answers at once, so short waits will do. The probe wait must stay well above the 50
    // ms that the responder of the port test sleeps before it sends the right pong.
    DetectTiming t;
    t.pingTimeoutMs = 300;
    t.pingIntervalMs = 20;
    t.probeWaitMs = 600;
    return t;
}

bool Root()
{
    return geteuid() == 0;
}

// Makes every ICMP socket() of the calling thread, and of the threads it starts afterwards, fail with
// EPERM, as on a machine that allows neither raw nor datagram ICMP sockets. False where it cannot.
bool DenyIcmpSocketsOnThisThread()
{
#if defined(__x86_64__)
    constexpr std::uint32_t arch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
    constexpr std::uint32_t arch = AUDIT_ARCH_AARCH64;
#else
    return false;
#endif
    // Three tests in a row: architecture, system call number, protocol. Each jump skips the ALLOW
    // below it on a match and otherwise falls into it, so only socket() with IPPROTO_ICMP reaches
    // the last line and gets EPERM; a UDP socket with protocol 0 is let through by the third test.
    // The architecture comes first because system call numbers differ between architectures.
    sock_filter code[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, arch, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_socket, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[2])), // protocol, low half
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, IPPROTO_ICMP, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (EPERM & SECCOMP_RET_DATA)),
    };
    // An unprivileged thread may install a filter only after it has set no_new_privs, hence the
    // order of the two calls.
    sock_fprog prog{static_cast<unsigned short>(std::size(code)), code};
    // Both act on the calling thread only (no SECCOMP_FILTER_FLAG_TSYNC).
    return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
           syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0, &prog) == 0;
}

std::size_t Count(const std::string &text, const std::string &what)
{
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

// Each test has its own detector and sink. The environment is declared first and so is destroyed
// last, after the detector that posts to it.
struct DetectorFixture : ::testing::Test
{
    ServiceTestEnv env;
    CServerDetector detector;
    void SetUp() override { detector.SetTiming(Fast()); }
    void TearDown() override
    {
        // Clear abandons a run still going, but its threads need a moment to notice. Waiting for
        // them keeps a leftover thread from running on into the next test.
        detector.Clear();
        EXPECT_TRUE(WaitUntil([] { return DetectThreadsAlive() == 0; }));
    }
    std::vector<FakeSink::Entry> DetectDone()
    {
        // The sink collects every kind of notice; only the finished detections matter here.
        std::vector<FakeSink::Entry> out;
        for (auto &e : env.sink->Entries())
            if (e.notice.msg == WM_DETECT_DONE)
                out.push_back(e);
        return out;
    }
};
} // namespace

TEST(ChooseBest, MostRepliesThenSmallestTotalTiesKeepTheEarlier)
{
    // Five replies rule out the third server although its total is smallest, and 300 ms then beats
    // 400 ms.
    EXPECT_EQ(ChooseBest({Entry(5, 400), Entry(5, 300), Entry(4, 100)}), 1);
    EXPECT_EQ(ChooseBest({Entry(5, 300), Entry(5, 300)}), 0);
    // -1 means that there was nothing to choose from. Servers that all failed to reply still give
    // index 0, as the next check shows.
    EXPECT_EQ(ChooseBest({}), -1);
    EXPECT_EQ(ChooseBest({Entry(0, 0), Entry(0, 0), Entry(0, 0)}), 0);
    EXPECT_EQ(ChooseBest({Entry(3, 90), Entry(4, 900)}), 1);
}

TEST(EchoRequest, LayoutAndChecksum)
{
    std::uint8_t p[40];
    BuildEchoRequest(p, 0x1234, 1, 0x01020304);
    // Identifier, sequence number and tick are stored low byte first. The checksum follows from
    // the 16-bit words as they lie in the packet: 0800 + 3412 + 0100 + 0403 + 0201 = 4316, whose
    // complement is bce9.
    const std::uint8_t head[12] = {0x08, 0x00, 0xbc, 0xe9, 0x34, 0x12, 0x01, 0x00, 0x04, 0x03, 0x02, 0x01};
    EXPECT_EQ(0, std::memcmp(p, head, 12));
    for (int i = 12; i < 40; ++i)
        EXPECT_EQ(p[i], 0) << i;
    EXPECT_EQ(InternetChecksum(p, 40), 0); // a correct checksum sums to zero
}

TEST_F(DetectorFixture, EmptyListFails)
{
    // The argument is the target the notice is posted to. Even with nothing to do, a run must
    // report, or the window would wait forever.
    detector.Start(7);
    ASSERT_TRUE(env.sink->WaitCount(1));
    auto done = DetectDone();
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(done[0].target, 7u);
    EXPECT_EQ(done[0].notice.lParam, 1);
    EXPECT_EQ(done[0].notice.wParam, 0u);
    EXPECT_EQ(detector.Best(), -1);
    EXPECT_NE(env.MainLog().find("DetectProc ping error!"), std::string::npos);
}

TEST_F(DetectorFixture, FindsTheBestServerAndItsPort)
{
    if (!Root())
        GTEST_SKIP() << "raw ICMP needs root";
    // Both answer pings alike on loopback, so either may be the best: both answer the probe.
    LocalServicePeer peer({"--pong", Addr(2) + ":40844", "--pong", Addr(3) + ":40844"});
    // One UDP port for each --pong option: this makes sure that both responders are up before any
    // probe is sent.
    ASSERT_EQ(peer.UdpPorts().size(), 2u);
    detector.AddServer("not-an-address"); // never gets a packet, 0 replies
    detector.AddServer(Addr(2));
    detector.AddServer(Addr(3));
    detector.Start(9);
    ASSERT_TRUE(env.sink->WaitCount(1, 15000));
    auto done = DetectDone();
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(done[0].notice.lParam, 0);
    EXPECT_TRUE(detector.IsCurrent(done[0].notice.run));
    auto list = detector.Servers();
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0].replies, 0);
    EXPECT_EQ(list[1].replies, 5);
    EXPECT_EQ(list[2].replies, 5);
    int best = detector.Best();
    // Which of the two wins depends on timing. Both answer on the same port number, so the checks
    // below hold either way.
    ASSERT_TRUE(best == 1 || best == 2) << best;
    EXPECT_EQ(list[best].port, 40844);
    // The indices 1 and 2 add up to 3, so 3 - best is the server that lost.
    EXPECT_EQ(list[3 - best].port, 0); // only the best is probed
    EXPECT_GT(detector.Elapsed(), 0u);
    const std::string ip = list[best].ip;

    // The probe reached all twelve ports' texts in order; the peer saw the one on its port, with the zero.
    std::string probes = peer.Control("probes");
    EXPECT_NE(probes.find("ping from qv softphone to " + ip + ":40844\\u0000"), std::string::npos) << probes;

    std::string log = env.MainLog();
    std::size_t a = log.find("DetectThread start!");
    std::size_t b = log.find("DetectProc ping over! Best server is [" + ip + "]");
    std::size_t c = log.find("DetectProc port over! best port is [40844]");
    EXPECT_NE(a, std::string::npos);
    EXPECT_NE(b, std::string::npos);
    EXPECT_NE(c, std::string::npos);
    EXPECT_LT(a, b);
    EXPECT_LT(b, c);
    EXPECT_NE(log.find("PingThread from[" + Addr(2) + "] totaltime = "), std::string::npos);
    EXPECT_NE(log.find("PortDetect send string = ping from qv softphone to " + ip + ":21"),
              std::string::npos);
    EXPECT_EQ(log.find("PortDetect send string = ping from qv softphone to not-an-address"),
              std::string::npos);
}

TEST_F(DetectorFixture, NoPongFailsAndTheFirstServerIsProbedWhenNoneAnswers)
{
    // Neither text is an IPv4 address, so this test sends no packet and needs no root.
    detector.AddServer("bad.address"); // never pinged or probed: no server answers at all
    detector.AddServer("also bad");
    detector.Start(3);
    ASSERT_TRUE(env.sink->WaitCount(1, 15000));
    auto done = DetectDone();
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(done[0].notice.lParam, 1);
    // With no replies anywhere the tie goes to the first entry. Best() is therefore no sign of
    // success: only the notice's 1 tells that the run failed.
    EXPECT_EQ(detector.Best(), 0);
    EXPECT_EQ(detector.Elapsed(), 0u);
    std::string log = env.MainLog();
    EXPECT_NE(log.find("DetectProc ping over! Best server is [bad.address]"), std::string::npos);
    EXPECT_NE(log.find("DetectProc Port detect error!"), std::string::npos);
}

TEST_F(DetectorFixture, WithoutIcmpSocketsTheReasonIsLoggedOnceAndTheFirstServerWins)
{
    // A seccomp filter cannot be taken off a thread again. It is therefore set on a thread of its
    // own, which ends at once, and the test's main thread stays unfiltered for the tests that
    // follow.
    bool denied = false;
    // The detection thread and its ping threads start from this thread and so inherit the filter.
    std::thread filtered([&] {
        denied = DenyIcmpSocketsOnThisThread();
        if (!denied)
            return;
        for (int i = 1; i <= 3; ++i)
            detector.AddServer(Addr(i));
        // Has to be called on the filtered thread: started from the main thread, the detection
        // would not inherit the filter.
        detector.Start(5);
    });
    // The join also makes it sound to read the flag that the other thread wrote.
    filtered.join();
    if (!denied)
        GTEST_SKIP() << "no seccomp filter on this machine";
    ASSERT_TRUE(env.sink->WaitCount(1, 15000));
    EXPECT_EQ(DetectDone().at(0).notice.lParam, 1); // nobody answers the probe either
    EXPECT_EQ(detector.Best(), 0);
    std::string log = env.MainLog();
    // One line for the whole run, not one for each of the three servers.
    EXPECT_EQ(Count(log, "DetectThread cannot open an ICMP socket (raw: Operation not permitted, datagram: "
                         "Operation not permitted): every server counts as unanswered"),
              1u)
        << log;
    EXPECT_EQ(Count(log, "PingThread from"), 0u);
}

// A pong from another address, or from a port no probe went to, is ignored; the source port of the
// right one becomes the SIP port.
TEST(PortDetect, TakesTheSourcePortOfThePongFromTheServer)
{
    ServiceTestEnv env;
    std::string server = Addr(20), other = Addr(21);
    auto bindUdp = [](const std::string &ip, int port) {
        int fd = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_port = htons(static_cast<std::uint16_t>(port));
        inet_pton(AF_INET, ip.c_str(), &sa.sin_addr);
        EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa), 0) << ip << ":" << port;
        return fd;
    };
    // The right responder: the server's address on a port that is among those probed.
    int probeFd = bindUdp(server, 40844);
    // The same port number at another address, so that only the address can tell it from the right
    // one.
    int otherFd = bindUdp(other, 40844);
    // The right address, but on a port the system picks, to stand for one that was never probed.
    int unprobedFd = bindUdp(server, 0);
    sockaddr_in unprobedAddr{};
    socklen_t len = sizeof unprobedAddr;
    getsockname(unprobedFd, reinterpret_cast<sockaddr *>(&unprobedAddr), &len);
    std::string got;
    std::thread responder([&] {
        char buf[256];
        sockaddr_in from{};
        socklen_t fl = sizeof from;
        // A single probe is enough, as it tells the address and port to which all the replies
        // below must go.
        ssize_t n = recvfrom(probeFd, buf, sizeof buf, 0, reinterpret_cast<sockaddr *>(&from), &fl);
        if (n > 0)
            got.assign(buf, static_cast<std::size_t>(n));
        // One socket's datagrams arrive in order: the last one shows the earlier ones were all read.
        sendto(otherFd, "pong", 4, 0, reinterpret_cast<sockaddr *>(&from), sizeof from);
        sendto(unprobedFd, "pong", 4, 0, reinterpret_cast<sockaddr *>(&from), sizeof from);
        sendto(unprobedFd, "nope", 4, 0, reinterpret_cast<sockaddr *>(&from), sizeof from);
        // Order is kept within one socket only. The pause lets the datagrams of the other two
        // sockets arrive before the accepted one ends the wait.
        usleep(50000);
        sendto(probeFd, "nope", 4, 0, reinterpret_cast<sockaddr *>(&from), sizeof from);
        // The text only has to begin with "pong"; the "nope" sent just before it comes from the
        // right place but has the wrong text.
        sendto(probeFd, "pong!", 5, 0, reinterpret_cast<sockaddr *>(&from), sizeof from);
    });
    ServerEntry e;
    std::snprintf(e.ip, sizeof e.ip, "%s", server.c_str());
    PortDetect(e, Fast(), ProbePorts, std::size(ProbePorts));
    // The responder writes the received text, so it must have finished before the text is read.
    responder.join();
    close(probeFd);
    close(otherFd);
    close(unprobedFd);
    EXPECT_EQ(got, "ping from qv softphone to " + server + ":40844" + std::string(1, '\0'));
    EXPECT_EQ(e.port, 40844);
    std::string log = env.MainLog();
    const std::string unprobed = "PortDetect recv port = " + std::to_string(ntohs(unprobedAddr.sin_port));
    // Shows that the pong from the unprobed port was received and passed over, not merely lost.
    EXPECT_NE(log.find(unprobed + " string = pong"), std::string::npos) << log;
    // The stranger's pong has port 40844 too, so the resulting port alone could not show that it
    // was ignored. This line does: reading went on past it to a later datagram.
    EXPECT_NE(log.find("PortDetect recv port = 40844 string = nope"), std::string::npos) << log;
}

TEST(PortDetect, PongMatchesTheProbedServerAndPorts)
{
    const std::uint32_t server = htonl(0x7F000102), stranger = htonl(0x7F000103);
    const std::uint16_t ports[] = {53, 8080};
    struct Case
    {
        const char *text;
        std::uint32_t from;
        std::uint16_t port;
        bool pong;
    } cases[] = {
        {"pong", server, 8080, true},    {"pong and more", server, 53, true},
        {"pong", stranger, 8080, false}, {"pong", server, 5060, false},
        {"pong", server, 0, false},      {"pon", server, 53, false},
        {"PONG", server, 53, false},     {"", server, 53, false},
    };
    // The text must begin with exactly "pong", case included, and may go on after it. Address and
    // port are both required: the right server on 5060 fails because only 53 and 8080 were probed.
    for (const Case &c : cases)
        EXPECT_EQ(IsProbePong(c.text, std::strlen(c.text), c.from, c.port, server, ports, std::size(ports)),
                  c.pong)
            << c.text << " " << c.port;
}

// Forged or stray echo replies count for nothing: only a reply from the server pinged, of type 0 code 0,
// with our identifier and the sequence number of the request being answered.
TEST(EchoReply, OnlyTheAnswerToOurRequestCounts)
{
    const std::uint32_t server = htonl(0x7F000102);
    auto packet = [](bool withIp, std::uint8_t type, std::uint8_t code, std::uint16_t id, std::uint16_t seq,
                     bool idNetworkOrder) {
        // A raw ICMP socket delivers the IP header in front of the message, a datagram one does
        // not. 0x45 means version 4 and a header of 5 words, 20 bytes.
        std::vector<std::uint8_t> p(withIp ? 20 : 0, 0);
        if (withIp)
            p[0] = 0x45;
        std::uint8_t icmp[40] = {};
        BuildEchoRequest(icmp, id, seq, 0xFFFFFFFF); // a tick from the far future: never looked at
        // The checksum still belongs to the echo request that was built, so no expected result
        // here may depend on it.
        icmp[0] = type;
        icmp[1] = code;
        // The builder puts 0x1234 as 34 12. A reply on a datagram socket is expected as 12 34, and
        // each kind must be refused in the other's order.
        if (idNetworkOrder) {
            icmp[4] = static_cast<std::uint8_t>(id >> 8);
            icmp[5] = static_cast<std::uint8_t>(id);
        }
        p.insert(p.end(), icmp, icmp + sizeof icmp);
        return p;
    };
    const std::vector<std::uint8_t> ours = packet(true, 0, 0, 0x1234, 3, false);
    // Works on a copy, so the good packet stays intact for the other rows.
    auto edit = [](std::vector<std::uint8_t> p, auto change) {
        change(p);
        return p;
    };
    // Each refused row but the empty one differs from a good reply in one point. 27 bytes are the
    // IP header and 7 of the 8 bytes an ICMP header needs. 0x41 claims an IP header of 4 bytes;
    // 0x4F claims 60, which is the whole packet and leaves no room for the ICMP part.
    struct Case
    {
        const char *what;
        std::vector<std::uint8_t> bytes;
        std::uint32_t from;
        bool raw, counts;
    } cases[] = {
        {"raw reply", ours, server, true, true},
        {"datagram reply", packet(false, 0, 0, 0x1234, 3, true), server, false, true},
        {"other source", ours, htonl(0x7F000109), true, false},
        {"earlier sequence", packet(true, 0, 0, 0x1234, 2, false), server, true, false},
        {"other identifier", packet(true, 0, 0, 0x1235, 3, false), server, true, false},
        {"identifier in the other order", packet(true, 0, 0, 0x1234, 3, true), server, true, false},
        {"echo request", packet(true, 8, 0, 0x1234, 3, false), server, true, false},
        {"code not 0", packet(true, 0, 1, 0x1234, 3, false), server, true, false},
        {"cut short", edit(ours, [](auto &p) { p.resize(27); }), server, true, false},
        {"IP header length below 20", edit(ours, [](auto &p) { p[0] = 0x41; }), server, true, false},
        {"IP header longer than the packet", edit(ours, [](auto &p) { p[0] = 0x4F; }), server, true, false},
        {"empty", {}, server, true, false},
    };
    for (const Case &c : cases) {
        EchoExpect expect{c.raw, 0x1234, 3, server};
        EXPECT_EQ(IsOurEchoReply(c.bytes.data(), c.bytes.size(), c.from, expect), c.counts) << c.what;
    }
}

TEST_F(DetectorFixture, OnlyTheFirstTwentyArePinged)
{
    if (!Root())
        GTEST_SKIP() << "raw ICMP needs root";
    // The system itself answers pings to these loopback addresses, so no peer is needed. The last
    // five would reply as well as the others if they were asked.
    for (int i = 0; i < 25; ++i)
        detector.AddServer(Addr(100 + i));
    detector.Start(1);
    ASSERT_TRUE(env.sink->WaitCount(1, 15000));
    auto list = detector.Servers();
    ASSERT_EQ(list.size(), 25u);
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(list[i].replies, 5) << i;
    for (int i = 20; i < 25; ++i)
        EXPECT_EQ(list[i].replies, 0) << i;
    // An entry that was not pinged keeps 0 replies and so can never beat one that answered.
    EXPECT_LT(detector.Best(), 20);
}

TEST_F(DetectorFixture, AbandonedDetectionPostsNothingAndWritesNothing)
{
    LocalServicePeer peer({"--pong", Addr(40) + ":40844"});
    detector.AddServer(Addr(40));
    detector.Start(5);
    detector.Clear(); // a cancelled log-in
    // Only when no thread is left is it certain that no further notice can come.
    EXPECT_TRUE(WaitUntil([] { return DetectThreadsAlive() == 0; }, 15000));
    // A run that ended before the cancel (a machine that kept this thread waiting) did report; the window
    // drops such a notice as stale. An abandoned run reports nothing.
    for (const FakeSink::Entry &e : DetectDone())
        EXPECT_FALSE(detector.IsCurrent(e.notice.run));
    // The abandoned run must not put its results back into the list that Clear emptied.
    EXPECT_TRUE(detector.Servers().empty());

    // Started again while running: only the second run reports a current result.
    detector.AddServer(Addr(40));
    // The sink keeps its notices, so those of the first half are counted here and cut off below.
    const std::size_t before = DetectDone().size();
    detector.Start(5);
    // The two targets, 5 and 6, tell the runs apart. The second Start replaces the first run
    // without a Clear, and the server list stays as it is.
    detector.Start(6);
    EXPECT_TRUE(WaitUntil(
        [&] {
            for (const FakeSink::Entry &e : DetectDone())
                if (e.target == 6u)
                    return true;
            return false;
        },
        15000));
    // The second run's notice may come before the first run's threads have ended; waiting for them
    // catches a late notice from the first.
    EXPECT_TRUE(WaitUntil([] { return DetectThreadsAlive() == 0; }, 15000));
    std::vector<FakeSink::Entry> done = DetectDone();
    done.erase(done.begin(), done.begin() + static_cast<std::ptrdiff_t>(before));
    int current = 0;
    for (const FakeSink::Entry &e : done) {
        if (e.target == 6u) {
            EXPECT_TRUE(detector.IsCurrent(e.notice.run));
            ++current;
        } else {
            EXPECT_FALSE(detector.IsCurrent(e.notice.run)) << "the first run ended before the second start";
        }
    }
    // Exactly one: the second run neither stays silent nor reports twice.
    EXPECT_EQ(current, 1);
}
