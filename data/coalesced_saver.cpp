#include "data/coalesced_saver.h"

CoalescedSaver::CoalescedSaver(std::function<void(unsigned)> save, std::chrono::milliseconds delay)
    : m_save(std::move(save)), m_delay(delay)
{
}

CoalescedSaver::~CoalescedSaver()
{
    {
        std::lock_guard lk(m_lock);
        m_stop = true;
    }
    m_wake.notify_all();
    if (m_worker.joinable())
        m_worker.join();
}

void CoalescedSaver::Changed(unsigned changed)
{
    {
        std::lock_guard lk(m_lock);
        if (m_stop)
            return;
        m_pending |= changed;
        if (!m_worker.joinable())
            m_worker = std::thread(&CoalescedSaver::Run, this);
    }
    m_wake.notify_all();
}

void CoalescedSaver::Wait()
{
    std::unique_lock lk(m_lock);
    if (!m_worker.joinable())
        return;
    // A save that is due runs now: the caller waits for it (and for one that runs). With nothing due the
    // flag stays down, or it would cut short the delay of the next burst of changes.
    if (m_pending != 0) {
        m_flush = true;
        m_wake.notify_all();
    }
    m_done.wait(lk, [&] { return m_stop || (m_pending == 0 && !m_saving); });
}

void CoalescedSaver::Run()
{
    std::unique_lock lk(m_lock);
    while (true) {
        m_wake.wait(lk, [&] { return m_stop || m_pending != 0; });
        if (m_stop)
            break;
        // Changes that follow within the delay join this save.
        m_wake.wait_for(lk, m_delay, [&] { return m_stop || m_flush; });
        if (m_stop)
            break;
        m_flush = false;
        unsigned changed = m_pending;
        m_pending = 0;
        m_saving = true;
        lk.unlock();
        m_save(changed);
        lk.lock();
        m_saving = false;
        m_done.notify_all();
    }
    m_done.notify_all();
}
