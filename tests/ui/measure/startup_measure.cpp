// Measures the client's start: the time from starting the program to the first paint of the login
// pane, and the resident memory of the logged-out client once it is idle. Runs the real program under
// a private Xvfb display with a window manager, several times, and prints the figures.
//
//   startup_measure [runs]
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <algorithm>

#include "support/client_launch.h"
#include "support/temp_home.h"
#include "support/xvfb_session.h"

namespace {

long long MonotonicMs()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

long long PaintedAt(const std::string &file)
{
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) {
        const std::string key = "PL_TIMING login_pane_painted ";
        if (line.rfind(key, 0) == 0)
            return std::atoll(line.c_str() + key.size());
    }
    return -1;
}

long RssKb(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("VmRSS:", 0) == 0)
            return std::atol(line.c_str() + 6);
    }
    return -1;
}

} // namespace

int main(int argc, char **argv)
{
    const int runs = argc > 1 ? std::atoi(argv[1]) : 5;
    XvfbSession x;
    if (!x.Ready()) {
        std::fprintf(stderr, "no Xvfb display with a window manager\n");
        return 1;
    }
    std::vector<long long> starts;
    std::vector<long> rss;
    for (int i = 0; i < runs; ++i) {
        TempHome home;
        const std::string out = home.Path() + "/parlo.err";
        const long long t0 = MonotonicMs();
        ChildProcess parlo({ParloPath()},
                           {{"DISPLAY", x.Display()},
                            {"QT_QPA_PLATFORM", "xcb"},
                            {"PL_STARTUP_TIMING", "1"},
                            {"PL_MINISVR_PORT", "9"},
                            {"PL_WEB_PORT", "9"}},
                           out);
        long long painted = -1;
        XvfbSession::WaitUntil([&] { return (painted = PaintedAt(out)) >= 0; }, std::chrono::seconds(20));
        if (painted < 0) {
            std::fprintf(stderr, "run %d: no paint\n", i);
            continue;
        }
        starts.push_back(painted - t0);
        // Idle and logged out: the start-up request has failed at once, the SDK waits.
        std::this_thread::sleep_for(std::chrono::seconds(3));
        rss.push_back(RssKb(parlo.Pid()));
        parlo.Signal(SIGTERM);
        parlo.Wait(std::chrono::seconds(6));
    }
    if (starts.empty())
        return 1;
    std::sort(starts.begin(), starts.end());
    std::sort(rss.begin(), rss.end());
    std::printf("start to login pane painted: median %lld ms, min %lld ms, max %lld ms (%zu runs)\n",
                starts[starts.size() / 2], starts.front(), starts.back(), starts.size());
    std::printf("resident memory logged out: median %ld KiB, max %ld KiB\n", rss[rss.size() / 2], rss.back());
    return 0;
}
