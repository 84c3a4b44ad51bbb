// The event loop the sound server's library runs on: its main-loop interface over poll() on a thread of
// its own, with a lock for the other threads that call the library (recursive, as the library's own
// threaded loop has it).
//
// Why not the library's threaded loop: that one writes to a wake-up pipe each time an event is enabled,
// even from its own thread, and reads the pipe empty on its next pass, which comes to hundreds of system
// calls a second in a call (each write to the server enables one). This loop is woken (an eventfd) only
// when another thread changes its events; on its own thread it just looks at them again before it sleeps.
#pragma once

#include "telephony_internal.h" // telephony only: elsewhere include telephony/sdk/phone_sdk.h

#include <pulse/mainloop-api.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

// The library's opaque event types, defined by each loop that implements its interface.
struct pa_io_event;
struct pa_time_event;
struct pa_defer_event;

namespace voe {

class PulseLoop
{
  public:
    PulseLoop();
    ~PulseLoop(); // stops the thread
    PulseLoop(const PulseLoop &) = delete;
    PulseLoop &operator=(const PulseLoop &) = delete;

    bool Valid() const { return wake_ >= 0; }
    pa_mainloop_api *Api() { return &api_; }
    // Starts the thread (named `name`); false when it could not be started.
    bool Start(const char *name);
    // Ends and joins the thread; not to be called with the lock held.
    void Stop();

    void Lock() { mutex_.lock(); }
    void Unlock() { mutex_.unlock(); }
    // With the lock held once: gives it up until Signal or `deadline`, then takes it again.
    void WaitUntil(std::chrono::steady_clock::time_point deadline);
    void Signal() { signal_.notify_all(); }

  private:
    struct Ops; // the interface's functions

    void Run();
    void RunOnce(std::unique_lock<std::recursive_mutex> &lock);
    int PollTimeoutMs() const;
    void DispatchTimers();
    void Collect();
    // An event changed: a loop sleeping in poll() on another thread must look again.
    void Changed();

    pa_mainloop_api api_{};
    std::recursive_mutex mutex_;
    std::condition_variable_any signal_;
    int wake_ = -1; // eventfd
    std::thread thread_;
    std::atomic<std::thread::id> loopThread_{};
    bool quit_ = false;
    std::vector<std::unique_ptr<pa_io_event>> io_;
    std::vector<std::unique_ptr<pa_time_event>> timers_;
    std::vector<std::unique_ptr<pa_defer_event>> defers_;
    bool dead_ = false; // some event waits to be collected
};

} // namespace voe
