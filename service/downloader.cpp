#include "service/downloader.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <thread>
#include <unistd.h>

#include "data/folders.h"
#include "service/http_client.h"
#include "service/notify_sink.h"

namespace {
std::atomic<int> g_downloadThreads{0};
// A download may take long; its waits stay bounded.
constexpr int kDownloadTotalMs = 30 * 60 * 1000;
} // namespace

struct DownloadQueueState
{
    std::mutex lock; // over queue and running
    std::deque<DownloadTask> queue;
    bool running = false;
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

std::int32_t DecimalValue(const std::string &text)
{
    const char *p = text.c_str();
    while (*p == ' ' || *p == '\t')
        ++p;
    long long v = 0;
    for (; *p >= '0' && *p <= '9'; ++p) {
        v = v * 10 + (*p - '0');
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
        current = state->queue.front();
    }
    current.received = 0;
    current.state = 0;
    current.total = 0;

    MakeDirectories(current.path);
    HttpLimits limits = GetDefaultHttpLimits();
    limits.totalMs = std::max(limits.totalMs, kDownloadTotalMs);
    CHttpClient http(limits);
    bool ok = http.SendRequest(false, current.url, nullptr, 0) == HTTP_OK;
    std::string fsPath = FsName(current.path);
    FILE *file = nullptr;
    bool created = false;
    if (ok) {
        file = std::fopen(fsPath.c_str(), "wb");
        created = file != nullptr;
        ok = created;
    }
    if (ok) {
        current.total = DecimalValue(http.GetHeader("Content-Length"));
        Notify(*state, current, 0);
        char piece[1024];
        while (!state->abandoned) {
            long n = http.ReceiveBody(piece, sizeof piece);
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
                ok = false;
                break;
            }
        }
    }
    if (file != nullptr && std::fclose(file) != 0)
        ok = false;
    http.Close();

    ok = ok && !state->abandoned && !http.GetHeader("ResponseCode").empty() && current.total > 0 &&
         current.received == current.total;
    if (!ok && created)
        std::remove(fsPath.c_str());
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
            std::lock_guard<std::mutex> lk(state->lock);
            // Tasks added after the last one was taken are fetched too.
            if (state->queue.empty() || state->abandoned) {
                state->running = false;
                break;
            }
        }
    }
    state.reset();
    --g_downloadThreads;
}
} // namespace

CDownloader::CDownloader() : m_state(std::make_shared<DownloadQueueState>()) {}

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
        m_state->running = true;
    }
    ++g_downloadThreads;
    std::thread(DownloadThread, m_state).detach();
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
    return g_downloadThreads.load();
}
