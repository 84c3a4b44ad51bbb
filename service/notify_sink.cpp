/*
 * Keeps the one process-wide sink behind a lock and hands it out by shared pointer, so a sink
 * replaced during a Post lives until that call returns.
 */
#include "service/notify_sink.h"

#include <atomic>
#include <mutex>

namespace {
std::mutex g_sinkLock;
std::shared_ptr<INotifySink> g_sink;
std::atomic<std::uint64_t> g_runNumbers{0};
} // namespace

void SetNotifySink(std::shared_ptr<INotifySink> sink)
{
    std::lock_guard<std::mutex> lk(g_sinkLock);
    g_sink = std::move(sink);
}

std::shared_ptr<INotifySink> GetNotifySink()
{
    std::lock_guard<std::mutex> lk(g_sinkLock);
    return g_sink;
}

void PostNotice(NotifyTarget target, Notice notice)
{
    if (target == 0)
        return;
    // GetNotifySink has released the lock before Post runs, so a sink may itself call
    // SetNotifySink.
    std::shared_ptr<INotifySink> sink = GetNotifySink();
    if (sink)
        sink->Post(target, std::move(notice));
}

std::uint64_t NextRunNumber()
{
    return ++g_runNumbers;
}
