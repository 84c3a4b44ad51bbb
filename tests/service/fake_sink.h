// A notification sink for tests: keeps every notice and lets a test wait for them with a deadline.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "data/folders.h"
#include "data/logger.h"
#include "service/notify_sink.h"
#include "temp_folder.h"

class FakeSink : public INotifySink
{
  public:
    struct Entry
    {
        NotifyTarget target;
        Notice notice;
    };

    void Post(NotifyTarget target, Notice notice) override
    {
        std::lock_guard<std::mutex> lk(m_lock);
        m_entries.push_back({target, std::move(notice)});
        m_cv.notify_all();
    }

    std::vector<Entry> Entries()
    {
        std::lock_guard<std::mutex> lk(m_lock);
        return m_entries;
    }

    // Waits until at least `count` notices have arrived; false after `ms`.
    bool WaitCount(std::size_t count, int ms = 10000)
    {
        std::unique_lock<std::mutex> lk(m_lock);
        return m_cv.wait_for(lk, std::chrono::milliseconds(ms), [&] { return m_entries.size() >= count; });
    }

    // Waits until a notice satisfies `pred`; false after `ms`.
    bool WaitFor(const std::function<bool(const Entry &)> &pred, int ms = 10000)
    {
        std::unique_lock<std::mutex> lk(m_lock);
        return m_cv.wait_for(lk, std::chrono::milliseconds(ms), [&] {
            for (const Entry &e : m_entries)
                if (pred(e))
                    return true;
            return false;
        });
    }

    void Clear()
    {
        std::lock_guard<std::mutex> lk(m_lock);
        m_entries.clear();
    }

  private:
    std::mutex m_lock;
    std::condition_variable m_cv;
    std::vector<Entry> m_entries;
};

// Waits for a condition with a deadline, polling.
inline bool WaitUntil(const std::function<bool()> &cond, int ms = 10000)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!cond()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        usleep(5000);
    }
    return true;
}

// A documents folder of the test's own (every data file and log hangs off it), the log started, and a
// fake sink installed.
class ServiceTestEnv
{
  public:
    ServiceTestEnv()
    {
        setenv("XDG_DOCUMENTS_DIR", m_dir.c_str(), 1);
        g_logger.Init(kLogFolder, "pl");
        sink = std::make_shared<FakeSink>();
        SetNotifySink(sink);
    }
    ~ServiceTestEnv() { SetNotifySink(nullptr); }
    const std::string &Dir() const { return m_dir; }
    std::string Documents() const { return m_dir + "/"; }
    std::string ReadLogFile(const std::string &name) const
    {
        std::ifstream f(m_dir + "/" + kLogFolder + name);
        std::stringstream ss;
        ss << f.rdbuf();
        return ss.str();
    }
    std::string MainLog() const { return ReadLogFile("pl.log"); }

    std::shared_ptr<FakeSink> sink;

  private:
    TempFolder m_folder{"pl_service_test_"};
    std::string m_dir = m_folder.Path();
};
