// Start and stop of the SDK: the voice engine, the SIP core and the two polling threads.
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <thread>

#include "ms_forever.h"
#include "phone_internal.h"
#include "ua_log.h"

namespace {

UaCore g_core;

struct PollThread
{
    std::thread thread; // started and joined by the thread that starts and stops the SDK, read by no other
    // The thread's own id while its loop runs, set by itself before the loop: the exit handler and
    // phone_on_sdk_thread ask whether they run on this thread, which the std::thread object cannot tell
    // them while it is being assigned or joined.
    std::atomic<std::thread::id> id{};
    std::atomic<bool> stop{false};
    bool running = false; // its loop has not ended yet (under g_loopLock)
};

// The lock and the threads live for the process: exit() from any thread (without SP_destroy) must neither
// destroy what a running thread uses nor a joinable std::thread. It asks the threads to end first
// (stop_at_exit) and gives them a moment.
MsForever<std::mutex> g_sdkLock;
MsForever<PollThread> g_iterateThread;
MsForever<PollThread> g_eventThread;
MsForever<std::mutex> g_loopLock;
MsForever<std::condition_variable> g_loopEnded;
constexpr auto kExitWait = std::chrono::seconds(1);

constexpr int kPollPeriodMs = 10;
constexpr auto kPollPeriod = std::chrono::milliseconds(kPollPeriodMs);
// While nothing happens the threads do not wake 100 times a second each: on a virtual machine every wake-up
// costs tens of microseconds, which alone would keep an idle client at half a percent of a core (and a
// call at as much again). The iterate thread keeps its 10 ms cycle for a while after any activity (an
// event or a kick ends each 10 ms wait at once); otherwise, in a call too, it sleeps until the core's
// next timed work (a registration refresh, a resend of an unacknowledged 200, an outgoing call's
// INVITE, a ring time-out, an ended account to free, ...), an event of the SIP stack or a call into the
// SDK, and at least once a minute (the core's deadlines are wall-clock times, which a suspended machine
// or a clock set moves under a wait). The event thread sleeps until an event is queued or the SDK stops,
// and then delivers at most one every 10 ms.
constexpr int kIdleWaitMs = 60000;
constexpr auto kBusyLinger = std::chrono::seconds(3);
constexpr int kEventWaitForever = -1;

using Clock = std::chrono::steady_clock;
std::atomic<Clock::rep> g_busyUntil{0};

void stay_busy(void)
{
    g_busyUntil.store((Clock::now() + kBusyLinger).time_since_epoch().count(), std::memory_order_relaxed);
}

bool is_busy(void)
{
    return Clock::now().time_since_epoch().count() < g_busyUntil.load(std::memory_order_relaxed);
}

// One core cycle; the milliseconds the thread may then sleep.
int phone_iterate(void)
{
    std::lock_guard<std::mutex> lock(*g_sdkLock);
    ua_core_iterate(&g_core);
    if (is_busy())
        return kPollPeriodMs;
    const int64_t next = ua_core_next_work_ms(&g_core);
    if (next < 0 || next > kIdleWaitMs)
        return kIdleWaitMs;
    return next < kPollPeriodMs ? kPollPeriodMs : static_cast<int>(next);
}

// One SDK thread: its loop between the publication of its id and the notice that it ended.
void run_loop(PollThread &t, void (*loop)(void))
{
    t.id.store(std::this_thread::get_id());
    loop();
    {
        std::lock_guard<std::mutex> lock(*g_loopLock);
        t.id.store(std::thread::id());
        t.running = false;
    }
    g_loopEnded->notify_all();
}

void start_thread(PollThread &t, void (*loop)(void))
{
    t.stop.store(false);
    {
        std::lock_guard<std::mutex> lock(*g_loopLock);
        t.running = true;
    }
    t.thread = std::thread(run_loop, std::ref(t), loop);
}

void iterate_loop(void)
{
    pthread_setname_np(pthread_self(), "sp_iterate");
    while (!g_iterateThread->stop.load(std::memory_order_relaxed)) {
        const int wait_ms = phone_iterate();
        // An SP_ call that changes the core kicks this wait.
        const int ready = ua_core_wait(&g_core, wait_ms);
        if (ready > 0)
            stay_busy();
        else if (ready < 0)
            std::this_thread::sleep_for(kPollPeriod); // no running stack to wait on: plain poll
    }
}

// At most one event every 10 ms: an event that comes later than that is delivered at once, so a steady
// stream of them (one per received RTP packet in a call) wakes the thread once each, not twice.
void event_loop(void)
{
    pthread_setname_np(pthread_self(), "sp_event");
    Clock::time_point last{};
    while (!g_eventThread->stop.load(std::memory_order_relaxed)) {
        if (!phone_queue_wait(kEventWaitForever))
            continue;
        const Clock::time_point due = last + kPollPeriod;
        if (Clock::now() < due)
            std::this_thread::sleep_until(due);
        last = Clock::now();
        phone_pump_event();
    }
}

// exit() while the threads run: they are told to stop and woken, and given a moment to leave the core
// before the static objects go. One that does not end in time (or the one that called exit()) is left to
// the end of the process; nothing it waits on is destroyed.
void stop_at_exit(void)
{
    const std::thread::id self = std::this_thread::get_id();
    const auto others_ended = [self] {
        for (PollThread *t : {&*g_iterateThread, &*g_eventThread})
            if (t->running && t->id.load() != self)
                return false;
        return true;
    };
    {
        std::lock_guard<std::mutex> lock(*g_loopLock);
        if (!g_iterateThread->running && !g_eventThread->running)
            return;
    }
    g_eventThread->stop.store(true);
    g_iterateThread->stop.store(true);
    phone_queue_wake();
    ua_core_wake(&g_core);
    std::unique_lock<std::mutex> lock(*g_loopLock);
    if (!g_loopEnded->wait_for(lock, kExitWait, others_ended))
        ua_warning("SDK threads still running at exit");
}

void stop_thread(PollThread &t)
{
    t.stop.store(true);
    if (t.thread.joinable())
        t.thread.join();
}

} // namespace

UaCore *phone_core(void)
{
    return &g_core;
}

void phone_iterate_kick(void)
{
    stay_busy();
    ua_core_wake(&g_core);
}
std::mutex &phone_sdk_lock(void)
{
    return *g_sdkLock;
}

bool phone_on_sdk_thread(void)
{
    const std::thread::id self = std::this_thread::get_id();
    return self == g_iterateThread->id.load() || self == g_eventThread->id.load();
}

int phone_start(const char *platform, const char *brand_id, const char *client_version)
{
    if (voe_is_running() == 0) {
        if (voe_register_notice_callback(phone_voice_notice) != 0)
            ua_error("voe callback register Failed");
        if (voe_init() != 0)
            ua_error("VoE_init Failed");
    }
    set_user_agent_parts(platform, brand_id, client_version);

    UaCoreCallbacks table = {};
    table.display_status = phone_status_to_event;
    phone_queue_open();
    {
        std::lock_guard<std::mutex> lock(*g_sdkLock);
        ua_core_init(&g_core, &table, "", nullptr, nullptr);
    }
    stay_busy();
    start_thread(*g_iterateThread, iterate_loop);
    start_thread(*g_eventThread, event_loop);
    // Registered after the static objects are built, so that it runs before any of them is destroyed.
    static std::once_flag exit_hook;
    std::call_once(exit_hook, [] { std::atexit(stop_at_exit); });
    // Now that the threads run: loading the stack's cipher library meanwhile would have held up their
    // creation.
    {
        std::lock_guard<std::mutex> lock(*g_sdkLock);
        ua_core_warm_up(&g_core);
    }
    return 0;
}

void phone_stop(void)
{
    ua_message("Terminating...");
    g_eventThread->stop.store(true);
    phone_queue_wake();
    stop_thread(*g_eventThread);
    g_iterateThread->stop.store(true);
    ua_core_wake(&g_core);
    stop_thread(*g_iterateThread);
    std::lock_guard<std::mutex> lock(*g_sdkLock);
    ua_core_uninit(&g_core);
    if (voe_is_running())
        voe_shutdown();
    // What is still queued was never delivered; notices that arrive from now on are dropped.
    phone_queue_clear(true);
}
