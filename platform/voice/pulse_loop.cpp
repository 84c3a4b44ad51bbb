/*
 * Runs the sound library's main-loop interface on one thread: the functions in Ops record io,
 * timer and deferred events in three vectors, and Run turns them into callbacks. A pass of RunOnce
 * calls the deferred events, sleeps in poll() with the lock given up, then calls the ready
 * descriptors and the due timers. The lock guards the vectors and flags, and the loop's thread
 * makes its callbacks with it held. Freeing an event just marks it dead; Collect later takes it
 * out and calls its destroy callback, so raw pointers to it stay valid until then.
 */
#include "pulse_loop.h"

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

// The library is handed the raw pointer, so events live behind unique_ptr and stay put when the
// vector grows. IoNew fills the first five fields by position, so their order counts.
struct pa_io_event
{
    voe::PulseLoop *loop;
    int fd;
    pa_io_event_flags_t events;
    pa_io_event_cb_t callback;
    void *userdata;
    pa_io_event_destroy_cb_t destroy = nullptr;
    bool dead = false;
};

struct pa_time_event
{
    voe::PulseLoop *loop;
    bool enabled;
    std::chrono::steady_clock::time_point when;
    timeval asked; // as given, handed back to the callback
    pa_time_event_cb_t callback;
    void *userdata;
    pa_time_event_destroy_cb_t destroy = nullptr;
    bool dead = false;
};

struct pa_defer_event
{
    voe::PulseLoop *loop;
    bool enabled;
    pa_defer_event_cb_t callback;
    void *userdata;
    pa_defer_event_destroy_cb_t destroy = nullptr;
    bool dead = false;
};

namespace voe {

namespace {

using SteadyClock = std::chrono::steady_clock;

// The library marks times of its monotonic clock with this bit in tv_usec; other times are wall-clock
// times (what it gives a loop that is not its own).
constexpr suseconds_t kMonotonicMark = static_cast<suseconds_t>(1) << 30;

// Turns a library time into a steady_clock point; null gives max(), which PollTimeoutMs reads as
// no deadline. The mark is above any microsecond count (999999), so masking it off leaves the time
// intact. A wall-clock time is moved over by its distance from now: 20 ms ahead becomes steady now
// + 20 ms, and a past one is due at once.
SteadyClock::time_point SteadyTimeOf(const timeval *tv)
{
    if (tv == nullptr)
        return SteadyClock::time_point::max();
    const auto usec = [](const timeval &t) {
        return static_cast<int64_t>(t.tv_sec) * 1000000 + static_cast<int64_t>(t.tv_usec & ~kMonotonicMark);
    };
    if ((tv->tv_usec & kMonotonicMark) != 0) // CLOCK_MONOTONIC, as steady_clock
        return SteadyClock::time_point(std::chrono::microseconds(usec(*tv)));
    timeval now{};
    gettimeofday(&now, nullptr);
    return SteadyClock::now() + std::chrono::microseconds(usec(*tv) - usec(now));
}

short PollEvents(pa_io_event_flags_t events)
{
    return static_cast<short>(((events & PA_IO_EVENT_INPUT) != 0 ? POLLIN : 0) |
                              ((events & PA_IO_EVENT_OUTPUT) != 0 ? POLLOUT : 0) |
                              ((events & PA_IO_EVENT_HANGUP) != 0 ? POLLHUP : 0) |
                              ((events & PA_IO_EVENT_ERROR) != 0 ? POLLERR : 0));
}

pa_io_event_flags_t IoFlags(short revents)
{
    return static_cast<pa_io_event_flags_t>(((revents & POLLIN) != 0 ? PA_IO_EVENT_INPUT : 0) |
                                            ((revents & POLLOUT) != 0 ? PA_IO_EVENT_OUTPUT : 0) |
                                            ((revents & POLLHUP) != 0 ? PA_IO_EVENT_HANGUP : 0) |
                                            ((revents & (POLLERR | POLLNVAL)) != 0 ? PA_IO_EVENT_ERROR : 0));
}

PulseLoop *LoopOf(pa_mainloop_api *api)
{
    return static_cast<PulseLoop *>(api->userdata);
}

} // namespace

// The main-loop interface. The library calls it with the loop's lock held: from the loop's thread
// inside a callback, or from another thread that took the lock.
struct PulseLoop::Ops
{
    static pa_io_event *IoNew(pa_mainloop_api *api, int fd, pa_io_event_flags_t events, pa_io_event_cb_t cb,
                              void *userdata)
    {
        PulseLoop *loop = LoopOf(api);
        loop->io_.push_back(std::make_unique<pa_io_event>(pa_io_event{loop, fd, events, cb, userdata}));
        loop->Changed();
        return loop->io_.back().get();
    }
    static void IoEnable(pa_io_event *e, pa_io_event_flags_t events)
    {
        if (e->events == events)
            return;
        e->events = events;
        e->loop->Changed();
    }
    // Only marks the event, as RunOnce may hold its pointer in `polled`. The wake-up makes a
    // sleeping poll() start again without this descriptor.
    static void IoFree(pa_io_event *e)
    {
        e->dead = true;
        e->loop->dead_ = true;
        e->loop->Changed();
    }
    static void IoSetDestroy(pa_io_event *e, pa_io_event_destroy_cb_t cb) { e->destroy = cb; }

    static pa_time_event *TimeNew(pa_mainloop_api *api, const timeval *tv, pa_time_event_cb_t cb,
                                  void *userdata)
    {
        PulseLoop *loop = LoopOf(api);
        auto e = std::make_unique<pa_time_event>(pa_time_event{
            loop, tv != nullptr, SteadyTimeOf(tv), tv != nullptr ? *tv : timeval{}, cb, userdata});
        loop->timers_.push_back(std::move(e));
        loop->Changed();
        return loop->timers_.back().get();
    }
    static void TimeRestart(pa_time_event *e, const timeval *tv)
    {
        e->enabled = tv != nullptr;
        if (tv != nullptr) {
            e->when = SteadyTimeOf(tv);
            e->asked = *tv;
        }
        e->loop->Changed();
    }
    static void TimeFree(pa_time_event *e)
    {
        e->dead = true;
        e->enabled = false;
        e->loop->dead_ = true;
    }
    static void TimeSetDestroy(pa_time_event *e, pa_time_event_destroy_cb_t cb) { e->destroy = cb; }

    static pa_defer_event *DeferNew(pa_mainloop_api *api, pa_defer_event_cb_t cb, void *userdata)
    {
        PulseLoop *loop = LoopOf(api);
        loop->defers_.push_back(std::make_unique<pa_defer_event>(pa_defer_event{loop, true, cb, userdata}));
        loop->Changed();
        return loop->defers_.back().get();
    }
    // Only the step from off to on needs a wake-up: an event that was already on keeps the poll
    // timeout at 0.
    static void DeferEnable(pa_defer_event *e, int enable)
    {
        const bool was = e->enabled;
        e->enabled = enable != 0;
        if (e->enabled && !was)
            e->loop->Changed();
    }
    static void DeferFree(pa_defer_event *e)
    {
        e->dead = true;
        e->enabled = false;
        e->loop->dead_ = true;
    }
    static void DeferSetDestroy(pa_defer_event *e, pa_defer_event_destroy_cb_t cb) { e->destroy = cb; }

    static void Quit(pa_mainloop_api *api, int)
    {
        LoopOf(api)->quit_ = true;
        LoopOf(api)->Changed();
    }
};

// If eventfd fails, wake_ is negative and Start refuses to run. Non-blocking mode keeps the read
// in RunOnce from ever stalling the loop.
PulseLoop::PulseLoop() : wake_(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC))
{
    api_.userdata = this;
    api_.io_new = &Ops::IoNew;
    api_.io_enable = &Ops::IoEnable;
    api_.io_free = &Ops::IoFree;
    api_.io_set_destroy = &Ops::IoSetDestroy;
    api_.time_new = &Ops::TimeNew;
    api_.time_restart = &Ops::TimeRestart;
    api_.time_free = &Ops::TimeFree;
    api_.time_set_destroy = &Ops::TimeSetDestroy;
    api_.defer_new = &Ops::DeferNew;
    api_.defer_enable = &Ops::DeferEnable;
    api_.defer_free = &Ops::DeferFree;
    api_.defer_set_destroy = &Ops::DeferSetDestroy;
    api_.quit = &Ops::Quit;
}

PulseLoop::~PulseLoop()
{
    Stop();
    // Whatever the library left is given back with its destroy callbacks.
    for (auto &e : io_)
        e->dead = true;
    for (auto &e : timers_)
        e->dead = true;
    for (auto &e : defers_)
        e->dead = true;
    dead_ = true;
    Collect();
    // Closed after Collect, since a destroy callback may call back into Ops and so write to wake_.
    if (wake_ >= 0)
        close(wake_);
}

// Fails as well when a thread is still to be joined, even one that has ended through Quit; Stop
// must come first. The name may have at most 15 characters on Linux, or it is not set.
bool PulseLoop::Start(const char *name)
{
    if (wake_ < 0 || thread_.joinable())
        return false;
    quit_ = false;
    try {
        thread_ = std::thread(&PulseLoop::Run, this);
    } catch (const std::system_error &) {
        return false;
    }
    pthread_setname_np(thread_.native_handle(), name);
    return true;
}

void PulseLoop::Stop()
{
    if (!thread_.joinable())
        return;
    {
        std::lock_guard<std::recursive_mutex> lock(mutex_);
        quit_ = true;
    }
    // The eventfd keeps its count, so a write that lands after the loop tested quit_ but before it
    // sleeps still makes poll() return at once.
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = write(wake_, &one, sizeof one);
    thread_.join();
    loopThread_ = std::thread::id();
}

void PulseLoop::WaitUntil(SteadyClock::time_point deadline)
{
    // Adopts the caller's lock without locking again. The wait gives up one level of the recursive
    // mutex, so a second level would keep the loop's thread out. The wait may also end early or at
    // the deadline, so callers test their condition again.
    std::unique_lock<std::recursive_mutex> lock(mutex_, std::adopt_lock);
    signal_.wait_until(lock, deadline);
    lock.release(); // still held, as it was before
}

void PulseLoop::Changed()
{
    // On the loop's own thread the events are looked at again before the next poll().
    if (std::this_thread::get_id() == loopThread_.load())
        return;
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = write(wake_, &one, sizeof one);
}

void PulseLoop::Run()
{
    loopThread_ = std::this_thread::get_id();
    std::unique_lock<std::recursive_mutex> lock(mutex_);
    while (!quit_)
        RunOnce(lock);
    Collect();
}

// Gives poll() its timeout: 0 with a deferred event enabled or a timer overdue, -1 (no limit) with
// nothing due, else the time to the nearest timer. With 2.3 ms left it gives 3; the cap of one
// hour keeps the value within int, and a longer timer just takes more passes.
int PulseLoop::PollTimeoutMs() const
{
    for (const auto &e : defers_)
        if (e->enabled && !e->dead)
            return 0;
    auto next = SteadyClock::time_point::max();
    for (const auto &e : timers_)
        if (e->enabled && !e->dead)
            next = std::min(next, e->when);
    if (next == SteadyClock::time_point::max())
        return -1;
    const auto left = next - SteadyClock::now();
    if (left <= SteadyClock::duration::zero())
        return 0;
    // Rounded up: waking early would only cost another pass.
    return static_cast<int>(
        std::min<int64_t>(std::chrono::ceil<std::chrono::milliseconds>(left).count(), 60 * 60 * 1000));
}

void PulseLoop::RunOnce(std::unique_lock<std::recursive_mutex> &lock)
{
    // Deferred events first; those a callback enables run on the next pass.
    for (size_t i = 0, n = defers_.size(); i < n; ++i) {
        // An index and a count fixed beforehand, because a callback may append to the vector and
        // move its storage. Events added here wait for the next pass; none are erased before
        // Collect.
        pa_defer_event *e = defers_[i].get();
        if (e->enabled && !e->dead)
            e->callback(&api_, e, e->userdata);
    }
    Collect();
    // A deferred callback may have called Quit, which writes no wake-up on this thread, so going
    // on to poll() could sleep without end.
    if (quit_)
        return;

    std::vector<pollfd> fds;
    std::vector<pa_io_event *> polled;
    fds.reserve(io_.size() + 1);
    polled.reserve(io_.size());
    // The wake-up takes slot 0, so polled[i] belongs to fds[i + 1].
    fds.push_back({wake_, POLLIN, 0});
    for (const auto &e : io_) {
        // A destroy callback in the Collect above may have freed this one since.
        if (e->dead)
            continue;
        fds.push_back({e->fd, PollEvents(e->events), 0});
        polled.push_back(e.get());
    }
    const int timeoutMs = PollTimeoutMs();
    // Other threads may add, change or free events during the sleep. The pointers in `polled` hold
    // all the same, because Collect runs on this thread while the loop is running.
    lock.unlock();
    const int ready = poll(fds.data(), fds.size(), timeoutMs);
    lock.lock();
    if (ready < 0 && errno != EINTR)
        return;
    // One read sets the counter back to zero, however many writes came in; left unread, it would
    // end each later poll() at once.
    if ((fds[0].revents & POLLIN) != 0) {
        uint64_t count = 0;
        [[maybe_unused]] const ssize_t got = read(wake_, &count, sizeof count);
    }
    for (size_t i = 0; ready > 0 && i < polled.size(); ++i) {
        pa_io_event *e = polled[i];
        const short revents = fds[i + 1].revents;
        // The event may have been freed during the sleep or by an earlier callback of this loop.
        if (revents != 0 && !e->dead)
            e->callback(&api_, e, e->fd, IoFlags(revents), e->userdata);
    }
    // Needed with no descriptor ready too: a poll() that timed out is the usual sign of a due
    // timer.
    DispatchTimers();
    Collect();
}

void PulseLoop::DispatchTimers()
{
    const auto now = SteadyClock::now();
    for (size_t i = 0, n = timers_.size(); i < n; ++i) {
        pa_time_event *e = timers_[i].get();
        if (!e->enabled || e->dead || e->when > now)
            continue;
        e->enabled = false; // a callback that wants more restarts it
        // A copy, because the callback may restart this timer, and TimeRestart overwrites e->asked
        // while the callback still has the pointer.
        const timeval asked = e->asked;
        e->callback(&api_, e, &asked, e->userdata);
    }
}

void PulseLoop::Collect()
{
    if (!dead_)
        return;
    // Cleared before the destroy callbacks, so that an event freed by one of them sets it again
    // and is collected by a later call.
    dead_ = false;
    // A destroy callback may free or create events: take the dead ones out first.
    std::vector<std::unique_ptr<pa_io_event>> io;
    std::vector<std::unique_ptr<pa_time_event>> timers;
    std::vector<std::unique_ptr<pa_defer_event>> defers;
    auto take = [](auto &all, auto &dead) {
        for (auto it = all.begin(); it != all.end();) {
            if ((*it)->dead) {
                dead.push_back(std::move(*it));
                it = all.erase(it);
            } else {
                ++it;
            }
        }
    };
    take(io_, io);
    take(timers_, timers);
    take(defers_, defers);
    // The events are still whole here; they are deleted when the local vectors go out of scope.
    for (auto &e : io)
        if (e->destroy != nullptr)
            e->destroy(&api_, e.get(), e->userdata);
    for (auto &e : timers)
        if (e->destroy != nullptr)
            e->destroy(&api_, e.get(), e->userdata);
    for (auto &e : defers)
        if (e->destroy != nullptr)
            e->destroy(&api_, e.get(), e->userdata);
}

} // namespace voe
