// Measured run (not a CTest test): the CPU time the client process uses while it is registered and
// idle. Starts the SDK with the voice engine on a file audio device, registers against SIPp behind the
// framing relay on 127.0.0.1, stays idle for the given seconds (60 by default), and prints the process's
// user + system time (getrusage, all threads) as a share of one core, and each thread's share.
// --baseline measures instead two bare threads that only sleep 10 ms in a loop, like the SDK's two
// pollers with nothing to do: what the wake-ups alone cost on the machine.
//
//   sdk_idle_cpu_run [seconds] [--no-voice] [--baseline]
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <dirent.h>
#include <sys/resource.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <map>
#include <sstream>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "e2e_fixture.h"
#include "phone_sdk.h"

namespace {

// CPU seconds of each thread of this process over the run, from /proc/self/task/<tid>/stat.
std::map<std::string, double> thread_cpu()
{
    std::map<std::string, double> out;
    const double tick = double(sysconf(_SC_CLK_TCK));
    DIR *d = opendir("/proc/self/task");
    if (!d)
        return out;
    while (dirent *e = readdir(d)) {
        if (e->d_name[0] == '.')
            continue;
        std::ifstream f(std::string("/proc/self/task/") + e->d_name + "/stat");
        std::string stat((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
        size_t close = stat.rfind(')');
        if (close == std::string::npos)
            continue;
        std::string name = stat.substr(stat.find('(') + 1, close - stat.find('(') - 1) + "/" + e->d_name;
        std::istringstream rest(stat.substr(close + 2));
        std::string field;
        unsigned long utime = 0, stime = 0;
        for (int i = 3; i <= 15 && rest >> field; i++) {
            if (i == 14)
                utime = std::stoul(field);
            if (i == 15)
                stime = std::stoul(field);
        }
        out[name] = double(utime + stime) / tick;
    }
    closedir(d);
    return out;
}

double cpu_seconds()
{
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    return double(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
           double(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

} // namespace

int main(int argc, char **argv)
{
    int seconds = 60;
    bool voice = true, baseline = false;
    for (int i = 1; i < argc; i++) {
        if (strcmp(argv[i], "--no-voice") == 0)
            voice = false;
        else if (strcmp(argv[i], "--baseline") == 0)
            baseline = true;
        else
            seconds = atoi(argv[i]);
    }
    if (baseline) {
        std::atomic<bool> stop{false};
        auto poll = [&stop] {
            while (!stop)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        };
        const double cpu0 = cpu_seconds();
        const auto t0 = std::chrono::steady_clock::now();
        std::thread a(poll), b(poll);
        std::this_thread::sleep_for(std::chrono::seconds(seconds));
        stop = true;
        a.join();
        b.join();
        const double cpu = cpu_seconds() - cpu0;
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        printf("two bare 10 ms sleep loops for %.1f s: %.3f s CPU = %.4f %% of one core\n", wall, cpu,
               100.0 * cpu / wall);
        return 0;
    }
    if (setenv("PL_SOURCE_DIR", PL_E2E_SOURCE_DIR, 0) != 0)
        return 2;
    if (voice)
        e2e::voice_on_file_device();
    else
        e2e::voice_without_devices();

    e2e::Service service;
    std::string error;
    if (!service.start({}, &error)) {
        fprintf(stderr, "the service did not start: %s\n", error.c_str());
        return 1;
    }
    SP_callback_register(&e2e::EventLog::callback);
    SP_init("windows", "pl", e2e::kClientVersion);
    std::optional<e2e::SdkEvent> ready = e2e::events().next(std::chrono::seconds(10));
    SP_register(service.server_text().c_str(), e2e::kUser, e2e::kDigest, "", 1);
    std::optional<e2e::SdkEvent> reg = e2e::events().wait_for(SP_EV_REGISTER, -1, std::chrono::seconds(10));
    if (!ready || !reg || reg->state != SP_ST_DONE) {
        fprintf(stderr, "not registered: %s\n", reg ? e2e::describe(*reg).c_str() : "no event");
        SP_destroy();
        return 1;
    }

    const std::map<std::string, double> threads0 = thread_cpu();
    const double cpu0 = cpu_seconds();
    const auto t0 = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    const double cpu = cpu_seconds() - cpu0;
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    std::vector<e2e::SdkEvent> during = e2e::events().drain(std::chrono::milliseconds(0));

    printf("idle and registered for %.1f s (voice engine %s): %.3f s CPU (user+sys, all threads) = %.4f %% "
           "of one core; "
           "%d threads; %zu events meanwhile\n",
           wall, voice ? "on a file device" : "not running", cpu, 100.0 * cpu / wall, e2e::thread_count(),
           during.size());
    for (const auto &[name, seconds_used] : thread_cpu()) {
        auto before = threads0.find(name);
        double used = seconds_used - (before == threads0.end() ? 0.0 : before->second);
        printf("  thread %-24s %.3f s = %.4f %%\n", name.c_str(), used, 100.0 * used / wall);
    }
    SP_destroy();
    return 0;
}
