// Measured run (CTest label "bench", not in the default run): a registered client placing a 60 s call on
// the PulseAudio null devices through the SP_ functions, against SIPp behind the framing relay with RTP
// echo, G.729 with the engine's default processing (echo cancellation, noise suppression, gain).
//
// The test process runs the service and starts a client process of its own (this executable again,
// case VoiceCallBench.Client), which prints:
//   exec -> registered   from just before the client's exec to the registration event, and from the
//                        first SP_ call (SDK start) to it
//   idle                 CPU (getrusage of the whole process) and wake-ups (voluntary + involuntary
//                        context switches of every thread) per second while registered and idle; RSS
//   call                 CPU and wake-ups per second during the call, and CPU minus the idle CPU
//   200 -> first RTP     from the datagram that carried the far end's 200 to our first RTP packet
//   longest send gap     between two RTP packets we sent during the call
// and, for the idle and the call spans, each thread's share of a core (schedstat) and wake-ups, and the
// machine's load average, since a loaded machine delays every wake-up and makes each one dearer.
// The datagram times come from the socket calls themselves (sendto and recvfrom are wrapped at link time).
//
// Environment: PL_BENCH_CALL_SECONDS (60), PL_BENCH_IDLE_SECONDS (30). Skipped with a message when no
// sound server can be started.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "bench_support.h"
#include "e2e_fixture.h"
#include "phone_sdk.h"
#include "pulse/pulse_server.h"

extern char **environ;

namespace {

// ---- datagram times, taken in the socket calls ----

std::atomic<int64_t> g_last_sip_in{0};    // the last SIP datagram received
std::atomic<int64_t> g_sip_before_rtp{0}; // the last one before our first RTP packet
std::atomic<int64_t> g_first_rtp{0};
std::atomic<int64_t> g_last_rtp{0};
std::atomic<int64_t> g_longest_gap{0};
std::atomic<int64_t> g_longest_gap_at{0}; // when it ended
std::atomic<int64_t> g_rtp_sent{0};
std::atomic<bool> g_gaps_on{true};

} // namespace

std::atomic<int> g_media_bind_error{0}; // errno of a failed bind of the call's RTP or RTCP port

extern "C" int __real_bind(int, const struct sockaddr *, socklen_t);
extern "C" ssize_t __real_sendto(int, const void *, size_t, int, const struct sockaddr *, socklen_t);
extern "C" ssize_t __real_recvfrom(int, void *, size_t, int, struct sockaddr *, socklen_t *);

// The media sockets send with no flags; an RTP packet is told from RTCP by its second byte (RTCP packet
// types 200-204).
extern "C" ssize_t __wrap_sendto(int fd, const void *buf, size_t len, int flags, const struct sockaddr *to,
                                 socklen_t tolen)
{
    const auto *bytes = static_cast<const unsigned char *>(buf);
    if (flags == 0 && to && len >= 12 && (bytes[0] & 0xc0) == 0x80 && !(bytes[1] >= 200 && bytes[1] <= 204)) {
        const int64_t t = now_ns();
        int64_t expected = 0;
        if (g_first_rtp.compare_exchange_strong(expected, t))
            g_sip_before_rtp = g_last_sip_in.load();
        const int64_t last = g_last_rtp.exchange(t);
        if (last != 0 && g_gaps_on && t - last > g_longest_gap) {
            g_longest_gap = t - last;
            g_longest_gap_at = t;
        }
        g_rtp_sent++;
    }
    return __real_sendto(fd, buf, len, flags, to, tolen);
}

// The call's media sockets bind the fixed ports 15004 and 15005 on every address. Another program on this
// machine that holds one of them (another test run) leaves the call without voice: that is told apart.
extern "C" int __wrap_bind(int fd, const struct sockaddr *address, socklen_t length)
{
    const int result = __real_bind(fd, address, length);
    if (result != 0 && address && address->sa_family == AF_INET && length >= sizeof(sockaddr_in)) {
        const int port = ntohs(reinterpret_cast<const sockaddr_in *>(address)->sin_port);
        if (port == 15004 || port == 15005)
            g_media_bind_error = errno;
    }
    return result;
}

// The SIP transport reads without blocking and asks for the sender; the media sockets block and do not.
extern "C" ssize_t __wrap_recvfrom(int fd, void *buf, size_t len, int flags, struct sockaddr *from,
                                   socklen_t *fromlen)
{
    const ssize_t n = __real_recvfrom(fd, buf, len, flags, from, fromlen);
    if (n > 0 && (flags & MSG_DONTWAIT) && from)
        g_last_sip_in = now_ns();
    return n;
}

namespace {

// ---- the client's figures ----

double cpu_seconds()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

long context_switches(const std::map<std::string, ThreadSample> &threads)
{
    long total = 0;
    for (const auto &[tid, t] : threads)
        total += t.switches;
    return total;
}

std::string load_average()
{
    std::string one, five;
    std::ifstream("/proc/loadavg") >> one >> five;
    return one + " (1 min), " + five + " (5 min)";
}

struct Span
{
    double cpu_percent;
    double wakeups_per_second;
    std::string by_thread; // each thread's share of a core and wake-ups per second
};

Span measure(int seconds)
{
    // Read so that the reading of /proc falls outside the CPU time measured.
    const std::map<std::string, ThreadSample> before = sample_threads();
    const double c0 = cpu_seconds();
    const int64_t t0 = now_ns();
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    const double cpu = cpu_seconds() - c0;
    const double wall = double(now_ns() - t0) / 1e9;
    const std::map<std::string, ThreadSample> after = sample_threads();
    std::string by_thread;
    for (const auto &[tid, t] : after) {
        const auto b = before.find(tid);
        const ThreadSample zero;
        const ThreadSample &t0s = b == before.end() ? zero : b->second;
        const long switches = t.switches - t0s.switches;
        if (switches == 0 && t.run_ns == t0s.run_ns)
            continue;
        char text[160];
        snprintf(text, sizeof text, "    %-16s %8.4f %%  %7.2f /s\n", t.name.c_str(),
                 100 * double(t.run_ns - t0s.run_ns) / 1e9 / wall, double(switches) / wall);
        by_thread += text;
    }
    // The main thread's own two wake-ups (the sleep, this reading) are not the client's.
    return {100 * cpu / wall, double(context_switches(after) - context_switches(before) - 2) / wall,
            by_thread};
}

std::mutex g_events_mutex;
std::condition_variable g_events_cv;
std::vector<std::pair<int, int>> g_events; // (ev_type, ev_state)

void on_event(int type, int state, const char *, int, void *)
{
    std::lock_guard<std::mutex> lock(g_events_mutex);
    g_events.emplace_back(type, state);
    g_events_cv.notify_all();
}

bool wait_event(int type, int state, std::chrono::seconds timeout)
{
    std::unique_lock<std::mutex> lock(g_events_mutex);
    return g_events_cv.wait_for(lock, timeout, [&] {
        for (auto &e : g_events)
            if (e.first == type && e.second == state)
                return true;
        return false;
    });
}

// The call's fixed RTP and RTCP ports may be held by another run on this machine for a while: waits up
// to `timeout` until both can be bound.
bool media_ports_free(std::chrono::seconds timeout)
{
    const auto end = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        bool free = true;
        for (int port : {15004, 15005}) {
            const int s = socket(AF_INET, SOCK_DGRAM, 0);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_port = htons(uint16_t(port));
            free = free && bind(s, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
            close(s);
        }
        if (free)
            return true;
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

TEST(VoiceCallBench, Client)
{
    const char *server = getenv("PL_BENCH_SERVER");
    if (!server)
        GTEST_SKIP() << "started by VoiceCallBench.CallOnTheSoundServer";
    const int64_t exec_ns = std::atoll(getenv("PL_BENCH_EXEC_NS"));
    const int idle_s = env_int("PL_BENCH_IDLE_SECONDS", 30);
    const int call_s = env_int("PL_BENCH_CALL_SECONDS", 60);

    const int64_t test_ns = now_ns();
    ASSERT_EQ(0, SP_callback_register(on_event));
    ASSERT_EQ(0, SP_init("windows", "pl", e2e::kClientVersion));
    const int64_t init_ns = now_ns();
    ASSERT_EQ(0, SP_register(server, e2e::kUser, e2e::kDigest, "", 1));
    ASSERT_TRUE(wait_event(SP_EV_REGISTER, SP_ST_DONE, std::chrono::seconds(10)));
    const int64_t registered_ns = now_ns();
    const double registered_ms = double(registered_ns - exec_ns) / 1e6;

    std::this_thread::sleep_for(std::chrono::seconds(4)); // the 10 ms cycles after activity end
    const Span idle = measure(idle_s);
    const long idle_rss = rss_kb();

    ASSERT_TRUE(media_ports_free(std::chrono::seconds(60))) << "the RTP ports 15004/15005 stay taken";
    g_media_bind_error = 0; // the look above binds them too
    ASSERT_EQ(0, SP_request_call(e2e::kNumber));
    ASSERT_TRUE(wait_event(SP_EV_CALL, SP_ST_CONNECTED, std::chrono::seconds(15)));
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const Span call = measure(call_s);
    g_gaps_on = false;
    const int64_t rtp_sent = g_rtp_sent.load();
    ASSERT_EQ(0, SP_hangup_call());
    wait_event(SP_EV_CALL_END, SP_ST_DONE, std::chrono::seconds(5));
    EXPECT_EQ(0, SP_destroy());

    const double first_rtp_ms = double(g_first_rtp - g_sip_before_rtp) / 1e6;
    const double gap_ms = double(g_longest_gap) / 1e6;
    printf("\n== voice call on the sound server (G.729, echo cancellation, noise suppression, gain)\n");
    printf("exec -> registered:        %8.1f ms     (target < 30)\n", registered_ms);
    printf("  of which exec -> test:   %8.1f ms, SP_init %.1f ms, SP_register -> registered %.1f ms\n",
           double(test_ns - exec_ns) / 1e6, double(init_ns - test_ns) / 1e6,
           double(registered_ns - init_ns) / 1e6);
    // Without the loading of this test binary (gtest and every test library): what a client program
    // that starts the SDK first thing waits for.
    printf("SDK start -> registered:   %8.1f ms     (target < 30)\n", double(registered_ns - test_ns) / 1e6);
    printf("  (sdk_start_bench times exec -> registered for a program that links the SDK alone)\n");
    printf("idle CPU:                  %8.4f %%      (target < 0.005) over %d s\n", idle.cpu_percent, idle_s);
    printf("idle wake-ups:             %8.2f /s     (target < 1)\n", idle.wakeups_per_second);
    printf("idle RSS:                  %8.1f MB     (target < 15)\n", double(idle_rss) / 1024);
    printf("  idle by thread (share of a core, wake-ups):\n%s", idle.by_thread.c_str());
    printf("call CPU:                  %8.2f %%      over %d s\n", call.cpu_percent, call_s);
    printf("call CPU minus idle:       %8.2f %%      (target < 2.5)\n", call.cpu_percent - idle.cpu_percent);
    printf("call wake-ups:             %8.1f /s\n", call.wakeups_per_second);
    printf("  call by thread (share of a core, wake-ups):\n%s", call.by_thread.c_str());
    printf("200 -> first RTP:          %8.1f ms     (target < 60)\n", first_rtp_ms);
    printf(
        "longest send gap:          %8.1f ms     (target <= 60), ending %.2f s after the first packet; %lld "
        "RTP packets sent\n",
        gap_ms, double(g_longest_gap_at - g_first_rtp) / 1e9, static_cast<long long>(rtp_sent));
    printf("machine load at the end:   %s on %ld CPUs\n", load_average().c_str(),
           sysconf(_SC_NPROCESSORS_ONLN));
    fflush(stdout);
    ASSERT_EQ(0, g_media_bind_error.load())
        << "the call's RTP port 15004 or 15005 was held by another program (" << strerror(g_media_bind_error)
        << "): the call had no voice and its figures are void; run again when no other call test runs";
    EXPECT_GT(rtp_sent, int64_t(call_s) * 40) << "voice flowed through the call";
}

TEST(VoiceCallBench, CallOnTheSoundServer)
{
    if (getenv("PL_BENCH_SERVER"))
        GTEST_SKIP() << "the client process";
    pltest::PulseServer pulse;
    std::string why;
    if (!pulse.Start(&why))
        GTEST_SKIP() << "no sound server for the measured run: " << why;
    const int call_s = env_int("PL_BENCH_CALL_SECONDS", 60);
    const int idle_s = env_int("PL_BENCH_IDLE_SECONDS", 30);
    e2e::Service service;
    std::string error;
    const std::string timeout = std::to_string(call_s + idle_s + 60) + "s";
    ASSERT_TRUE(service.start(
        {.call_part = "call_answer_later.xml", .dialogs = 2, .sipp_args = {"-rtp_echo", "-timeout", timeout}},
        &error))
        << error;

    const std::string server = "PL_BENCH_SERVER=" + service.server_text();
    std::vector<std::string> env_texts = {server};
    for (char **e = environ; *e; e++)
        if (strncmp(*e, "PL_BENCH_", 9) != 0)
            env_texts.emplace_back(*e);
    env_texts.push_back("PL_BENCH_CALL_SECONDS=" + std::to_string(call_s));
    env_texts.push_back("PL_BENCH_IDLE_SECONDS=" + std::to_string(idle_s));
    char self[4096] = {};
    ASSERT_GT(readlink("/proc/self/exe", self, sizeof self - 1), 0);
    const char *argv[] = {self, "--gtest_filter=VoiceCallBench.Client", nullptr};
    env_texts.push_back("PL_BENCH_EXEC_NS=" + std::to_string(now_ns()));
    std::vector<char *> envp;
    for (std::string &t : env_texts)
        envp.push_back(t.data());
    envp.push_back(nullptr);
    pid_t child = 0;
    ASSERT_EQ(0, posix_spawn(&child, self, nullptr, nullptr, const_cast<char **>(argv), envp.data()));
    int status = 0;
    ASSERT_EQ(child, waitpid(child, &status, 0));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the client's run failed";
    EXPECT_EQ(0, service.wait_exit(std::chrono::seconds(20))) << service.log();
}

} // namespace
