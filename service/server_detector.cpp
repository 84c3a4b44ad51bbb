/*
 * Finds the server that answers pings best, then the port on which it answers a UDP probe. Start
 * copies the list into a run and hands it to a detached thread, which pings in parallel, chooses,
 * probes, and writes back under the state's lock before it posts WM_DETECT_DONE. The detector and
 * its threads share only the state and the run, so the detector can be destroyed while a detection
 * is under way. A newer Start, Clear or ReplaceServers abandons the old run: its thread works on
 * to the end, but its results are dropped.
 */
#include "service/server_detector.h"

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <mutex>
#include <thread>
#include <unistd.h>

#include "data/logger.h"
#include "service/notify_sink.h"
#include "service/tick.h"

CServerDetector g_detector;

namespace {
std::atomic<int> g_detectThreads{0};
// Bounds the ping threads of one run, as each pinged server gets its own. Servers after the
// twentieth stay in the list without being pinged.
constexpr std::size_t kMaxPinged = 20;
} // namespace

// Held by shared pointer apart from CServerDetector, so that a thread writing back keeps it alive
// even if the detector goes away meanwhile.
struct DetectorState
{
    std::mutex lock; // over everything below
    std::vector<ServerEntry> list;
    std::uint32_t elapsed = 0;
    std::int32_t best = -1;
    NotifyTarget notify = 0;
    // The latest run, kept after it has finished so that IsCurrent still accepts its notice.
    std::shared_ptr<DetectRun> run;
    DetectTiming timing;

    bool WriteBack(const DetectRun &done);
};

// One detection: its own copy of the list, shared by the detection thread and the object until both
// are done with it.
struct DetectRun
{
    std::uint64_t number = 0;
    std::atomic<bool> abandoned{false};
    NotifyTarget notify = 0;
    DetectTiming timing;
    std::vector<ServerEntry> list;
    int best = -1;
    std::uint32_t elapsed = 0;
    std::weak_ptr<DetectorState> owner; // weak: the object's state must not be kept by its own run
};

int ChooseBest(const std::vector<ServerEntry> &list)
{
    int best = -1;
    for (std::size_t i = 0; i < list.size(); ++i) {
        const ServerEntry &e = list[i];
        // More replies win, then the smaller total time; on a full tie the earlier server stays.
        // With replies/total of 5/100, 5/80 and 4/10 the result is 1. When no server answered, all
        // at 0/0, it is 0; only an empty list gives -1.
        if (best == -1 || e.replies > list[best].replies ||
            (e.replies == list[best].replies && e.total < list[best].total))
            best = static_cast<int>(i);
    }
    return best;
}

bool IsProbePong(const char *data, std::size_t length, std::uint32_t from, std::uint16_t fromPort,
                 std::uint32_t server, const std::uint16_t *ports, std::size_t portCount)
{
    // The length test comes before memcmp so that a short packet is not read past its end. Text
    // after "pong" is allowed.
    if (from != server || length < 4 || std::memcmp(data, "pong", 4) != 0)
        return false;
    // The server answers from the port the probe reached: a pong from any other port answers no probe.
    return fromPort != 0 && std::find(ports, ports + portCount, fromPort) != ports + portCount;
}

void PortDetect(ServerEntry &entry, const DetectTiming &timing, const std::uint16_t *ports,
                std::size_t portCount)
{
    in_addr server{};
    // Only a valid dotted address is probed.
    if (inet_pton(AF_INET, entry.ip, &server) != 1)
        return;
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return;
    // Every port is probed before any answer is read, so the wait is shared and the first matching
    // pong decides the port.
    for (std::size_t i = 0; i < portCount; ++i) {
        char text[128];
        int len = std::snprintf(text, sizeof text, "ping from qv softphone to %s:%d", entry.ip, ports[i]);
        g_logger.Write("PortDetect send string = %s", text);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_addr = server;
        to.sin_port = htons(ports[i]);
        // the text with its terminating zero byte
        ::sendto(fd, text, static_cast<std::size_t>(std::min(len, static_cast<int>(sizeof text) - 1)) + 1,
                 MSG_NOSIGNAL, reinterpret_cast<sockaddr *>(&to), sizeof to);
    }
    // One deadline for all answers: packets that do not match use up the time and do not extend
    // it.
    std::int64_t deadline = MonotonicMs() + timing.probeWaitMs;
    for (;;) {
        std::int64_t left = deadline - MonotonicMs();
        if (left <= 0)
            break;
        pollfd p{fd, POLLIN, 0};
        int rc = ::poll(&p, 1, static_cast<int>(left));
        if (rc < 0 && errno == EINTR)
            continue;
        if (rc <= 0)
            break;
        // One byte more than recvfrom may fill, so the terminator below fits even when n is 128.
        char buf[129];
        sockaddr_in from{};
        socklen_t fromLen = sizeof from;
        ssize_t n = ::recvfrom(fd, buf, 128, 0, reinterpret_cast<sockaddr *>(&from), &fromLen);
        if (n < 0)
            continue; // receive errors are ignored
        buf[n] = '\0';
        if (from.sin_addr.s_addr != server.s_addr)
            continue;
        g_logger.Write("PortDetect recv port = %d string = %s", ntohs(from.sin_port), buf);
        if (IsProbePong(buf, static_cast<std::size_t>(n), from.sin_addr.s_addr, ntohs(from.sin_port),
                        server.s_addr, ports, portCount)) {
            entry.port = ntohs(from.sin_port);
            break;
        }
    }
    ::close(fd);
}

void DetectThread(std::shared_ptr<DetectRun> run)
{
    std::int64_t start = MonotonicMs();
    std::size_t n = std::min(run->list.size(), kMaxPinged);
    g_logger.Write("DetectThread start!");

    std::vector<std::thread> pings;
    // One slot for each ping thread. Each thread writes only its own slot and its own list entry,
    // so no lock is needed; neither vector may change size before the joins.
    std::vector<std::string> noSocket(n);
    pings.reserve(n);
    for (std::size_t i = 0; i < n; ++i)
        pings.emplace_back([&run, &noSocket, i] { noSocket[i] = PingServer(run->list[i], run->timing); });
    for (std::thread &t : pings)
        t.join();
    // Without an ICMP socket no server can answer and the first one is taken: say so, once.
    for (const std::string &reason : noSocket) {
        if (!reason.empty()) {
            g_logger.Write("DetectThread cannot open an ICMP socket (%s): every server counts as unanswered",
                           reason.c_str());
            break;
        }
    }

    run->best = ChooseBest(run->list);
    bool found = false;
    if (run->best == -1) {
        g_logger.Write("DetectProc ping error!");
    } else {
        ServerEntry &best = run->list[static_cast<std::size_t>(run->best)];
        g_logger.Write("DetectProc ping over! Best server is [%s]", best.ip);
        PortDetect(best, run->timing, ProbePorts, std::size(ProbePorts));
        if (best.port != 0) {
            g_logger.Write("DetectProc port over! best port is [%d]", best.port);
            run->elapsed = static_cast<std::uint32_t>(MonotonicMs() - start);
            found = true;
        } else {
            g_logger.Write("DetectProc Port detect error!");
        }
    }

    std::shared_ptr<DetectorState> owner = run->owner.lock();
    // WriteBack has released the state's lock when it returns, so a sink may call back into the
    // detector while the notice is posted. A refused write-back posts nothing.
    if (owner && owner->WriteBack(*run)) {
        Notice notice;
        notice.msg = WM_DETECT_DONE;
        notice.wParam = 0;
        notice.lParam = found ? 0 : 1;
        notice.run = run->number;
        PostNotice(run->notify, std::move(notice));
    }
    // The run is let go before the count falls, so a count of 0 means that no detection thread
    // still holds one.
    run.reset();
    --g_detectThreads;
}

bool DetectorState::WriteBack(const DetectRun &done)
{
    std::lock_guard<std::mutex> lk(lock);
    // Both tests are made under the lock that Start and Clear take, so a run cannot be replaced
    // between this check and the writes below.
    if (done.abandoned || run.get() != &done)
        return false;
    // The list changes only through Clear, which abandons the run, and AddServer, which only appends.
    for (std::size_t i = 0; i < done.list.size() && i < list.size(); ++i) {
        // Servers appended during the run lie beyond the end of done.list and keep their values.
        list[i].port = done.list[i].port;
        list[i].replies = done.list[i].replies;
        list[i].total = done.list[i].total;
    }
    best = done.best;
    elapsed = done.elapsed;
    return true;
}

CServerDetector::CServerDetector() : m_state(std::make_shared<DetectorState>()) {}

// Does not wait for the thread. The flag makes a write-back that comes later fail, even if the
// thread already holds the state.
CServerDetector::~CServerDetector()
{
    std::lock_guard<std::mutex> lk(m_state->lock);
    if (m_state->run)
        m_state->run->abandoned = true;
    m_state->run.reset();
}

void CServerDetector::Clear()
{
    std::lock_guard<std::mutex> lk(m_state->lock);
    // The thread has its own reference, so resetting ours does not end the run; the flag has to be
    // set first, while we can still reach it.
    if (m_state->run)
        m_state->run->abandoned = true;
    m_state->run.reset();
    m_state->list.clear();
    m_state->notify = 0;
}

namespace {
ServerEntry MakeEntry(std::string_view address)
{
    ServerEntry e;
    // A longer address is cut to leave room for the zero byte.
    std::size_t n = std::min(address.size(), sizeof e.ip - 1);
    std::memcpy(e.ip, address.data(), n);
    e.ip[n] = '\0';
    return e;
}
} // namespace

void CServerDetector::AddServer(std::string_view address)
{
    ServerEntry e = MakeEntry(address);
    std::lock_guard<std::mutex> lk(m_state->lock);
    m_state->list.push_back(e);
}

bool CServerDetector::ReplaceServers(const std::vector<std::string> &addresses,
                                     const std::atomic<bool> &abandoned)
{
    std::lock_guard<std::mutex> lk(m_state->lock);
    // Tested under the lock, before anything changes: a caller already abandoned leaves both the
    // list and the running detection as they were.
    if (abandoned)
        return false;
    if (m_state->run)
        m_state->run->abandoned = true;
    m_state->run.reset();
    m_state->notify = 0;
    m_state->list.clear();
    for (const std::string &a : addresses)
        m_state->list.push_back(MakeEntry(a));
    return true;
}

void CServerDetector::Start(NotifyTarget target)
{
    auto run = std::make_shared<DetectRun>();
    {
        // The copy of the list, the timing and the new current run are set in one locked step, so
        // the run matches the state it will write back to.
        std::lock_guard<std::mutex> lk(m_state->lock);
        if (m_state->run)
            m_state->run->abandoned = true;
        m_state->notify = target;
        m_state->elapsed = 0;
        m_state->best = -1;
        run->number = NextRunNumber();
        run->notify = target;
        run->timing = m_state->timing;
        run->list = m_state->list;
        run->owner = m_state;
        m_state->run = run;
    }
    // Counted before the thread exists, so its own decrement cannot come first and
    // DetectThreadsAlive sees it at once.
    ++g_detectThreads;
    std::thread(DetectThread, std::move(run)).detach();
}

void CServerDetector::ChooseBest()
{
    std::lock_guard<std::mutex> lk(m_state->lock);
    // The leading :: picks the free function, which the member of the same name hides here.
    m_state->best = ::ChooseBest(m_state->list);
}

std::vector<ServerEntry> CServerDetector::Servers() const
{
    std::lock_guard<std::mutex> lk(m_state->lock);
    return m_state->list;
}

int CServerDetector::Best() const
{
    std::lock_guard<std::mutex> lk(m_state->lock);
    return m_state->best;
}

std::uint32_t CServerDetector::Elapsed() const
{
    std::lock_guard<std::mutex> lk(m_state->lock);
    return m_state->elapsed;
}

bool CServerDetector::IsCurrent(std::uint64_t run) const
{
    std::lock_guard<std::mutex> lk(m_state->lock);
    // Stays true after the run has finished, until another Start, Clear or ReplaceServers, so a
    // receiver can check the number in a notice.
    return m_state->run && m_state->run->number == run && !m_state->run->abandoned;
}

bool CServerDetector::Running() const
{
    std::lock_guard<std::mutex> lk(m_state->lock);
    // The state holds one reference and the thread the other, so a count of 1 means finished. The
    // thread posts before it lets go, so a receiver may still see true while it handles the
    // notice.
    return m_state->run != nullptr && m_state->run.use_count() > 1;
}

void CServerDetector::SetTiming(const DetectTiming &timing)
{
    std::lock_guard<std::mutex> lk(m_state->lock);
    // Takes effect at the next Start; a run under way keeps the copy it was given.
    m_state->timing = timing;
}

int DetectThreadsAlive()
{
    // Includes the threads of abandoned runs, which Running no longer sees.
    return g_detectThreads.load();
}
