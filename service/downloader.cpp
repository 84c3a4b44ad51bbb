/*
 * Queued files are fetched one at a time by a background thread, and the receiving window learns
 * of progress and outcome through posted notices. Add only appends; Run starts DownloadThread,
 * which calls DownloadNext until the queue is empty or abandoned. The body goes to a half file
 * that takes the target's name only after a complete answer. Object and thread share one
 * DownloadQueueState through a shared_ptr, so the thread can outlive the CDownloader that started
 * it.
 */
#include "service/downloader.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <unistd.h>

#include "data/folders.h"
#include "data/logger.h"
#include "service/half_files.h"
#include "service/http_client.h"
#include "service/notify_sink.h"
#include "service/self_ending_threads.h"

namespace {
// Counted until each has ended completely, its thread-local objects (the text converters of the folder
// routines, say) destroyed.
SelfEndingThreads g_downloadThreads;
// A download may take long; its waits stay bounded.
constexpr int kDownloadTotalMs = 30 * 60 * 1000;
} // namespace

struct DownloadQueueState
{
    std::mutex lock; // over queue and running
    std::deque<DownloadTask> queue;
    bool running = false;
    // Atomic because the destructor sets it without the lock while the download thread polls it
    // between pieces.
    std::atomic<bool> abandoned{false};
    std::uint64_t number = NextRunNumber();
};

namespace {
void Notify(DownloadQueueState &state, const DownloadTask &task, std::intptr_t kind)
{
    if (state.abandoned)
        return;
    Notice notice;
    notice.msg = WM_DOWNLOAD_PROGRESS;
    notice.lParam = kind;
    notice.run = state.number;
    notice.task = task;
    PostNotice(task.notify, std::move(notice));
}

// Skips leading blanks and stops at the first non-digit: " 42" gives 42. Empty text gives 0, which
// DownloadNext treats as an unknown length.
std::int32_t DecimalValue(const std::string &text)
{
    const char *p = text.c_str();
    while (*p == ' ' || *p == '\t')
        ++p;
    long long v = 0;
    for (; *p >= '0' && *p <= '9'; ++p) {
        v = v * 10 + (*p - '0');
        // Tested after each digit, so v is at most INT32_MAX before the next multiplication and
        // the long long cannot overflow; 2147483648 gives 0.
        if (v > INT32_MAX)
            return 0; // beyond what a task can count
    }
    return static_cast<std::int32_t>(v);
}
} // namespace

bool DownloadNext(const std::shared_ptr<DownloadQueueState> &state)
{
    DownloadTask current;
    {
        std::lock_guard<std::mutex> lk(state->lock);
        if (state->queue.empty())
            return false;
        // The task is copied and stays at the front until it has ended, so the lock is free for
        // Add during the transfer.
        current = state->queue.front();
    }
    current.received = 0;
    current.state = 0;
    current.total = 0;

    MakeDirectories(current.path);
    HttpLimits limits = GetDefaultHttpLimits();
    limits.totalMs = std::max(limits.totalMs, kDownloadTotalMs);
    CHttpClient http(limits);
    // HTTP_OK says only that a header arrived; an error page gets this far too and is turned down
    // by the ResponseCode test below.
    bool ok = http.SendRequest(false, current.url, nullptr, 0) == HTTP_OK;
    // Written beside the target and renamed over it only when whole: a kill or a full disk never leaves
    // a half file under the target's name, nor costs the file that was there.
    const std::string fsPath = FsName(current.path);
    const std::string halfPath = DownloadHalfFile(fsPath);
    FILE *file = nullptr;
    bool created = false;
    int writeError = 0;
    if (ok) {
        file = std::fopen(halfPath.c_str(), "wb");
        created = file != nullptr;
        ok = created;
        if (!created)
            g_logger.Write("download %s: cannot create %s: %s", current.name.c_str(), current.path.c_str(),
                           std::strerror(errno));
    }
    if (ok) {
        current.total = DecimalValue(http.GetHeader("Content-Length"));
        Notify(*state, current, 0);
        char piece[1024];
        while (!state->abandoned) {
            long n = http.ReceiveBody(piece, sizeof piece);
            // A closed connection and a failed receive stop the loop alike; the comparison with
            // total further down decides whether the file is whole.
            if (n <= 0)
                break;
            current.received += static_cast<std::int32_t>(n);
            // More than was announced: the answer is not the file.
            if (current.total > 0 && current.received > current.total) {
                ok = false;
                break;
            }
            Notify(*state, current, 0);
            if (std::fwrite(piece, 1, static_cast<std::size_t>(n), file) != static_cast<std::size_t>(n)) {
                writeError = errno != 0 ? errno : EIO;
                break;
            }
        }
    }
    if (file != nullptr) {
        // A full disk may show only at the flush or the sync.
        if (writeError == 0 && (std::fflush(file) != 0 || fsync(fileno(file)) != 0))
            writeError = errno != 0 ? errno : EIO;
        if (std::fclose(file) != 0 && writeError == 0)
            writeError = errno != 0 ? errno : EIO;
        if (writeError != 0) {
            g_logger.Write("download %s: cannot write %s: %s", current.name.c_str(), current.path.c_str(),
                           std::strerror(writeError));
            ok = false;
        }
    }
    http.Close();

    // A missing length fails the task even if bytes arrived; so does a short body, such as 4096
    // bytes of 5000 announced. The kept header values outlive http.Close().
    ok = ok && !state->abandoned && !http.GetHeader("ResponseCode").empty() && current.total > 0 &&
         current.received == current.total;
    if (ok && std::rename(halfPath.c_str(), fsPath.c_str()) != 0) {
        g_logger.Write("download %s: cannot put it in place: %s", current.name.c_str(), std::strerror(errno));
        ok = false;
    }
    if (!ok && created)
        std::remove(halfPath.c_str());
    current.state = ok ? 1 : 2;
    Notify(*state, current, current.state);

    std::lock_guard<std::mutex> lk(state->lock);
    if (!state->queue.empty())
        state->queue.pop_front();
    return !state->queue.empty() && !state->abandoned;
}

namespace {
void DownloadThread(std::shared_ptr<DownloadQueueState> state)
{
    for (;;) {
        if (!DownloadNext(state)) {
            // The queue is looked at again under the lock that clears running: an Add and Run
            // falling between DownloadNext's return and this point find running still true and
            // start no thread, so this one must go on.
            std::lock_guard<std::mutex> lk(state->lock);
            // Tasks added after the last one was taken are fetched too.
            if (state->queue.empty() || state->abandoned) {
                state->running = false;
                break;
            }
        }
    }
}
} // namespace

CDownloader::CDownloader() : m_state(std::make_shared<DownloadQueueState>()) {}

// Does not wait for the thread, which holds its own reference to the state and sees the flag at
// its next check.
CDownloader::~CDownloader()
{
    m_state->abandoned = true;
}

void CDownloader::Add(const DownloadTask &task)
{
    std::lock_guard<std::mutex> lk(m_state->lock);
    m_state->queue.push_back(task);
}

void CDownloader::Run()
{
    {
        std::lock_guard<std::mutex> lk(m_state->lock);
        if (m_state->running)
            return;
        // Set before the thread exists, so that a second Run in the meantime cannot start another.
        m_state->running = true;
    }
    g_downloadThreads.Start([state = m_state] { DownloadThread(state); });
}

bool CDownloader::Running() const
{
    std::lock_guard<std::mutex> lk(m_state->lock);
    return m_state->running;
}

std::uint64_t CDownloader::Number() const
{
    return m_state->number;
}

int DownloadThreadsAlive()
{
    return g_downloadThreads.Alive();
}
