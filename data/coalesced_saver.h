// Saves a store's changes on a worker thread of its own, soon after each change: every change made while
// a save waits joins that save, so that a burst of changes is one write.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

class CoalescedSaver
{
  public:
    // `save` is called on the worker with the bits of every change noted since the last call. The worker
    // starts with the first change.
    explicit CoalescedSaver(std::function<void(unsigned changed)> save,
                            std::chrono::milliseconds delay = std::chrono::milliseconds(200));
    // Stops the worker; a save that runs is finished, one that waits is dropped.
    ~CoalescedSaver();
    CoalescedSaver(const CoalescedSaver &) = delete;
    CoalescedSaver &operator=(const CoalescedSaver &) = delete;

    // Notes a change; the save follows within the delay. Cheap: callers may hold their own locks.
    void Changed(unsigned changed);
    // Saves what is due at once and returns when every change noted before the call has been saved (or
    // its save has failed).
    void Wait();

  private:
    void Run();

    std::function<void(unsigned)> m_save;
    std::chrono::milliseconds m_delay;
    std::mutex m_lock;
    std::condition_variable m_wake; // a change, or the stop
    std::condition_variable m_done; // a save finished
    unsigned m_pending = 0;
    bool m_saving = false;
    bool m_flush = false; // someone waits: no delay
    bool m_stop = false;
    std::thread m_worker;
};
