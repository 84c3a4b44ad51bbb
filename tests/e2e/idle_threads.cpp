// Where an idle, logged-in client spends its time: the installed client on the e2e desktop logs in, rests,
// and then every thread of the program and of its web engine processes is watched for a period: its
// run time (scheduler statistics, nanoseconds) and its wake-ups (voluntary and involuntary context
// switches). One line per thread that ran, busiest first, then the totals per process and for all.
// With "call" as the third argument the watched period is a call to the echo number 8801 instead (placed
// after the rest, watched from two seconds after the answer): it uses the client's RTP ports, so it runs
// under the same lock as the call tests.
// Not a test: run on demand, alone on the machine for clean figures.
//   e2e_idle_threads [seconds of rest before, default 20] [seconds watched, default 60] [call]
// The program inherits this one's environment (for instance QT_QUICK_BACKEND=software and
// QT_XCB_GL_INTEGRATION=none to take the GL threads out of the picture). PL_IDLE_HOLD=1 keeps the
// desktop and the program running after the report until this program is interrupted, for strace or
// perf on the printed process id.
#include "e2e_desktop.h"
#include "process_family.h"

#include <csignal>
#include <cstdio>
#include <map>
#include <sstream>
#include <thread>

namespace {
using namespace e2e;

struct ThreadSample
{
    std::string name;
    long long runNs = 0;
    long long wakeups = 0;   // voluntary context switches: sleeps ended by an event or a time-out
    long long preempted = 0; // involuntary ones
};
using Sample = std::map<std::pair<pid_t, pid_t>, ThreadSample>; // (process, thread)

std::string Trim(std::string s)
{
    while (!s.empty() && (s.back() == '\n' || s.back() == ' '))
        s.pop_back();
    return s;
}

long long Field(const std::string &status, const std::string &key)
{
    const std::size_t at = status.find(key);
    return at == std::string::npos ? 0 : std::atoll(status.c_str() + at + key.size());
}

Sample Take(pid_t root)
{
    Sample s;
    for (pid_t p : Family(root)) {
        const std::string tasks = "/proc/" + std::to_string(p) + "/task";
        std::error_code ec;
        for (const auto &t : fs::directory_iterator(tasks, ec)) {
            const std::string dir = t.path().string();
            ThreadSample one;
            one.name = Trim(ReadFile(dir + "/comm"));
            one.runNs = std::atoll(ReadFile(dir + "/schedstat").c_str());
            const std::string status = ReadFile(dir + "/status");
            one.wakeups = Field(status, "\nvoluntary_ctxt_switches:");
            one.preempted = Field(status, "\nnonvoluntary_ctxt_switches:");
            s[{p, std::atoi(t.path().filename().c_str())}] = one;
        }
    }
    return s;
}

std::string ProcessName(pid_t p)
{
    return Trim(ReadFile("/proc/" + std::to_string(p) + "/comm"));
}

} // namespace

int main(int argc, char **argv)
{
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    const int rest = argc > 1 ? std::atoi(argv[1]) : 20;
    const int period = argc > 2 ? std::atoi(argv[2]) : 60;
    const bool call = argc > 3 && std::string(argv[3]) == "call";
    Desktop d;
    if (const std::string why = d.Start(OwnLoopback(8)); !why.empty()) {
        std::fprintf(stderr, "%s\n", why.c_str());
        return 1;
    }
    auto client = d.Launch();
    const std::string main = d.WaitMainWindow();
    if (main.empty())
        return 1;
    const std::size_t logBefore = d.Log().size();
    d.TypeLogIn(main, "123456");
    if (!XvfbSession::WaitUntil(
            [&] { return d.Log().find("taskname=GetUserInfo", logBefore) != std::string::npos; },
            seconds(40))) {
        std::fprintf(stderr, "the log-in did not finish\n");
        return 1;
    }
    std::printf("client pid %d on display %s; resting %d s, then watching %d s%s\n", client->Pid(),
                d.X().Display().c_str(), rest, period, call ? " of a call to 8801" : "");
    std::this_thread::sleep_for(seconds(rest));
    if (call) { // the dial pad's tab, its number box, then Enter
        d.Click(main, 1 + 35, 28 + 74 + 17);
        d.Click(main, 136, 271);
        d.Type("8801");
        d.Key("Return");
        if (!d.WaitService("to 8801 answered", seconds(30))) {
            std::fprintf(stderr, "the call to 8801 was not answered\n");
            return 1;
        }
        std::this_thread::sleep_for(seconds(2));
    }
    std::printf("load average before: %s", ReadFile("/proc/loadavg").c_str());
    const Sample before = Take(client->Pid());
    const auto t0 = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(seconds(period));
    const Sample after = Take(client->Pid());
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    std::printf("load average after: %s", ReadFile("/proc/loadavg").c_str());

    struct Row
    {
        pid_t process, thread;
        std::string name;
        long long ns, wakeups, preempted;
    };
    std::vector<Row> rows;
    std::map<pid_t, Row> perProcess;
    for (const auto &[key, a] : after) {
        const auto b = before.find(key);
        const ThreadSample zero;
        const ThreadSample &was = b == before.end() ? zero : b->second;
        Row r{key.first,
              key.second,
              a.name,
              a.runNs - was.runNs,
              a.wakeups - was.wakeups,
              a.preempted - was.preempted};
        Row &p = perProcess.try_emplace(key.first, Row{key.first, 0, ProcessName(key.first), 0, 0, 0})
                     .first->second;
        p.ns += r.ns;
        p.wakeups += r.wakeups;
        p.preempted += r.preempted;
        if (r.ns > 0 || r.wakeups > 0)
            rows.push_back(r);
    }
    std::sort(rows.begin(), rows.end(), [](const Row &x, const Row &y) { return x.ns > y.ns; });
    auto percent = [&](long long ns) { return 100.0 * double(ns) / 1e9 / wall; };
    std::printf("%-8s %-8s %-18s %10s %9s %9s\n", "process", "thread", "name", "% of core", "wakeups/s",
                "preempt");
    for (const Row &r : rows)
        std::printf("%-8d %-8d %-18s %10.4f %9.2f %9lld\n", r.process, r.thread, r.name.c_str(),
                    percent(r.ns), double(r.wakeups) / wall, r.preempted);
    long long all = 0, allWakeups = 0;
    for (const auto &[pid, p] : perProcess) {
        std::printf("process %d %s: %.4f %% of one core, %.2f wake-ups/s\n", pid, p.name.c_str(),
                    percent(p.ns), double(p.wakeups) / wall);
        all += p.ns;
        allWakeups += p.wakeups;
    }
    std::printf("all %zu processes: %.4f %% of one core, %.2f wake-ups/s over %.1f s\n", perProcess.size(),
                percent(all), double(allWakeups) / wall, wall);
    if (const char *hold = std::getenv("PL_IDLE_HOLD"); hold != nullptr && std::string(hold) == "1") {
        std::printf("holding; interrupt to end\n");
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, SIGINT);
        sigaddset(&set, SIGTERM);
        sigprocmask(SIG_BLOCK, &set, nullptr);
        int sig = 0;
        sigwait(&set, &sig);
    }
    if (call) {
        d.Key("Escape");
        d.WaitService("to 8801 ended", seconds(10));
    }
    client->Signal(SIGTERM);
    client->Wait(seconds(10));
    return 0;
}
