#include "service/self_ending_threads.h"

#include <algorithm>

namespace {
// Tells that its thread is past its last thread-local destructor: made first on the thread, it goes
// last (thread-local objects go in the reverse order of their making).
struct EndSignal
{
    std::shared_ptr<std::atomic<bool>> ended;
    ~EndSignal()
    {
        if (ended)
            ended->store(true, std::memory_order_release);
    }
};
} // namespace

SelfEndingThreads::~SelfEndingThreads()
{
    std::lock_guard<std::mutex> lk(m_lock);
    JoinEnded();
    for (Entry &e : m_threads)
        e.thread.detach();
}

void SelfEndingThreads::Start(std::function<void()> body)
{
    auto ended = std::make_shared<std::atomic<bool>>(false);
    std::thread thread([body = std::move(body), ended]() mutable {
        thread_local EndSignal signal;
        signal.ended = ended;
        body();
    });
    std::lock_guard<std::mutex> lk(m_lock);
    JoinEnded(); // ended threads are not kept waiting for a count
    m_threads.push_back({std::move(thread), std::move(ended)});
}

int SelfEndingThreads::Alive()
{
    std::lock_guard<std::mutex> lk(m_lock);
    JoinEnded();
    return static_cast<int>(m_threads.size());
}

void SelfEndingThreads::JoinEnded()
{
    std::erase_if(m_threads, [](Entry &e) {
        if (!e.ended->load(std::memory_order_acquire))
            return false;
        e.thread.join();
        return true;
    });
}
