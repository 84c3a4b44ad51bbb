// Measures what the client costs in CPU while it talks: the real program under a private Xvfb display,
// logged in against the bundled local service, its voice on a PulseAudio daemon of its own (a null
// speaker, a microphone fed with a tone). The share of one core (user and system time of the process,
// all threads, over wall time) is sampled in two phases of the same run: logged in and idle, and talking
// to the voice test 8801 (G.729 with echo cancellation, noise suppression and gain control; the pane's
// one-second timer runs). The web engine's helper processes are summed apart.
//
//   call_cpu_measure [seconds per phase]   (PL_MEASURE_PERF=file also records the talking phase with perf)
#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <algorithm>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "peers/pulse/pulse_server.h"
#include "support/bundled_service.h"
#include "support/client_launch.h"
#include "support/desktop_pad.h"
#include "support/file_text.h"
#include "support/login_keys.h"
#include "support/temp_home.h"
#include "support/xvfb_session.h"

namespace {

// User and system clock ticks of a process (all its threads), and its parent; false when it is gone.
bool ProcessTicks(pid_t pid, long long &ticks, pid_t &parent)
{
    const std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
    const std::size_t close = stat.rfind(')');
    if (close == std::string::npos)
        return false;
    std::istringstream fields(stat.substr(close + 2));
    std::string state;
    long long f[13] = {};
    fields >> state;
    for (long long &v : f)
        fields >> v;
    parent = static_cast<pid_t>(f[0]);
    ticks = f[10] + f[11]; // utime, stime
    return true;
}

// The descendants of `root`.
std::vector<pid_t> Descendants(pid_t root)
{
    std::vector<std::pair<pid_t, pid_t>> all; // pid, parent
    if (DIR *d = opendir("/proc")) {
        while (dirent *e = readdir(d)) {
            const pid_t pid = std::atoi(e->d_name);
            long long ticks = 0;
            pid_t parent = 0;
            if (pid > 0 && ProcessTicks(pid, ticks, parent))
                all.push_back({pid, parent});
        }
        closedir(d);
    }
    std::vector<pid_t> found{root};
    for (std::size_t i = 0; i < found.size(); ++i)
        for (const auto &[pid, parent] : all)
            if (parent == found[i])
                found.push_back(pid);
    found.erase(found.begin());
    return found;
}

// Clock ticks of each thread of a process, by thread id, with its name.
std::map<pid_t, std::pair<std::string, long long>> ThreadTicks(pid_t pid)
{
    std::map<pid_t, std::pair<std::string, long long>> threads;
    const std::string folder = "/proc/" + std::to_string(pid) + "/task";
    if (DIR *d = opendir(folder.c_str())) {
        while (dirent *e = readdir(d)) {
            const pid_t tid = std::atoi(e->d_name);
            if (tid <= 0)
                continue;
            const std::string stat = ReadFile(folder + "/" + e->d_name + "/stat");
            const std::size_t open = stat.find('('), close = stat.rfind(')');
            if (open == std::string::npos || close == std::string::npos)
                continue;
            std::istringstream fields(stat.substr(close + 2));
            std::string state;
            long long f[13] = {};
            fields >> state;
            for (long long &v : f)
                fields >> v;
            threads[tid] = {stat.substr(open + 1, close - open - 1), f[10] + f[11]};
        }
        closedir(d);
    }
    return threads;
}

struct Share
{
    double main = 0, helpers = 0;
    std::vector<std::pair<double, std::string>> threads; // share of each thread that cost something
};

Share Measure(pid_t client, int seconds)
{
    const double hz = static_cast<double>(sysconf(_SC_CLK_TCK));
    const auto sum = [](const std::vector<pid_t> &pids) {
        long long total = 0;
        for (pid_t p : pids) {
            long long t = 0;
            pid_t parent = 0;
            if (ProcessTicks(p, t, parent))
                total += t;
        }
        return total;
    };
    const std::vector<pid_t> helpers = Descendants(client);
    const auto threads0 = ThreadTicks(client);
    long long t0 = 0;
    pid_t parent = 0;
    ProcessTicks(client, t0, parent);
    const long long h0 = sum(helpers);
    const auto w0 = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    long long t1 = 0;
    ProcessTicks(client, t1, parent);
    const long long h1 = sum(helpers);
    const auto threads1 = ThreadTicks(client);
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - w0).count();
    Share share{100.0 * (t1 - t0) / hz / wall, 100.0 * (h1 - h0) / hz / wall, {}};
    for (const auto &[tid, named] : threads1) {
        const auto before = threads0.find(tid);
        const long long spent = named.second - (before != threads0.end() ? before->second.second : 0);
        if (spent > 0)
            share.threads.push_back({100.0 * spent / hz / wall, named.first});
    }
    std::sort(share.threads.rbegin(), share.threads.rend());
    return share;
}

double LoadAverage()
{
    double load = 0;
    std::istringstream(ReadFile("/proc/loadavg")) >> load;
    return load;
}

} // namespace

int main(int argc, char **argv)
{
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 30;
#ifdef PL_TEST_SOURCE_DIR
    setenv("PL_SOURCE_DIR", PL_TEST_SOURCE_DIR, 0);
    setenv("PL_BINARY_DIR", PL_TEST_BINARY_DIR, 0);
#endif
    TempHome home;
    XvfbSession x;
    if (!x.Ready()) {
        std::fprintf(stderr, "no Xvfb display with a window manager\n");
        return 1;
    }
    pltest::PulseServer pulse;
    if (const std::string why = pulse.StartWithToneMicrophone(home.Path() + "/pulse"); !why.empty()) {
        std::fprintf(stderr, "%s\n", why.c_str());
        return 1;
    }
    BundledService service("127.0.0.122", home.Path() + "/service.log");
    if (service.Port() <= 0) {
        std::fprintf(stderr, "the local service did not start\n");
        return 1;
    }
    const std::string port = std::to_string(service.Port());
    const std::string log = home.DataFolder() + "log/pl.log";
    const auto parlo =
        StartClient(ClientEnv(x.Display(), service.Host(), port, kNoWebSandbox), home.Path() + "/parlo.out");
    const std::string window = WaitMainWindow(x, std::chrono::seconds(20));
    if (window.empty()) {
        std::fprintf(stderr, "no client window\n");
        return 1;
    }
    const auto waitLog = [&](const char *text, int limit) {
        return XvfbSession::WaitUntil([&] { return ReadFile(log).find(text) != std::string::npos; },
                                      std::chrono::seconds(limit));
    };
    TypeLogIn(x, window, "10001", "123456");
    if (!waitLog("taskname=GetUserInfo", 40)) {
        std::fprintf(stderr, "not logged in\n%s", ReadFile(log).c_str());
        return 1;
    }
    const DesktopPad pad(x, window);
    std::this_thread::sleep_for(std::chrono::seconds(5)); // the logged-in window's requests settle
    const Share idle = Measure(parlo->Pid(), seconds);

    pad.Keys("8801");
    pad.Dial();
    if (!waitLog("ev_type= 3, ev_state= 4", 20)) {
        std::fprintf(stderr, "the call to 8801 was not answered\n%s", ReadFile(log).c_str());
        return 1;
    }
    std::this_thread::sleep_for(std::chrono::seconds(3)); // the voice settles
    // With PL_MEASURE_PERF=<file> the talking phase is also recorded by perf (call graphs of every thread).
    std::thread perf;
    if (const char *file = std::getenv("PL_MEASURE_PERF"); file != nullptr && *file != '\0')
        perf = std::thread([&, path = std::string(file)] {
            RunText("perf record -q -g -o '" + path + "' -p " + std::to_string(parlo->Pid()) + " -- sleep " +
                    std::to_string(seconds) + " >/dev/null 2>&1");
        });
    const Share talking = Measure(parlo->Pid(), seconds);
    if (perf.joinable())
        perf.join();
    pad.Hangup();
    waitLog("ev_type= 5", 10);
    const std::string codec = service.RequestLog();

    std::printf("client CPU, share of one core over %d s per phase (load average %.1f):\n", seconds,
                LoadAverage());
    std::printf("  logged in, idle:  main process %.2f %%, web engine helpers %.2f %%\n", idle.main,
                idle.helpers);
    std::printf("  talking to 8801:  main process %.2f %%, web engine helpers %.2f %%\n", talking.main,
                talking.helpers);
    std::printf("  threads while talking:");
    for (const auto &[share, name] : talking.threads)
        std::printf(" %s %.2f %%;", name.c_str(), share);
    std::printf("\n");
    const std::size_t answered = codec.find(" to 8801 answered");
    if (answered != std::string::npos)
        std::printf("  service: %s\n", codec.substr(answered, codec.find('\n', answered) - answered).c_str());
    parlo->Signal(SIGTERM);
    parlo->Wait(std::chrono::seconds(6));
    return 0;
}
