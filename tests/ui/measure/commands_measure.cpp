// Measures the logged-in client with its web views: the time from the registration's success to the
// first paint of the main pane (the main pane's two web views must not hold it up), and the processor
// time of the idle, logged-in client together with its web engine processes. Runs the real program under
// a private Xvfb display against the bundled local service, logs in with xdotool, and prints the figures.
//
//   commands_measure [runs] [idle-seconds]
#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/bundled_service.h"
#include "support/client_launch.h"
#include "support/file_text.h"
#include "support/login_keys.h"
#include "support/temp_home.h"
#include "support/xvfb_session.h"

namespace {

long long Timing(const std::string &file, const std::string &name)
{
    std::ifstream in(file);
    const std::string key = "PL_TIMING " + name + " ";
    for (std::string line; std::getline(in, line);) {
        if (line.rfind(key, 0) == 0)
            return std::atoll(line.c_str() + key.size());
    }
    return -1;
}

// Parent of each process, from /proc.
std::vector<std::pair<pid_t, pid_t>> Processes()
{
    std::vector<std::pair<pid_t, pid_t>> out;
    DIR *d = opendir("/proc");
    if (d == nullptr)
        return out;
    while (dirent *e = readdir(d)) {
        const pid_t pid = std::atoi(e->d_name);
        if (pid <= 0)
            continue;
        std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
        std::string text;
        std::getline(in, text);
        const std::size_t close = text.rfind(')');
        if (close == std::string::npos)
            continue;
        std::istringstream rest(text.substr(close + 2));
        char state = 0;
        pid_t ppid = 0;
        rest >> state >> ppid;
        out.emplace_back(pid, ppid);
    }
    closedir(d);
    return out;
}

// The process and all its descendants.
std::set<pid_t> Tree(pid_t root)
{
    std::set<pid_t> tree{root};
    const auto all = Processes();
    for (bool grew = true; grew;) {
        grew = false;
        for (const auto &[pid, ppid] : all) {
            if (tree.count(ppid) != 0 && tree.insert(pid).second)
                grew = true;
        }
    }
    return tree;
}

// User and system time of a process in clock ticks (0 when gone).
long long Ticks(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    std::getline(in, text);
    const std::size_t close = text.rfind(')');
    if (close == std::string::npos)
        return 0;
    std::istringstream rest(text.substr(close + 2));
    std::vector<std::string> f;
    for (std::string v; rest >> v;)
        f.push_back(v);
    // Fields after the name: state(0) ppid ... utime is field 14 of the line, index 11 here; stime 12.
    if (f.size() < 13)
        return 0;
    return std::atoll(f[11].c_str()) + std::atoll(f[12].c_str());
}

std::string Name(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    std::getline(in, name);
    return name;
}

} // namespace

int main(int argc, char **argv)
{
    // Unbuffered: the local service's fork must not take a copy of lines not yet written.
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    const int runs = argc > 1 ? std::atoi(argv[1]) : 3;
    const int idleSeconds = argc > 2 ? std::atoi(argv[2]) : 60;
    XvfbSession x;
    if (!x.Ready() || !BundledService::Available()) {
        std::fprintf(stderr, "needs Xvfb with a window manager and the bundled local service\n");
        return 1;
    }
    std::vector<long long> paints;
    for (int i = 0; i < runs; ++i) {
        TempHome home;
        BundledService service("127.0.19.3", home.Path() + "/service.log");
        if (service.Port() <= 0) {
            std::fprintf(stderr, "no local service\n");
            return 1;
        }
        const std::string port = std::to_string(service.Port());
        const std::string err = home.Path() + "/parlo.err";
        const auto parlo =
            StartClient(ClientEnv(x.Display(), service.Host(), port, {{"PL_STARTUP_TIMING", "1"}}), err);
        const std::string window = WaitMainWindow(x, std::chrono::seconds(20));
        if (window.empty()) {
            std::fprintf(stderr, "run %d: no window\n", i);
            continue;
        }
        // The start's own page loads settle first.
        std::this_thread::sleep_for(std::chrono::seconds(3));
        TypeLogIn(x, window, "10001", "123456");
        long long loggedIn = -1, painted = -1;
        XvfbSession::WaitUntil(
            [&] {
                loggedIn = Timing(err, "logged_in");
                painted = Timing(err, "main_pane_painted");
                return loggedIn >= 0 && painted >= 0;
            },
            std::chrono::seconds(30));
        if (loggedIn < 0 || painted < 0) {
            std::fprintf(stderr, "run %d: no log-in (%lld, %lld)\n%s\n", i, loggedIn, painted,
                         ReadFile(err).c_str());
            continue;
        }
        paints.push_back(painted - loggedIn);
        std::printf("run %d: registered to main pane painted %lld ms\n", i, painted - loggedIn);
        if (i == 0 && idleSeconds > 0) {
            // Idle: past the bubble (shown 3 s after the log-in for 15 s) and the strip's arrival (5 s).
            std::this_thread::sleep_for(std::chrono::seconds(20));
            const std::set<pid_t> tree = Tree(parlo->Pid());
            std::vector<std::pair<pid_t, long long>> before;
            for (pid_t p : tree)
                before.emplace_back(p, Ticks(p));
            // The client's threads, to name where its time goes.
            std::vector<std::pair<std::string, long long>> threads;
            const std::string tasks = "/proc/" + std::to_string(parlo->Pid()) + "/task/";
            if (DIR *d = opendir(tasks.c_str())) {
                while (dirent *e = readdir(d)) {
                    if (e->d_name[0] != '.')
                        threads.emplace_back(e->d_name, 0);
                }
                closedir(d);
            }
            for (auto &[tid, t] : threads) {
                std::ifstream in(tasks + tid + "/stat");
                std::string text;
                std::getline(in, text);
                const std::size_t close = text.rfind(')');
                std::istringstream rest(close == std::string::npos ? std::string() : text.substr(close + 2));
                std::vector<std::string> f;
                for (std::string v; rest >> v;)
                    f.push_back(v);
                t = f.size() > 12 ? std::atoll(f[11].c_str()) + std::atoll(f[12].c_str()) : 0;
            }
            std::this_thread::sleep_for(std::chrono::seconds(idleSeconds));
            const double hz = static_cast<double>(sysconf(_SC_CLK_TCK));
            long long total = 0, own = 0;
            for (const auto &[p, t0] : before) {
                const long long used = Ticks(p) - t0;
                if (used < 0)
                    continue; // ended and its number taken again
                total += used;
                if (p == parlo->Pid())
                    own = used;
                std::printf("  %-24s pid %d: %.2f s\n", Name(p).c_str(), p, used / hz);
            }
            for (const auto &[tid, t0] : threads) {
                std::ifstream in(tasks + tid + "/stat");
                std::string text;
                std::getline(in, text);
                const std::size_t open = text.find('(');
                const std::size_t close = text.rfind(')');
                if (close == std::string::npos)
                    continue;
                std::istringstream rest(text.substr(close + 2));
                std::vector<std::string> f;
                for (std::string v; rest >> v;)
                    f.push_back(v);
                const long long used =
                    (f.size() > 12 ? std::atoll(f[11].c_str()) + std::atoll(f[12].c_str()) : 0) - t0;
                if (used > 0)
                    std::printf("    thread %-18s %s: %.2f s\n",
                                text.substr(open + 1, close - open - 1).c_str(), tid.c_str(), used / hz);
            }
            std::printf("idle %d s, logged in, %zu processes: %.3f %% of one core in total (client alone "
                        "%.3f %%)\n",
                        idleSeconds, before.size(), 100.0 * total / hz / idleSeconds,
                        100.0 * own / hz / idleSeconds);
        }
        parlo->Signal(SIGTERM);
        parlo->Wait(std::chrono::seconds(6));
    }
    if (paints.empty())
        return 1;
    std::sort(paints.begin(), paints.end());
    std::printf("registered to main pane painted: median %lld ms, min %lld ms, max %lld ms (%zu runs)\n",
                paints[paints.size() / 2], paints.front(), paints.back(), paints.size());
    return 0;
}
