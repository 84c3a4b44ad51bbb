// Start and stop of the SDK: the voice engine, the SIP core and the two polling threads.
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "phone_internal.h"
#include "ua_log.h"

namespace {

UaCore g_core;
std::mutex g_sdkLock;

struct PollThread {
    std::thread thread;
    std::atomic<bool> stop{false};
    // A process that ends without SP_destroy still ends its threads first.
    ~PollThread() {
        stop.store(true);
        if (thread.joinable()) thread.join();
    }
};
PollThread g_iterateThread;
PollThread g_eventThread;

constexpr auto kPollPeriod = std::chrono::milliseconds(10);

void phone_iterate(void) {
    std::lock_guard<std::mutex> lock(g_sdkLock);
    ua_core_iterate(&g_core);
}

void iterate_loop(void) {
    pthread_setname_np(pthread_self(), "sp_iterate");
    while (!g_iterateThread.stop.load(std::memory_order_relaxed)) {
        phone_iterate();
        std::this_thread::sleep_for(kPollPeriod);
    }
}

void event_loop(void) {
    pthread_setname_np(pthread_self(), "sp_event");
    while (!g_eventThread.stop.load(std::memory_order_relaxed)) {
        phone_pump_event();
        std::this_thread::sleep_for(kPollPeriod);
    }
}

void stop_thread(PollThread &t) {
    t.stop.store(true);
    if (t.thread.joinable()) t.thread.join();
}

}  // namespace

UaCore *phone_core(void) { return &g_core; }
std::mutex &phone_sdk_lock(void) { return g_sdkLock; }

bool phone_on_sdk_thread(void) {
    const std::thread::id self = std::this_thread::get_id();
    return self == g_iterateThread.thread.get_id() || self == g_eventThread.thread.get_id();
}

int phone_start(const char *platform, const char *brand_id, const char *client_version) {
    if (voe_is_running() == 0) {
        if (voe_register_notice_callback(phone_voice_notice) != 0) ua_error("voe callback register Failed");
        if (voe_init() != 0) ua_error("VoE_init Failed");
    }
    set_user_agent_parts(platform, brand_id, client_version);

    UaCoreCallbacks table = {};
    table.display_status = phone_status_to_event;
    phone_queue_open();
    {
        std::lock_guard<std::mutex> lock(g_sdkLock);
        ua_core_init(&g_core, &table, "", nullptr, nullptr);
    }
    g_iterateThread.stop.store(false);
    g_iterateThread.thread = std::thread(iterate_loop);
    g_eventThread.stop.store(false);
    g_eventThread.thread = std::thread(event_loop);
    return 0;
}

void phone_stop(void) {
    ua_message("Terminating...");
    stop_thread(g_eventThread);
    stop_thread(g_iterateThread);
    std::lock_guard<std::mutex> lock(g_sdkLock);
    ua_core_uninit(&g_core);
    if (voe_is_running()) voe_shutdown();
    // What is still queued was never delivered; notices that arrive from now on are dropped.
    phone_queue_clear(true);
}
