// Threads that end by themselves (nothing stops them or waits for them), counted until each has ended
// completely: its function returned and its thread-local objects destroyed. A count that fell when the
// function returned would let a check that waits for it (a leak check, the end of a test) run while the
// thread still tears down its thread-local state.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class SelfEndingThreads
{
  public:
    SelfEndingThreads() = default;
    // Threads still running are left to end alone.
    ~SelfEndingThreads();
    SelfEndingThreads(const SelfEndingThreads &) = delete;
    SelfEndingThreads &operator=(const SelfEndingThreads &) = delete;

    // Runs `body` on a thread of the set.
    void Start(std::function<void()> body);
    // The number of threads of the set that have not ended completely. Threads past their last
    // thread-local destructor are joined here (which waits only for the system's end of the thread).
    int Alive();

  private:
    struct Entry
    {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> ended; // past its last thread-local destructor
    };
    // Joins the threads past their last thread-local destructor (m_lock held).
    void JoinEnded();

    std::mutex m_lock;
    std::vector<Entry> m_threads;
};
