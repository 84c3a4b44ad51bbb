// The smallest client of the SDK: a program that links the SDK alone (no test framework, no test
// libraries), starts it first thing, registers, optionally stays idle, and stops. Run by the measured
// start-up run (start_bench.cpp), which times it from just before its exec; it prints one line:
//   main=<ms> init=<ms> registered=<ms> idle_cpu=<%> idle_wakeups=<per s> idle_rss=<kB> threads=<list>
// where the times are from the exec (PL_BENCH_EXEC_NS, CLOCK_MONOTONIC) to main, to the end of SP_init
// and to the registration event; the idle figures are those of the SDK's threads (not of this measuring
// one), and the list gives each of them as name:<CPU µs>:<context switches> over the idle time. Arguments:
// <server> [idle seconds]. Exit status 0 when registered.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "bench_support.h"
#include "phone_sdk.h"

namespace {

std::mutex g_mutex;
std::condition_variable g_cv;
int g_register_state = -1;

void on_event(int type, int state, const char *, int, void *)
{
    if (type != SP_EV_REGISTER)
        return;
    std::lock_guard<std::mutex> lock(g_mutex);
    g_register_state = state;
    g_cv.notify_all();
}

double seconds(const rusage &u)
{
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// CPU time of the SDK's threads: the process's less this (main) thread's, so that the measuring thread's
// own wake-up at the end of its sleep, and its readings, are not counted.
double sdk_cpu_seconds()
{
    rusage self{}, main_thread{};
    getrusage(RUSAGE_SELF, &self);
    getrusage(RUSAGE_THREAD, &main_thread);
    return seconds(self) - seconds(main_thread);
}

} // namespace

int main(int argc, char **argv)
{
    const int64_t main_ns = now_ns();
    const char *exec_text = getenv("PL_BENCH_EXEC_NS");
    const int64_t exec_ns = exec_text ? atoll(exec_text) : main_ns;
    if (argc < 2) {
        fprintf(stderr, "usage: %s <server> [idle seconds]\n", argv[0]);
        return 2;
    }
    const int idle_s = argc > 2 ? atoi(argv[2]) : 0;

    SP_callback_register(on_event);
    SP_init("windows", "pl", "1.2.2.0");
    const int64_t init_ns = now_ns();
    SP_register(argv[1], "10086", "e10adc3949ba59abbe56e057f20f883e", "", 1);
    bool registered = false;
    {
        std::unique_lock<std::mutex> lock(g_mutex);
        g_cv.wait_for(lock, std::chrono::seconds(10), [] { return g_register_state >= 0; });
        registered = g_register_state == SP_ST_DONE;
    }
    const int64_t registered_ns = now_ns();

    double idle_cpu = 0, idle_wakeups = 0;
    long idle_rss = 0;
    std::string per_thread;
    if (registered && idle_s > 0) {
        // Past the start's own work: the short cycles for 3 s after activity, the first presence
        // subscriptions 3 to 5 s after the network came up.
        std::this_thread::sleep_for(std::chrono::seconds(6));
        const std::map<std::string, ThreadSample> before = sample_threads(std::to_string(gettid()));
        const double c0 = sdk_cpu_seconds();
        const int64_t t0 = now_ns();
        std::this_thread::sleep_for(std::chrono::seconds(idle_s));
        const double cpu = sdk_cpu_seconds() - c0;
        const double wall = double(now_ns() - t0) / 1e9;
        const std::map<std::string, ThreadSample> after = sample_threads(std::to_string(gettid()));
        long switches = 0;
        for (const auto &[tid, t] : after) {
            const auto was = before.find(tid);
            const ThreadSample start = was == before.end() ? ThreadSample{} : was->second;
            switches += t.switches - start.switches;
            char text[128];
            snprintf(text, sizeof text, "%s%s:%.0fus:%ld", per_thread.empty() ? "" : ",", t.name.c_str(),
                     double(t.run_ns - start.run_ns) / 1e3, t.switches - start.switches);
            per_thread += text;
        }
        idle_wakeups = double(switches) / wall;
        idle_cpu = 100 * cpu / wall;
        idle_rss = rss_kb();
    }
    printf("main=%.2f init=%.2f registered=%.2f idle_cpu=%.5f idle_wakeups=%.3f idle_rss=%ld threads=%s\n",
           double(main_ns - exec_ns) / 1e6, double(init_ns - exec_ns) / 1e6,
           double(registered_ns - exec_ns) / 1e6, idle_cpu, idle_wakeups, idle_rss,
           per_thread.empty() ? "-" : per_thread.c_str());
    fflush(stdout);
    SP_destroy();
    return registered ? 0 : 1;
}
